// SPDX-License-Identifier: MIT
#include "startup.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>
#include <cstdlib>

#include "output.h"

namespace {

// Separates Qt's command-line options from the console's own and turns a failed start of the
// window system into one readable line. A single table serves both the help text and the filter,
// so an option added there is known to both. WindowSystemStart puts a message handler in place
// that holds messages in globals; a fatal one ends the program with the reasons gathered from
// them, otherwise the destructor restores the old handler and passes them on. As that state is
// global, only one such object may live at a time.
struct QtOption {
    const char* name;
    // Says that the next argument is the value. It is false for qmljsdebugger, whose value comes
    // only after an '='.
    bool takesValue;
    // The value may also follow an '=': "-style=fusion".
    bool joinedValue;
    // For --help-all.
    const char* syntax;
    const char* description;
};

// QGuiApplication's options, the X11 ones among them, then QApplication's.
constexpr QtOption kQtOptions[] = {
    {"platform", true, false, "-platform NAME", "the window system's plugin (xcb, offscreen...)"},
    {"platformpluginpath", true, false, "-platformpluginpath DIR", "where to look for the plugin"},
    {"platformtheme", true, false, "-platformtheme NAME", "the desktop theme plugin"},
    {"plugin", true, false, "-plugin NAME", "an input plugin to load"},
    {"qmljsdebugger", false, true, "-qmljsdebugger=...", "Qt's QML debugger"},
    {"qwindowgeometry", true, false, "-qwindowgeometry GEOM", "the first window's geometry"},
    {"qwindowicon", true, false, "-qwindowicon FILE", "the window's icon"},
    {"qwindowtitle", true, false, "-qwindowtitle TITLE", "the window's title"},
    {"reverse", false, false, "-reverse", "right-to-left layout"},
    {"session", true, false, "-session NAME", "restore a session"},
    {"display", true, false, "-display NAME", "the X display to use"},
    {"geometry", true, false, "-geometry GEOM", "the window's geometry (X11)"},
    {"style", true, true, "-style NAME", "the widget style"},
    {"stylesheet", true, true, "-stylesheet FILE", "a style sheet for the whole program"},
    {"widgetcount", false, false, "-widgetcount", "print how many widgets were left at exit"},
};

// The match is exact, case included. The pointer is into the constant table and stays valid; null
// means the option is not Qt's.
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
    const qsizetype dashes = argument.startsWith(QLatin1String("--")) ? 2 : 1;
    // "--" alone leaves an empty name, which matches nothing in the table.
    return argument.mid(dashes).section(QLatin1Char('='), 0, 0);
}

// What the window application was told to start on, for the line that says it could not.
QString platformWanted(const QStringList& arguments) {
    QString platform;
    QString display;
    // Starts after the program's name and stops before the last argument, which can have no value
    // behind it. When an option is repeated, the last one counts.
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        const QString name = optionName(arguments[i]);
        if (name == QLatin1String("platform")) {
            platform = arguments[i + 1];
        } else if (name == QLatin1String("display")) {
            display = arguments[i + 1];
        }
    }
    QStringList said;
    if (!platform.isEmpty()) {
        said << QStringLiteral("-platform %1").arg(platform);
    } else if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        // Kept in `platform` as well, because the tests below choose the display variables by it.
        platform = qEnvironmentVariable("QT_QPA_PLATFORM");
        said << QStringLiteral("QT_QPA_PLATFORM=%1").arg(platform);
    }
    // An unset variable is named too, since its absence may be the very reason for the failure.
    const auto variable = [&said](const char* name) {
        said << (qEnvironmentVariableIsSet(name)
                     ? QStringLiteral("%1=%2").arg(QLatin1String(name), qEnvironmentVariable(name))
                     : QStringLiteral("%1 not set").arg(QLatin1String(name)));
    };
    // The X display matters if the platform is xcb or was not stated; for "offscreen" neither
    // display variable is mentioned.
    if (!display.isEmpty()) {
        said << QStringLiteral("-display %1").arg(display);
    } else if (platform.isEmpty() || platform.contains(QLatin1String("xcb"))) {
        variable("DISPLAY");
    }
    // Tested with contains(), as Qt accepts a list: "wayland;xcb" brings in both WAYLAND_DISPLAY
    // and DISPLAY.
    if (platform.contains(QLatin1String("wayland"))) {
        variable("WAYLAND_DISPLAY");
    }
    return said.join(QLatin1String(", "));
}

