// SPDX-License-Identifier: MIT
#include "commandline.h"

#include <QRegularExpression>

// Turns command-line options into Chinese error messages, display text and Qt parser options. An
// unknown option is reported first, by name; other errors are recognised by the English opening of
// Qt's error text, and anything unrecognised gets a general message.
QString parserError(const QCommandLineParser& parser) {
    if (!parser.unknownOptionNames().isEmpty()) {
        const QString name = parser.unknownOptionNames().first();
        return QStringLiteral("未知的选项：%1%2")
            .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name);
    }
    static const QRegularExpression quoted(QStringLiteral("'(.*)'"));
    const QString text = parser.errorText();
    // Empty when the text quotes nothing.
    const QString option = quoted.match(text).captured(1);
    if (text.startsWith(QLatin1String("Missing value"))) {
        return QStringLiteral("选项 %1 缺少值").arg(option);
    }
    if (text.startsWith(QLatin1String("Unexpected value"))) {
        return QStringLiteral("选项 %1 不带值").arg(option);
    }
    return QStringLiteral("命令行无效");
}

// Names h and help with the value x give "-h, --help <x>".
QString optionNames(const OptionText& option) {
    QStringList names;
    for (const QString& name : option.names) {
        names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    }
    QString text = names.join(QStringLiteral(", "));
    if (option.value) {
        text += QStringLiteral(" <%1>").arg(QString::fromUtf8(option.value));
    }
    return text;
}

// A null `value` makes a plain switch; otherwise Qt expects a value after the option.
QCommandLineOption parserOption(const OptionText& option, const QString& description) {
    if (option.value) {
        return QCommandLineOption(option.names, description, QString::fromUtf8(option.value));
    }
    return QCommandLineOption(option.names, description);
}
