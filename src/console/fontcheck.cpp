// SPDX-License-Identifier: MIT
#include "console/fontcheck.h"

#include <QFontMetrics>
#include <QMessageBox>
#include <QSet>
#include <QTextStream>
#include <QTimer>
#include <QVariant>
#include <QWidget>

namespace {

// Finds out whether the window's texts can be drawn and warns in English if not. The check is put
// off to the event loop, then walks the window's title and the text and title properties of its
// child widgets, gathering the characters their fonts lack. An empty result ends it silently;
// otherwise the same message goes to standard error and into a box.
constexpr char kNoChineseFont[] =
    "No installed font can draw the window's Chinese text, so its captions show as empty "
    "boxes. Install a Chinese font and start the console again:\n"
    "    sudo apt-get install fonts-arphic-uming fonts-noto-cjk";

void collect(const QString& text, const QFontMetrics& metrics, QSet<char32_t>& seen,
             QString& undrawable) {
    // Taken as whole code points, so a character outside the basic plane is not split into two
    // surrogates.
    for (const char32_t c : text.toUcs4()) {
        if (QChar::isSpace(c) || seen.contains(c)) {
            continue;
        }
        // The set is shared by all the widgets, so a character is tested once, with the font of
        // the first widget that shows it.
        seen.insert(c);
        if (!metrics.inFontUcs4(c)) {
            undrawable += QString::fromUcs4(&c, 1);
        }
    }
}

}  // namespace

QString undrawableText(const QWidget& window) {
    QSet<char32_t> seen;
    QString undrawable;
    collect(window.windowTitle(), QFontMetrics(window.font()), seen, undrawable);
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        // Labels, buttons and fields have a text, group boxes a title.
        for (const char* property : {"text", "title"}) {
            // A widget without the property gives an invalid value, which does not convert and is
            // passed over.
            const QVariant value = widget->property(property);
            if (value.canConvert<QString>()) {
                collect(value.toString(), QFontMetrics(widget->font()), seen, undrawable);
            }
        }
    }
    return undrawable;
}

namespace {

void warnNow(QWidget& window) {
    if (undrawableText(window).isEmpty()) {
        return;
    }
    QTextStream(stderr) << "kerv-console: " << kNoChineseFont << "\n";
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("kerv-console: no Chinese font"),
                        QString::fromLatin1(kNoChineseFont), QMessageBox::Ok, &window);
    box->setObjectName(QStringLiteral("fontWarning"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace

// The window is the timer's context: if it is destroyed first, the call is dropped and the
// captured reference is not used.
void warnIfChineseCannotBeDrawn(QWidget& window) {
    // Once the window is up: the check asks the font system about every character the window
    // shows, which need not hold up the window's start.
    QTimer::singleShot(0, &window, [&window] { warnNow(window); });
}