// A message with its own copies of the context's strings: QMessageLogContext holds bare pointers,
// which need not outlive the handler's call.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QByteArray file;
    int line;
    QByteArray function;
    QString text;
};

// What qInstallMessageHandler returned, to be put back by the destructor.
QtMessageHandler g_previousHandler = nullptr;
QList<HeldMessage> g_held;
// Worked out before the handler is installed, so that holdOrEnd() has it ready when a fatal
// message comes.
QString g_wanted;

void holdOrEnd(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        // Nothing is shown yet: the message waits for the destructor or, if the start fails,
        // supplies a reason below.
        g_held.append({type, context.category, context.file, context.line, context.function, text});
        return;
    }
    // Qt's own account of the failure is in the platform plugin's messages before this one.
    QStringList reasons;
    for (const HeldMessage& held : std::as_const(g_held)) {
        // The prefix takes in the subcategories as well, such as "qt.qpa.plugin".
        if (held.category.startsWith("qt.qpa")) {
            reasons << held.text.trimmed();
        }
    }
    if (reasons.isEmpty()) {
        // Without any platform message, the first line of the fatal text stands in, so that the
        // output stays one line.
        reasons << text.section(QLatin1Char('\n'), 0, 0);
    }
    // Both values go into a single arg() call, so a "%1" inside a platform name or a reason is not
    // replaced in turn.
    const QString line = QStringLiteral("kerv-console: no display could be reached (%1): %2\n")
                             .arg(g_wanted, reasons.join(QLatin1String("; ")));
    Output::print(Output::Stream::Err, line);
    // Nothing is open yet: no port, no file. Qt's state is half made and must not be torn down.
    std::_Exit(1);
}

}  // namespace

QString qtOptionsHelp() {
    QString text = QStringLiteral("Qt's options, passed on to Qt:\n");
    for (const QtOption& option : kQtOptions) {
        // The negative width pads the syntax on the right to 24 characters, which lines up the
        // descriptions; a longer one would not be cut.
        text += QStringLiteral("  %1  %2\n")
                    .arg(QLatin1String(option.syntax), -24)
                    .arg(QLatin1String(option.description));
    }
    return text;
}

// Keeps the order of the remaining arguments. `error` is set only when a value is missing, and the
// list returned is then empty.
QStringList withoutQtOptions(const QStringList& arguments, QString* error) {
    QStringList ours;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // The first argument is the program's name and is kept whatever it looks like.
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
        // "-style fusion" loses both arguments and "-style=fusion" its one; the next argument is
        // taken as the value even if it begins with a dash.
        if (!joined && option->takesValue) {
            if (i + 1 >= arguments.size()) {
                *error = QStringLiteral("Missing value after '%1'.").arg(argument);
                return {};
            }
            ++i;
        }
    }
    return ours;
}

// Must be made before the window application, or messages from its start go to the old handler.
WindowSystemStart::WindowSystemStart(const QStringList& arguments) {
    g_wanted = platformWanted(arguments);
    g_previousHandler = qInstallMessageHandler(holdOrEnd);
}

WindowSystemStart::~WindowSystemStart() {
    // Comes before the loop: with holdOrEnd() still in place, each message passed on would be held
    // again, in the list being walked.
    qInstallMessageHandler(g_previousHandler);
    for (const HeldMessage& held : std::as_const(g_held)) {
        // The context only points into `held`, which lasts for the call below.
        const QMessageLogContext context(held.file.constData(), held.line,
                                         held.function.constData(), held.category.constData());
        qt_message_output(held.type, context, held.text);
    }
    // Emptied so that a later WindowSystemStart does not repeat these messages or take them for
    // its own reasons.
    g_held.clear();
}
