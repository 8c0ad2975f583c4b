// SPDX-License-Identifier: MIT
#include "desktop.h"

#include <QEventLoop>
#include <QTimer>

namespace {

constexpr int kStartPatience = 20000;

// Runs the event loop until `process` ends or `timeoutMs` passes.
bool waitForEnd(QProcess& process, int timeoutMs) {
    if (process.state() == QProcess::NotRunning) {
        return true;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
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

}  // namespace

Desktop::~Desktop() {
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }
}

bool Desktop::start(QString* error) {
    // Xvfb writes the display number it took to the descriptor given: here its own output.
    // -noreset: a server that resets when its last client leaves refuses connections while it
    // does, and each case starts a console anew.
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    m_server.start(
        QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
         QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
         QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!m_server.waitForStarted(kStartPatience)) {
        *error = QStringLiteral("Xvfb does not start: ") + m_server.errorString();
        return false;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&m_server, &QProcess::readyReadStandardOutput, &loop, [&] {
        if (m_server.canReadLine()) {
            loop.quit();
        }
    });
    QObject::connect(&m_server, &QProcess::finished, &loop, &QEventLoop::quit);
    timer.start(kStartPatience);
    if (!m_server.canReadLine()) {
        loop.exec();
    }
    bool ok = false;
    const int number = m_server.readLine().trimmed().toInt(&ok);
    if (!ok) {
        *error = QStringLiteral("Xvfb gave no display number: ") +
                 QString::fromLocal8Bit(m_server.readAllStandardError());
        return false;
    }
    m_display = QStringLiteral(":%1").arg(number);
    return true;
}

QProcessEnvironment Desktop::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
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
        tool.waitForFinished(5000);
        return std::nullopt;
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        return std::nullopt;
    }
    return tool.readAllStandardOutput();
}

QList<qulonglong> Desktop::windows(qint64 pid, const QString& title) const {
    const auto out = run(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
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

bool Desktop::click(const QPoint& at, const QStringList& keys, const QString& text) const {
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
    const auto out = run(
        QStringLiteral("xclip"),
        {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}, 5000);
    if (!out) {
        return std::nullopt;
    }
    return QString::fromUtf8(*out);
}

std::optional<QRgb> Desktop::pixel(const QPoint& at) const {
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
    ++pos;  // the one blank after the header
    if (magic != "P6" || width < 1 || height < 1 || maxValue != 255 || pos + 3 > out->size()) {
        return std::nullopt;
    }
    const auto byte = [&](int i) { return int(uchar(out->at(pos + i))); };
    return qRgb(byte(0), byte(1), byte(2));
}
