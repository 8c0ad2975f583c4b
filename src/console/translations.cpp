// SPDX-License-Identifier: MIT
#include "console/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

// Seeks each catalogue in the listed folders in turn and installs the first copy that loads. One
// that is found nowhere makes the result false but does not keep the other from being installed.
const char* const kCatalogues[] = {"qtbase", "qtserialport"};

}  // namespace

bool installQtTranslations(QCoreApplication& app) {
    // Where Qt keeps them, and beside the program where it is shipped with its own copy.
    const QStringList folders{
        QLibraryInfo::path(QLibraryInfo::TranslationsPath),
        QCoreApplication::applicationDirPath() + QStringLiteral("/translations")};
    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    bool all = true;
    for (const char* catalogue : kCatalogues) {
        // The application owns the translator, as an installed one must live for as long as its
        // texts are used.
        auto* translator = new QTranslator(&app);
        bool loaded = false;
        for (const QString& folder : folders) {
            // load tries the full locale name first and then shorter ones, such as qtbase_zh_CN
            // before qtbase_zh.
            if (translator->load(chinese, QString::fromLatin1(catalogue), QStringLiteral("_"),
                                 folder)) {
                loaded = true;
                break;
            }
        }
        if (loaded) {
            QCoreApplication::installTranslator(translator);
        } else {
            delete translator;
            all = false;
        }
    }
    return all;
}
