// SPDX-License-Identifier: MIT
// kerv-board: the virtual board on a pseudo-terminal, for trying the console without
// hardware and for driving it from tests. Prints "ready <device>" once it serves, logs
// every frame and answer on stderr, and ends cleanly on SIGINT, SIGTERM or SIGHUP. SIGUSR1
// pulls its line out ("vanished") and plugs it in again ("ready <device>" anew).
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QMap>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <optional>

#include "board/ptyboard.h"
#include "termination.h"

namespace {

// Both bounds are accepted values. Text that is no decimal number, empty text and a number out of
// range all give nullopt, so a caller has one failure to check and words the message itself.
std::optional<int> intValue(const QString& text, int min, int max) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

// "1,5,9": different IDs, at least one.
std::optional<std::vector<quint8>> idList(const QString& text) {
    std::vector<quint8> ids;
    // split() keeps empty items, so "1,,5", a trailing comma and an empty text each yield an item
    // that intValue refuses. That is what keeps the returned list from ever being empty.
    for (const QString& item : text.split(QLatin1Char(','))) {
        const auto id = intValue(item.trimmed(), 0, 255);
        // The missing value is tested first, since *id may be read only when there is one. The
        // range 0 to 255 makes the cast to quint8 lossless, so two different numbers can't pass
        // for the same ID.
        if (!id || std::find(ids.begin(), ids.end(), quint8(*id)) != ids.end()) {
            return std::nullopt;
        }
        ids.push_back(quint8(*id));
    }
    return ids;
}

// Input states as --inputs and --inputs-after give them: "in1=on,in3=off".
using InputStates = std::vector<std::pair<int, bool>>;

// One bad item refuses the whole text, so a caller never applies half a list. An input named twice
// is not refused: "in1=on,in1=off" gives both entries in that order, and main sets them in that
// order.
std::optional<InputStates> inputStates(const QString& text) {
    InputStates states;
    for (const QString& item : text.split(QLatin1Char(','))) {
        const QStringList parts = item.trimmed().split(QLatin1Char('='));
        // Exactly one '=' is needed: "in1" splits into one part and "in1=on=off" into three. The
        // size is tested before parts[0] and parts[1] are read.
        if (parts.size() != 2 || !parts[0].startsWith(QLatin1String("in"))) {
            return std::nullopt;
        }
        // mid(2) drops the "in", so "in3" leaves "3"; "in5" and "in" alone fail the range or the
        // parsing.
        const auto number = intValue(parts[0].mid(2), 1, 4);
        if (!number || (parts[1] != QLatin1String("on") && parts[1] != QLatin1String("off"))) {
            return std::nullopt;
        }
        // Only "on" and "off" get this far, so whatever is not "on" is off.
        states.emplace_back(*number, parts[1] == QLatin1String("on"));
    }
    return states;
}

// A change of the inputs a while after the start.
struct InputChange {
    // Counted from the moment main starts the timers, just before it prints the first "ready"; 0
    // means the first turn of the event loop.
    int afterMs = 0;
    InputStates states;
};

// The names --ignore takes, as kerv-ctl names the same values.
const QMap<QString, VirtualBoard::Setting>& settingNames() {
    using Setting = VirtualBoard::Setting;
    // Built on the first call and shared from then on, so iterators from separate calls belong to
    // one map and can be compared. QMap sorts by key, so the help text and the error message list
    // the names alphabetically, whatever the order here.
    static const QMap<QString, Setting> names{
        {QStringLiteral("microsteps"), Setting::Microsteps},
        {QStringLiteral("angle"), Setting::StepAngle},
        {QStringLiteral("distance"), Setting::Distance},
        {QStringLiteral("direction"), Setting::Direction},
        {QStringLiteral("start"), Setting::StartFreq},
        {QStringLiteral("accel"), Setting::AccFreq},
        {QStringLiteral("speed"), Setting::Speed},
        {QStringLiteral("run-mode"), Setting::RunMode},
        {QStringLiteral("stop-mode"), Setting::StopMode},
        {QStringLiteral("homing"), Setting::Homing},
        {QStringLiteral("mode5"), Setting::Mode5Type},
    };
    return names;
}

// How the line goes away and comes back: the link that follows it, and the times after which it
// vanishes once it is there and returns once it has gone (0: never by itself).
struct Unplugging {
    // Empty when --link was not given; parseCommandLine refuses an empty path, so the two can't be
    // confused.
    QString link;
    // Counted anew each time the line arrives, not just from the start of the program.
    int vanishAfterMs = 0;
    int returnAfterMs = 0;
};

// Reads the command line into `options`; on a bad option prints why and returns false.
bool parseCommandLine(const QStringList& arguments, BoardOptions& options, InputStates& inputs,
                      std::vector<InputChange>& changes, Unplugging& unplugging) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Virtual two-axis stepper controller board on a pseudo-terminal."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption idOption(
        QStringLiteral("id"), QStringLiteral("Device ID at power-up, 0 to 255 (default 1)."),
        QStringLiteral("ID"));
    const QCommandLineOption strayOption(
        QStringLiteral("stray-ff"), QStringLiteral("Send one stray 0xFF before the first answer."));
    const QCommandLineOption splitOption(
        QStringLiteral("split"), QStringLiteral("Send answers in pieces of N bytes, 20 ms apart."),
        QStringLiteral("N"));
    const QCommandLineOption delayOption(QStringLiteral("delay"),
                                         QStringLiteral("Answer MS milliseconds after each frame."),
                                         QStringLiteral("MS"));
    const QCommandLineOption holdOption(
        QStringLiteral("hold"),
        QStringLiteral("Hand everything for the host, echoes and answers alike, over MS "
                       "milliseconds after it crossed the line, as a converter that holds "
                       "received bytes back does."),
        QStringLiteral("MS"));
    const QCommandLineOption silentOption(QStringLiteral("silent"),
                                          QStringLiteral("Take frames but never answer."));
    const QCommandLineOption echoOption(
        QStringLiteral("echo"),
        QStringLiteral("Return every byte the host sends as it arrives, before any answer, as a "
                       "half-duplex RS485 adapter without echo suppression does."));
    const QCommandLineOption idsOption(
        QStringLiteral("ids"),
        QStringLiteral("Several boards on the one line, one for each ID (e.g. 1,5,9); each "
                       "answers the frames addressed to it, and their answers to the device-ID "
                       "frames overlap."),
        QStringLiteral("LIST"));
    const QCommandLineOption baudOption(
        QStringLiteral("baud"),
        QStringLiteral("Pace frames and answers at the speed of a line of BAUD baud (8N1), "
                       "e.g. 9600."),
        QStringLiteral("BAUD"));
    const QCommandLineOption ignoreOption(
        QStringLiteral("ignore"),
        QStringLiteral("Acknowledge the command that sets VALUE but keep the old value: one of "
                       "%1.")
            .arg(settingNames().keys().join(QStringLiteral(", "))),
        QStringLiteral("VALUE"));
    const QCommandLineOption inputsOption(
        QStringLiteral("inputs"),
        QStringLiteral("Input states at start, e.g. in1=on,in3=off (IN1 to IN4; on is what the "
                       "board reports as active), held there: without it IN3 and IN4 are the "
                       "limit switches, IN3 active once a forward run (or a run with direction "
                       "forward) has gone its distance and IN4 inactive as it starts, IN4 and "
                       "IN3 the same way for reverse; --inputs-after still changes them."),
        QStringLiteral("STATES"));
    const QCommandLineOption inputsAfterOption(
        QStringLiteral("inputs-after"),
        QStringLiteral("Input states that change MS milliseconds after start, e.g. "
                       "2000:in1=off; may be given several times."),
        QStringLiteral("MS:STATES"));
    const QCommandLineOption linkOption(
        QStringLiteral("link"),
        QStringLiteral("Keep a symbolic link at PATH that points at the pseudo-terminal while "
                       "the line is there and is removed while it is away, as "
                       "/dev/serial/by-id/ names an adapter."),
        QStringLiteral("PATH"));
    const QCommandLineOption vanishOption(
        QStringLiteral("vanish-after"),
        QStringLiteral("Pull the line out MS milliseconds after it is there, as an adapter "
                       "unplugged: the pseudo-terminal closes and \"vanished\" is printed. "
                       "SIGUSR1 does the same at once."),
        QStringLiteral("MS"));
    const QCommandLineOption returnOption(
        QStringLiteral("return-after"),
        QStringLiteral("Plug the line in again MS milliseconds after it went, on a new "
                       "pseudo-terminal (\"ready <device>\" anew). SIGUSR1 does the same at "
                       "once."),
        QStringLiteral("MS"));
    parser.addOptions({idOption, idsOption, strayOption, splitOption, delayOption, holdOption,
                       silentOption, echoOption, baudOption, ignoreOption, inputsOption,
                       inputsAfterOption, linkOption, vanishOption, returnOption});

    QTextStream err(stderr);
    // parse() reports a bad option to its caller, where process() would end the program itself.
    // That lets main choose the exit status, but it also leaves --help and --version to be handled
    // by hand below.
    if (!parser.parse(arguments)) {
        err << parser.errorText() << "\nTry --help.\n";
        return false;
    }
    // The board has no options of Qt's beyond its own: --help-all shows the same help.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        // showHelp() and showVersion() end the process and don't return, so a request for either
        // wins over mistakes that are only checked further down, such as a value out of range.
        parser.showHelp(0);
    }
    if (parser.isSet(QStringLiteral("version"))) {
        parser.showVersion();
    }
    if (!parser.positionalArguments().isEmpty()) {
        err << "Unexpected argument: " << parser.positionalArguments().constFirst()
            << "\nTry --help.\n";
        return false;
    }
    int deviceId = 1;
    int baud = 0;
    // The options that take a plain number, with their inclusive limits and where the value goes.
    // A new one needs only a row here and its place in addOptions(). The rows hold references and
    // pointers to locals and to the caller's structs, so the table must not outlive this call.
    const struct {
        const QCommandLineOption& option;
        int min;
        int max;
        int* target;
    } numbers[] = {
        {splitOption, 1, 67, &options.splitBytes},
        {delayOption, 0, 60000, &options.delayMs},
        {holdOption, 0, 60000, &options.holdMs},
        {idOption, 0, 255, &deviceId},
        {baudOption, 50, 4000000, &baud},
        {vanishOption, 1, 86400000, &unplugging.vanishAfterMs},
        {returnOption, 1, 86400000, &unplugging.returnAfterMs},
    };
    for (const auto& n : numbers) {
        // An option left out keeps its target's default. This is how splitBytes, baud and the two
        // unplugging times stay 0, meaning whole answers, no pacing and no timer, although their
        // ranges don't let 0 be typed.
        if (!parser.isSet(n.option)) {
            continue;
        }
        const auto value = intValue(parser.value(n.option), n.min, n.max);
        if (!value) {
            err << "Bad --" << n.option.names().constFirst() << " value '" << parser.value(n.option)
                << "': expected a number from " << n.min << " to " << n.max << ".\n";
            return false;
        }
        *n.target = *value;
    }
    // Runs without --id too, with the default 1; --ids replaces the list below. intValue has
    // already held the number to 0 to 255, so the cast loses nothing.
    options.deviceIds = {quint8(deviceId)};
    if (parser.isSet(idsOption)) {
        if (parser.isSet(idOption)) {
            err << "--id and --ids exclude each other.\n";
            return false;
        }
        const std::optional<std::vector<quint8>> ids = idList(parser.value(idsOption));
        if (!ids) {
            err << "Bad --ids value '" << parser.value(idsOption)
                << "': expected different IDs from 0 to 255, separated by commas.\n";
            return false;
        }
        // BoardBus makes one board for each entry. A single ID, as in "--ids 5", therefore acts
        // just like "--id 5"; the overlapping of answers starts with two.
        options.deviceIds = *ids;
    }
    if (parser.isSet(ignoreOption)) {
        // The name must match exactly, case included.
        const auto setting = settingNames().constFind(parser.value(ignoreOption));
        if (setting == settingNames().constEnd()) {
            err << "Bad --ignore value '" << parser.value(ignoreOption) << "': expected one of "
                << settingNames().keys().join(QStringLiteral(", ")) << ".\n";
            return false;
        }
        options.ignored = *setting;
    }
    if (parser.isSet(inputsOption)) {
        const auto states = inputStates(parser.value(inputsOption));
        if (!states) {
            err << "Bad --inputs value '" << parser.value(inputsOption)
                << "': expected in1 to in4 as on or off, e.g. in1=on,in3=off.\n";
            return false;
        }
        inputs = *states;
    }
    // values() yields each occurrence of the option, where value() would give only the last.
    for (const QString& change : parser.values(inputsAfterOption)) {
        // For "2000:in1=off" the colon is at 4, so left(4) is "2000" and mid(5) is "in1=off".
        // Without a colon the index is -1 and left(-1) is the whole text, so "2000" alone would
        // pass as a time; the states are then forced to nullopt to have it refused.
        const qsizetype colon = change.indexOf(QLatin1Char(':'));
        const auto ms = intValue(change.left(colon), 0, 3600000);
        const auto states = colon < 0 ? std::nullopt : inputStates(change.mid(colon + 1));
        if (!ms || !states) {
            err << "Bad --inputs-after value '" << change
                << "': expected MS:STATES, e.g. 2000:in1=off.\n";
            return false;
        }
        changes.push_back({*ms, *states});
    }
    if (parser.isSet(linkOption)) {
        unplugging.link = parser.value(linkOption);
        if (unplugging.link.isEmpty()) {
            err << "Bad --link value: expected a path.\n";
            return false;
        }
    }
    // A false return above can leave the caller's structs partly filled, so they are to be used
    // only after true; main exits on false.
    options.baud = baud;
    options.strayFf = parser.isSet(strayOption);
    options.silent = parser.isSet(silentOption);
    options.echo = parser.isSet(echoOption);
    return true;
}

