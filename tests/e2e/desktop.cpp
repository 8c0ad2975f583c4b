// SPDX-License-Identifier: MIT
#include "desktop.h"

#include <QEventLoop>
#include <QTimer>

namespace {

// Runs a private X display on Xvfb with openbox managing it, and drives and inspects the windows
// on it through command-line tools. start() must succeed first, because it sets m_display, which
// environment() hands to the window manager and to the tools that run() launches. Searches,
// geometry, clicks, clipboard reads and pixel samples go through run(), which turns a timeout, a
// crash or a non-zero exit into nullopt; the callers then parse the tool's text or bytes. The
// destructor ends both long-lived processes.
constexpr int kStartPatience = 20000;

// Runs the event loop until `process` ends or `timeoutMs` passes.
bool waitForEnd(QProcess& process, int timeoutMs) {
    // A process that has already ended emits no further signal, so the loop below would sit out
    // the whole timeout.
    if (process.state() == QProcess::NotRunning) {
        return true;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // A program that fails to start emits errorOccurred but not finished.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    loop.exec();
    return process.state() == QProcess::NotRunning;
}

// Reads the next whitespace-delimited token of a PPM header; comments are skipped.
QByteArray headerToken(const QByteArray& data, int& at) {
    for (;;) {
        while (at < data.size() && QChar::isSpace(uchar(data[at]))) {
            ++at;
        }
        if (at < data.size() && data[at] == '#') {
            while (at < data.size() && data[at] != '\n') {
                ++at;
            }
            // Blanks or another comment may follow a comment, so both checks run again.
            continue;
        }
        break;
    }
    const int start = at;
    while (at < data.size() && !QChar::isSpace(uchar(data[at]))) {
        ++at;
    }
    return data.mid(start, at - start);
}

// The numbers of a property as xprop prints them: "_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 20, 1".
QList<int> cardinals(const QByteArray& line) {
    QList<int> values;
    const qsizetype equals = line.indexOf('=');
    // xprop prints a property the window lacks without an equals sign; the list is then empty,
    // which frame() tells apart from four extents.
    if (equals < 0) {
        return values;
    }
    for (const QByteArray& item : line.mid(equals + 1).split(',')) {
        bool ok = false;
        const int value = item.trimmed().toInt(&ok);
        if (ok) {
            values << value;
        }
    }
    return values;
}

}  // namespace

// Asks first and kills only after five seconds, so it can block for about ten at worst. A process
// that is not running is left alone.
void stopProcess(QProcess& process) {
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
}

Desktop::~Desktop() {
    // The window manager is a client of the server, so it goes first, while its display still
    // exists.
    stopProcess(m_windowManager);
    stopProcess(m_server);
}

bool Desktop::start(QString* error, const QSize& screen) {
    // Xvfb writes the display number it took to the descriptor given: here its own output.
    // -noreset: a server that resets when its last client leaves refuses connections while it
    // does, and each case starts a console anew.
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    m_server.start(
        QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
         QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
         QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!m_server.waitForStarted(kStartPatience)) {
        *error = QStringLiteral("Xvfb does not start: ") + m_server.errorString();
        return false;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&m_server, &QProcess::readyReadStandardOutput, &loop, [&] {
        // Output can arrive in pieces; only a complete line is sure to hold the whole number.
        if (m_server.canReadLine()) {
            loop.quit();
        }
    });
    // A server that exits early ends the wait at once instead of after the full 20 seconds.
    QObject::connect(&m_server, &QProcess::finished, &loop, &QEventLoop::quit);
    timer.start(kStartPatience);
    // The line may have arrived during waitForStarted(), in which case no further readyRead would
    // end the loop.
    if (!m_server.canReadLine()) {
        loop.exec();
    }
    bool ok = false;
    const int number = m_server.readLine().trimmed().toInt(&ok);
    // A timeout or an early exit with nothing written also lands here, since an empty line is no
    // number.
    if (!ok) {
        *error = QStringLiteral("Xvfb gave no display number: ") +
                 QString::fromLocal8Bit(m_server.readAllStandardError());
        return false;
    }
    // The number 99, for example, becomes ":99".
    m_display = QStringLiteral(":%1").arg(number);
    return true;
}

bool Desktop::startWindowManager(QString* error) {
    m_windowManager.setProcessEnvironment(environment());
    m_windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_windowManager.setStandardOutputFile(QProcess::nullDevice());
    m_windowManager.start(QStringLiteral("openbox"), {});
    if (!m_windowManager.waitForStarted(kStartPatience)) {
        *error = QStringLiteral("openbox does not start: ") + m_windowManager.errorString();
        return false;
    }
    // A window manager names itself on the root window once it manages the screen.
    QEventLoop loop;
    // Up to 400 tries with 50 ms between them; the time each xprop takes comes on top.
    for (int i = 0; i < kStartPatience / 50; ++i) {
        const auto out = run(QStringLiteral("xprop"),
                             {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        // xprop can succeed without the property being there, so its text is checked as well as
        // its exit.
        if (out && out->contains("window id")) {
            return true;
        }
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    *error = QStringLiteral("openbox did not take the screen");
    return false;
}

QProcessEnvironment Desktop::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Programs started here keep their settings in m_config's folder instead of reading or
    // changing those of the user running the tests.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
    // Both variables belong to the desktop the tests were started from: one names its X
    // credentials, the other could draw a toolkit to its Wayland session instead of this display.
    env.remove(QStringLiteral("XAUTHORITY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

std::optional<QByteArray> Desktop::run(const QString& program, const QStringList& arguments,
                                       int timeoutMs) const {
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.start(program, arguments);
    if (!waitForEnd(tool, timeoutMs)) {
        tool.kill();
        // Reaps the killed tool before its QProcess is destroyed, which must not happen while it
        // still runs.
        tool.waitForFinished(5000);
        return std::nullopt;
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        return std::nullopt;
    }
    return tool.readAllStandardOutput();
}

// --all makes the pid and the name both have to match, where xdotool would otherwise accept
// either. The name is a regular expression, anchored at both ends so that a longer title
// containing this one does not count. A failed search gives the same empty list as one that finds
// nothing.
QList<qulonglong> Desktop::windows(qint64 pid, const QString& title) const {
    const auto out =
        run(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
             QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"),
             QLatin1Char('^') + title + QLatin1Char('$')});
    QList<qulonglong> found;
    if (out) {
        for (const QByteArray& line : out->split('\n')) {
            bool ok = false;
            const qulonglong id = line.trimmed().toULongLong(&ok);
            if (ok) {
                found << id;
            }
        }
    }
    return found;
}

// The size must match exactly, which tells apart windows of one process that share a title. A
// window whose geometry cannot be read is passed over, and 0 means no match.
qulonglong Desktop::findWindow(qint64 pid, const QString& title, const QSize& size) const {
    for (qulonglong id : windows(pid, title)) {
        const auto rect = geometry(id);
        if (rect && rect->size() == size) {
            return id;
        }
    }
    return 0;
}

std::optional<QRect> Desktop::geometry(qulonglong window) const {
    const auto out = run(
        QStringLiteral("xdotool"),
        {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(window)});
    if (!out) {
        return std::nullopt;
    }
    // Optionals keep a missing line apart from a real 0, as in "X=0" for a window at the left
    // edge.
    std::optional<int> x;
    std::optional<int> y;
    std::optional<int> width;
    std::optional<int> height;
    for (const QByteArray& line : out->split('\n')) {
        const qsizetype equals = line.indexOf('=');
        bool ok = false;
        const int value = line.mid(equals + 1).toInt(&ok);
        if (equals < 0 || !ok) {
            continue;
        }
        const QByteArray key = line.left(equals);
        if (key == "X") {
            x = value;
        } else if (key == "Y") {
            y = value;
        } else if (key == "WIDTH") {
            width = value;
        } else if (key == "HEIGHT") {
            height = value;
        }
    }
    if (!x || !y || !width || !height) {
        return std::nullopt;
    }
    return QRect(*x, *y, *width, *height);
}

std::optional<QRect> Desktop::client(qulonglong window) const {
    const auto info =
        run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    if (!info) {
        return std::nullopt;
    }
    // Moving keeps the size and setting the size keeps the corner, so the four lines may come in
    // any order. Without a width or a height the rectangle stays empty and is rejected below.
    QRect client;
    for (const QByteArray& line : info->split('\n')) {
        const QByteArray value = line.mid(line.indexOf(':') + 1).trimmed();
        if (line.contains("Absolute upper-left X:")) {
            client.moveLeft(value.toInt());
        } else if (line.contains("Absolute upper-left Y:")) {
            client.moveTop(value.toInt());
        } else if (line.trimmed().startsWith("Width:")) {
            client.setWidth(value.toInt());
        } else if (line.trimmed().startsWith("Height:")) {
            client.setHeight(value.toInt());
        }
    }
    if (client.isEmpty()) {
        return std::nullopt;
    }
    return client;
}

std::optional<QRect> Desktop::frame(qulonglong window) const {
    // xwininfo gives the window's place on the screen; its frame's extents are the window
    // manager's word, left, right, top, bottom.
    const std::optional<QRect> client = this->client(window);
    if (!client) {
        return std::nullopt;
    }
    const auto extents =
        run(QStringLiteral("xprop"),
            {QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_FRAME_EXTENTS")});
    const QList<int> e = extents ? cardinals(*extents) : QList<int>();
    // Without four extents, as for a window given no frame, the client area itself is the answer.
    if (e.size() != 4) {
        return client;
    }
    // With extents 1, 1, 20, 1, a client of 800x600 at (101, 120) gives a frame of 802x621 at
    // (100, 100).
    return client->adjusted(-e[0], -e[2], e[1], e[3]);
}

bool Desktop::click(const QPoint& at, const QStringList& keys, const QString& text) const {
    // One xdotool call carries the whole chain, so pointer, click, keys and text follow in that
    // order. The text has to come last, because "type" takes the remaining arguments as text. True
    // means xdotool succeeded, not that a window reacted.
    QStringList arguments{QStringLiteral("mousemove"), QString::number(at.x()),
                          QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")};
    if (!keys.isEmpty()) {
        arguments << QStringLiteral("key") << keys;
    }
    if (!text.isEmpty()) {
        arguments << QStringLiteral("type") << QStringLiteral("--delay") << QStringLiteral("20")
                  << text;
    }
    return run(QStringLiteral("xdotool"), arguments).has_value();
}

bool Desktop::key(const QString& keys) const {
    return run(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}).has_value();
}

std::optional<QString> Desktop::clipboard() const {
    // The program that owns the selection has to answer xclip, so the wait is cut to five seconds.
    // An empty text that was read is an empty string; a failed or late read is nullopt.
    const auto out = run(
        QStringLiteral("xclip"),
        {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}, 5000);
    if (!out) {
        return std::nullopt;
    }
    return QString::fromUtf8(*out);
}

std::optional<QRgb> Desktop::pixel(const QPoint& at) const {
    // Crops the root window to one pixel, so whatever is visible at that point is sampled,
    // whichever window it belongs to. Depth 8 gives one byte a channel, matching the maximum of
    // 255 required below.
    const auto out =
        run(QStringLiteral("import"),
            {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
             QStringLiteral("1x1+%1+%2").arg(at.x()).arg(at.y()), QStringLiteral("-depth"),
             QStringLiteral("8"), QStringLiteral("ppm:-")});
    if (!out) {
        return std::nullopt;
    }
    int pos = 0;
    const QByteArray magic = headerToken(*out, pos);
    const int width = headerToken(*out, pos).toInt();
    const int height = headerToken(*out, pos).toInt();
    const int maxValue = headerToken(*out, pos).toInt();
    // Exactly one is skipped, since a colour byte may itself look like a blank. After "P6\n1
    // 1\n255\n" the position goes from 10 to 11, and the pixel is bytes 11 to 13.
    ++pos;  // the one blank after the header
    if (magic != "P6" || width < 1 || height < 1 || maxValue != 255 || pos + 3 > out->size()) {
        return std::nullopt;
    }
    // Through uchar, because a plain char may be signed and would turn 0xFF into -1.
    const auto byte = [&](int i) { return int(uchar(out->at(pos + i))); };
    // qRgb sets alpha to 0xFF, so the result compares directly with opaque constants such as
    // 0xFF00FF00.
    return qRgb(byte(0), byte(1), byte(2));
}
