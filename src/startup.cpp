// SPDX-License-Identifier: MIT
#include "startup.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>
#include <cstdlib>

#include "output.h"

namespace {

// Prepares the start of the window application in two ways. The table of Qt's options serves both
// the help text and the removal of those options from the arguments. WindowSystemStart puts a
// message handler in place for its lifetime: ordinary messages are held and replayed by its
// destructor, while a fatal one ends the process with a single line. The handler works on
// file-level globals, so only one WindowSystemStart may exist at a time.
struct QtOption {
    const char* name;
    // The value is the next argument, which is removed together with the option.
    bool takesValue;
    // The value may also follow an '=': "-style=fusion".
    bool joinedValue;
    // For --help-all.
    const char* syntax;
    const char* description;
};

// QGuiApplication's options, the X11 ones among them, then QApplication's.
constexpr QtOption kQtOptions[] = {
    {"platform", true, false, "-platform NAME", "窗口系统的插件（xcb、offscreen 等）"},
    {"platformpluginpath", true, false, "-platformpluginpath DIR", "到哪个文件夹找插件"},
    {"platformtheme", true, false, "-platformtheme NAME", "桌面主题插件"},
    {"plugin", true, false, "-plugin NAME", "要加载的输入插件"},
    {"qmljsdebugger", false, true, "-qmljsdebugger=...", "Qt 的 QML 调试器"},
    {"qwindowgeometry", true, false, "-qwindowgeometry GEOM", "第一个窗口的位置和大小"},
    {"qwindowicon", true, false, "-qwindowicon FILE", "窗口的图标"},
    {"qwindowtitle", true, false, "-qwindowtitle TITLE", "窗口的标题"},
    {"reverse", false, false, "-reverse", "从右到左的布局"},
    {"session", true, false, "-session NAME", "恢复会话"},
    {"display", true, false, "-display NAME", "要使用的 X 显示"},
    {"geometry", true, false, "-geometry GEOM", "窗口的位置和大小（X11）"},
    {"style", true, true, "-style NAME", "控件的样式"},
    {"stylesheet", true, true, "-stylesheet FILE", "整个程序的样式表"},
    {"widgetcount", false, false, "-widgetcount", "退出时给出剩下的控件数"},
};

// The match is exact and case-sensitive. The pointer leads into the constant table, so it stays
// valid and is not to be freed.
const QtOption* qtOption(const QString& name) {
    for (const QtOption& option : kQtOptions) {
        if (name == QLatin1String(option.name)) {
            return &option;
        }
    }
    return nullptr;
}

// The option's name as Qt reads it, one dash or two: "-style=fusion" and "--style" name
// "style". Empty for an argument that is no option.
QString optionName(const QString& argument) {
    // A lone "-" is too short to be an option.
    if (argument.size() < 2 || argument[0] != QLatin1Char('-')) {
        return {};
    }
    // For "--style=fusion" two dashes are dropped, and the part before the first '=' is "style".
    const qsizetype dashes = argument.startsWith(QLatin1String("--")) ? 2 : 1;
    return argument.mid(dashes).section(QLatin1Char('='), 0, 0);
}

// What the window application was told to start on, for the line that says it could not.
QString platformWanted(const QStringList& arguments) {
    QString platform;
    QString display;
    // Index 0 is the program's name. The loop stops one short of the end because a value has to
    // follow; of repeated options the last one counts.
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        const QString name = optionName(arguments[i]);
        if (name == QLatin1String("platform")) {
            platform = arguments[i + 1];
        } else if (name == QLatin1String("display")) {
            display = arguments[i + 1];
        }
    }
    QStringList said;
    // The command line is looked at first, and the environment only when it names no platform.
    if (!platform.isEmpty()) {
        said << QStringLiteral("-platform %1").arg(platform);
    } else if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        platform = qEnvironmentVariable("QT_QPA_PLATFORM");
        said << QStringLiteral("QT_QPA_PLATFORM=%1").arg(platform);
    }
    // A variable that is set but empty reads "NAME=", which keeps it apart from one that is not
    // set.
    const auto variable = [&said](const char* name) {
        said << (qEnvironmentVariableIsSet(name)
                     ? QStringLiteral("%1=%2").arg(QLatin1String(name), qEnvironmentVariable(name))
                     : QStringLiteral("未设置 %1").arg(QLatin1String(name)));
    };
    if (!display.isEmpty()) {
        // DISPLAY matters for xcb, or when no platform was named. "-platform offscreen" therefore
        // gives just that text, while "wayland;xcb" gives both DISPLAY and WAYLAND_DISPLAY.
        said << QStringLiteral("-display %1").arg(display);
    } else if (platform.isEmpty() || platform.contains(QLatin1String("xcb"))) {
        variable("DISPLAY");
    }
    if (platform.contains(QLatin1String("wayland"))) {
        variable("WAYLAND_DISPLAY");
    }
    return said.join(QLatin1String(", "));
}