// Two lower-case digits a byte with a space between: the bytes 255 and 1 give "ff 01".
QString hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' '));
}

// Connects the signals of the bus and of each of its boards to stderr. The boards exist once the
// bus is constructed, so this can run before the line is opened, and must if the first frame is to
// be logged. With pty as the context object the connections end with it.
void logTraffic(PtyBoard& pty) {
    // The endl flushes each line, so the log is up to date for a reader that follows it while the
    // program runs.
    const auto log = [](const QString& line) {
        QTextStream err(stderr);
        err << line << Qt::endl;
    };
    const bool shared = pty.boardCount() > 1;
    for (size_t i = 0; i < pty.boardCount(); ++i) {
        // Refers to a board the bus owns; the bus keeps its boards until it is destroyed.
        VirtualBoard& board = pty.board(i);
        // Where several share the line, each line of the log names the board it is of.
        const QString who = shared ? QStringLiteral("board %1: ").arg(board.deviceId()) : QString();
        // Captures copies, because the slots made from it run long after this turn of the loop has
        // ended. The prefix is thus fixed here: a board keeps the name it had at the start, even
        // if its device ID changes later.
        const auto say = [log, who](const QString& line) { log(who + line); };
        QObject::connect(
            &board, &VirtualBoard::frameAccepted, &pty,
            [say](const QByteArray& frame) { say(QStringLiteral("frame  ") + hex(frame)); });
        QObject::connect(&board, &VirtualBoard::frameRejected, &pty,
                         [say](const QByteArray& bytes, const QString& reason) {
                             say(QStringLiteral("reject ") + hex(bytes) + QStringLiteral(" (") +
                                 reason + QStringLiteral(")"));
                         });
        // A silent bus drops the answer only in queueAnswer, after the board has emitted it, so it
        // still shows up here. The option is read at each answer, since setSilent can change it
        // during the run. With a single board the bus connected its own slot first, so an answer
        // may have left before its log line is written.
        QObject::connect(
            &board, &VirtualBoard::answerReady, &pty, [say, &pty](const QByteArray& answer) {
                say(QStringLiteral("answer ") + hex(answer) +
                    (pty.options().silent ? QStringLiteral(" (withheld: silent)") : QString()));
            });
        QObject::connect(&board, &VirtualBoard::ledChanged, &pty, [say](bool on) {
            say(on ? QStringLiteral("LED on") : QStringLiteral("LED off"));
        });
        QObject::connect(&board, &VirtualBoard::outputChanged, &pty, [say](int number, bool on) {
            say(QStringLiteral("OC%1 %2").arg(number).arg(on ? QStringLiteral("on")
                                                             : QStringLiteral("off")));
        });
        QObject::connect(&board, &VirtualBoard::inputChanged, &pty, [say](int number, bool active) {
            say(QStringLiteral("IN%1 %2").arg(number).arg(active ? QStringLiteral("active")
                                                                 : QStringLiteral("inactive")));
        });
        QObject::connect(&board, &VirtualBoard::motionChanged, &pty, [say](bool moving) {
            say(moving ? QStringLiteral("motion started") : QStringLiteral("motion ended"));
        });
    }
    // Without --baud a line shows the bytes as they came in one piece; with it runLine echoes byte
    // by byte, and each byte gets a line of its own.
    QObject::connect(&pty, &PtyBoard::echoed, &pty, [log](const QByteArray& bytes) {
        log(QStringLiteral("echo   ") + hex(bytes));
    });
    // Two answers "01 02" and "05 02" are logged as "01 00 02": the second starts one byte later,
    // and where they meet 02 & 05 is 00. The signal comes before the silent option is looked at,
    // so this line appears on a silent bus too.
    QObject::connect(&pty, &PtyBoard::overlapped, &pty, [log](const QByteArray& line, int answers) {
        log(QStringLiteral("line   %1 (%2 answers at once)").arg(hex(line)).arg(answers));
    });
}

// At file scope because a signal handler is given no object to work on. The handler writes to [1]
// and the event loop reads from [0]; both are -1 until Unplugger::install.
int g_unplugPipe[2] = {-1, -1};

// Runs in signal context, where Qt must not be called and little beyond write() is allowed, so it
// only leaves a byte for the event loop to act on.
void requestUnplug(int) {
    const char byte = 1;
    // The result is ignored on purpose: should the buffer be full, the request is dropped, as a
    // handler has no way to wait or report.
    [[maybe_unused]] const ssize_t n = ::write(g_unplugPipe[1], &byte, 1);
}

// The line pulled out and plugged in again, by SIGUSR1 and by the times of --vanish-after and
// --return-after.
class Unplugger : public QObject {
public:
    // Keeps a reference to the board, which must outlive this object; main declares them in that
    // order. One single-shot timer is enough for both directions, since the line is either there
    // or away and only the opposite change can be pending.
    Unplugger(PtyBoard& pty, const Unplugging& unplugging) : m_pty(pty), m_unplugging(unplugging) {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &Unplugger::toggle);
    }

    // SIGUSR1 reaches the event loop through a socket pair.
    bool install() {
        // Comes before sigaction, so that the handler can't run while the descriptors are still
        // -1.
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_unplugPipe) != 0) {
            return false;
        }
        // Neither end is passed on to a program started with exec. The writing end is also made
        // non-blocking below, or a full buffer would stall the process inside its own signal
        // handler.
        for (const int fd : g_unplugPipe) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        ::fcntl(g_unplugPipe[1], F_SETFL, ::fcntl(g_unplugPipe[1], F_GETFL) | O_NONBLOCK);
        auto* notifier = new QSocketNotifier(g_unplugPipe[0], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] {
            char byte = 0;
            // Takes one byte a turn. The notifier fires again while more are waiting, so two
            // queued requests toggle the line twice.
            if (::read(g_unplugPipe[0], &byte, 1) == 1) {
                toggle();
            }
        });
        struct sigaction action {};
        action.sa_handler = requestUnplug;
        ::sigemptyset(&action.sa_mask);
        // System calls the signal interrupts are resumed where possible instead of failing with
        // EINTR in code that knows nothing of SIGUSR1.
        action.sa_flags = SA_RESTART;
        // The last step, when pipe and notifier are ready. Until then SIGUSR1 has its default
        // effect and ends the process, so a script should wait for "ready" before sending it.
        return ::sigaction(SIGUSR1, &action, nullptr) == 0;
    }

    // The line is there: it vanishes by itself if it is to.
    void arrived() {
        // The path is asked for each time, as a line that comes back is on a new pseudo-terminal.
        // The flush matters when stdout is a pipe, where a waiting test would otherwise not see
        // the line.
        QTextStream(stdout) << "ready " << m_pty.devicePath() << Qt::endl;
        // Armed at each arrival, so both options together make a cycle: with --vanish-after 5000
        // and --return-after 1000 the line is there for 5 s and away for 1 s, over and over.
        schedule(m_unplugging.vanishAfterMs);
    }