// The byte arrays are copies: the context's pointers need not outlive the handler's call, and the
// replay comes later.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QByteArray file;
    int line;
    QByteArray function;
    QString text;
};

QtMessageHandler g_previousHandler = nullptr;
QList<HeldMessage> g_held;
QString g_wanted;

// Called by Qt for each message while installed. Returning from it lets the program go on, so the
// fatal branch has to end the process itself.
void holdOrEnd(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        g_held.append({type, context.category, context.file, context.line, context.function, text});
        return;
    }
    // Qt's own account of the failure is in the platform plugin's messages before this one.
    QStringList reasons;
    for (const HeldMessage& held : std::as_const(g_held)) {
        if (held.category.startsWith("qt.qpa")) {
            reasons << held.text.trimmed();
        }
    }
    // Without any platform message, the first line of the fatal text is the reason, which keeps
    // the output to one line.
    if (reasons.isEmpty()) {
        reasons << text.section(QLatin1Char('\n'), 0, 0);
    }
    // Both values go into one arg() call, so a "%1" inside a reason is not taken for a
    // placeholder.
    const QString line = QStringLiteral("kerv-console：无法连接到任何显示（%1）：%2\n")
                             .arg(g_wanted, reasons.join(QLatin1String("; ")));
    Output::print(Output::Stream::Err, line);
    // Nothing is open yet: no port, no file. Qt's state is half made and must not be torn down.
    std::_Exit(1);
}

}  // namespace

QString qtOptionsHelp() {
    QString text = QStringLiteral("交给 Qt 的选项：\n");
    for (const QtOption& option : kQtOptions) {
        // The width of -24 pads the syntax on the right, which lines up the descriptions.
        text += QStringLiteral("  %1  %2\n")
                    .arg(QLatin1String(option.syntax), -24)
                    .arg(QString::fromUtf8(option.description));
    }
    return text;
}

QStringList withoutQtOptions(const QStringList& arguments, QString* error) {
    QStringList ours;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // The program's name at index 0 is kept without a look at the table.
        const QtOption* option = i > 0 ? qtOption(optionName(argument)) : nullptr;
        if (!option) {
            ours << argument;
            continue;
        }
        const bool joined = argument.contains(QLatin1Char('='));
        if (joined && !option->joinedValue) {
            // "-platform=xcb" or "-reverse=1": Qt leaves these alone, and so do we.
            ours << argument;
            continue;
        }
        // "-platform xcb" loses both arguments here and "-reverse" just itself. "-style=fusion" is
        // joined, so it goes alone and the argument after it stays.
        if (!joined && option->takesValue) {
            if (i + 1 >= arguments.size()) {
                *error = QStringLiteral("选项 %1 缺少值").arg(argument);
                // The empty list goes with a set `error`; `error` is not touched on success, so
                // the caller has to start with it empty.
                return {};
            }
            ++i;
        }
    }
    return ours;
}

WindowSystemStart::WindowSystemStart(const QStringList& arguments) {
    // Worked out before the handler goes in, since the handler prints it on a fatal message.
    g_wanted = platformWanted(arguments);
    g_previousHandler = qInstallMessageHandler(holdOrEnd);
}

WindowSystemStart::~WindowSystemStart() {
    // The old handler must be back before the replay. Otherwise the messages would come to
    // holdOrEnd again and be appended to the list this loop is walking.
    qInstallMessageHandler(g_previousHandler);
    for (const HeldMessage& held : std::as_const(g_held)) {
        const QMessageLogContext context(held.file.constData(), held.line,
                                         held.function.constData(), held.category.constData());
        qt_message_output(held.type, context, held.text);
    }
    g_held.clear();
}