private:
    // Also cancels what was pending, because SIGUSR1 can come before the timer. With
    // --vanish-after 5000 alone and a signal at 2 s, a timer left running would plug the line in
    // again at 5 s, though no return was asked for.
    void schedule(int ms) {
        if (ms > 0) {
            m_timer.start(ms);
        } else {
            m_timer.stop();
        }
    }

    // Reached from both the timer and the signal; the state of the line decides the direction, not
    // who called.
    void toggle() {
        if (!m_pty.vanished()) {
            m_pty.vanish();
            QTextStream(stdout) << "vanished" << Qt::endl;
            schedule(m_unplugging.returnAfterMs);
            return;
        }
        QString error;
        // A failure here doesn't end the program, unlike one at the start. It tries again after
        // --return-after if that is given, and otherwise waits for the next SIGUSR1.
        if (!m_pty.comeBack(&error)) {
            QTextStream(stderr) << "Cannot open a pseudo-terminal: " << error << "\n";
            schedule(m_unplugging.returnAfterMs);
            return;
        }
        arrived();
    }

    PtyBoard& m_pty;
    Unplugging m_unplugging;
    QTimer m_timer;
};

}  // namespace

// Returns 2 for a bad command line and 1 when the handlers or the pseudo-terminal can't be set up;
// otherwise the status comes from the event loop.
int main(int argc, char* argv[]) {
    // Must exist before the arguments are read and before timers and socket notifiers are used.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kerv-board"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KERV_VERSION));

    BoardOptions options;
    InputStates inputs;
    std::vector<InputChange> changes;
    Unplugging unplugging;
    if (!parseCommandLine(QCoreApplication::arguments(), options, inputs, changes, unplugging)) {
        return 2;
    }
    if (!quitOnTerminationRequests(app)) {
        QTextStream(stderr) << "Cannot install the signal handlers.\n";
        return 1;
    }
    // Declared before the Unplugger, which refers to it, and so destroyed after it.
    PtyBoard pty(options);
    // The link and the log are set up before start(), so both are in place when the line first
    // opens.
    pty.setLink(unplugging.link);
    logTraffic(pty);
    Unplugger unplugger(pty, unplugging);
    if (!unplugger.install()) {
        QTextStream(stderr) << "Cannot install the signal handlers.\n";
        return 1;
    }
    QString error;
    if (!pty.start(&error)) {
        QTextStream(stderr) << "Cannot open a pseudo-terminal: " << error << "\n";
        return 1;
    }
    // The inputs are the fixture's: every board on the line sees the same.
    const auto setInputs = [&pty](const InputStates& states) {
        // Changes only the inputs named in the states; the others stay as they are.
        for (size_t i = 0; i < pty.boardCount(); ++i) {
            for (const auto& [number, active] : states) {
                pty.board(i).setInput(number, active);
            }
        }
    };
    // The values are set first and held afterwards. Both happen before "ready" is printed, so a
    // client that waits for it finds the inputs as asked.
    setInputs(inputs);
    // What --inputs gives, the fixture holds: motion leaves it as it is.
    for (size_t i = 0; i < pty.boardCount(); ++i) {
        for (const auto& [number, active] : inputs) {
            pty.board(i).holdInput(number);
        }
    }
    for (const InputChange& change : changes) {
        // Each timer carries its own copy of the states. With pty as the context it can't fire
        // after the board is gone.
        QTimer::singleShot(change.afterMs, &pty,
                           [setInputs, states = change.states] { setInputs(states); });
    }
    // Prints the first "ready" and starts the --vanish-after time, so it comes after the rest of
    // the setup.
    unplugger.arrived();
    return QCoreApplication::exec();
}
