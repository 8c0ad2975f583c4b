// SPDX-License-Identifier: MIT
#include "board/ptyboard.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <QFile>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#if defined(__APPLE__) || defined(__FreeBSD__)
#include <util.h>
#else
#include <pty.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#endif

namespace {

constexpr int kMotionTickMs = 10;
// 8N1: a start bit, eight data bits and a stop bit for every byte.
constexpr qint64 kBitsPerByte = 10;
constexpr qint64 kNsPerMs = 1000 * 1000;
constexpr qint64 kNsPerSecond = 1000 * kNsPerMs;

// What the line carries while several boards send at once: each starts one character after
// the one before (their firmware takes its own time to answer), and where two drive the line
// together a 0 bit wins, as on a line whose idle level is 1.
QByteArray overlap(const QList<QByteArray>& answers) {
    qsizetype length = 0;
    for (qsizetype i = 0; i < answers.size(); ++i) {
        length = std::max(length, i + answers[i].size());
    }
    QByteArray line(length, '\xFF');
    for (qsizetype i = 0; i < answers.size(); ++i) {
        for (qsizetype j = 0; j < answers[i].size(); ++j) {
            line[i + j] = char(line[i + j] & answers[i][j]);
        }
    }
    return line;
}

QString systemError(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace

PtyBoard::PtyBoard(BoardOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {
    if (m_options.deviceIds.empty()) {
        m_options.deviceIds.push_back(1);
    }
    m_motionTimer.setInterval(kMotionTickMs);
    m_pieceTimer.setSingleShot(true);
    m_lineTimer.setSingleShot(true);
    m_lineTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_motionTimer, &QTimer::timeout, this, &PtyBoard::runClock);
    connect(&m_pieceTimer, &QTimer::timeout, this, &PtyBoard::sendDuePieces);
    connect(&m_lineTimer, &QTimer::timeout, this, &PtyBoard::runLine);
    const bool shared = m_options.deviceIds.size() > 1;
    for (const quint8 id : m_options.deviceIds) {
        auto board = std::make_unique<VirtualBoard>(id);
        board->setIgnored(m_options.ignored);
        if (shared) {
            connect(board.get(), &VirtualBoard::answerReady, this,
                    [this](const QByteArray& answer) { m_answered.append(answer); });
        } else {
            connect(board.get(), &VirtualBoard::answerReady, this, &PtyBoard::queueAnswer);
        }
        connect(board.get(), &VirtualBoard::motionChanged, this, &PtyBoard::motionChanged);
        m_boards.push_back(std::move(board));
    }
}

PtyBoard::~PtyBoard() {
    delete m_readNotifier;
    delete m_writeNotifier;
    delete m_closeNotifier;
    if (m_closeWatch >= 0) {
        ::close(m_closeWatch);
    }
    if (m_master >= 0) {
        ::close(m_master);
    }
    if (m_slave >= 0) {
        ::close(m_slave);
    }
}

bool PtyBoard::start(QString* error) {
    if (m_master >= 0) {
        return true;
    }
    char name[256] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        m_master = m_slave = -1;
        if (error) {
            *error = systemError("openpty");
        }
        return false;
    }
    // Turn off all line discipline on our side of the line: the console's port restores
    // the settings it found when it closes, and those must already be raw.
    termios tio{};
    if (::tcgetattr(m_slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B9600);
        ::cfsetospeed(&tio, B9600);
        ::tcsetattr(m_slave, TCSANOW, &tio);
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    // The slave stays open for the board's whole life, so the console opening and closing
    // the device never hangs up the master.
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    m_devicePath = QString::fromLocal8Bit(name);

    m_clock.start();
    m_strayPending = m_options.strayFf;
    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &PtyBoard::readMaster);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &PtyBoard::flushOutput);
    watchCloses();
    return true;
}

// A serial program takes its device in exclusive mode (TIOCEXCL) and gives it back when it
// closes. One that is killed never does; a real adapter's line is reset when its last user
// is gone, but the board's own slave keeps this one alive, exclusive, and closed to every
// later program but root's. So every close of the device gives the exclusive mode back, as
// a real adapter's reset would.
void PtyBoard::watchCloses() {
#ifdef Q_OS_LINUX
    m_closeWatch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_closeWatch < 0) {
        return;
    }
    if (::inotify_add_watch(m_closeWatch, QFile::encodeName(m_devicePath).constData(), IN_CLOSE) <
        0) {
        ::close(m_closeWatch);
        m_closeWatch = -1;
        return;
    }
    m_closeNotifier = new QSocketNotifier(m_closeWatch, QSocketNotifier::Read, this);
    connect(m_closeNotifier, &QSocketNotifier::activated, this, [this] {
        char events[4096];
        while (::read(m_closeWatch, events, sizeof events) > 0) {
        }
        ::ioctl(m_slave, TIOCNXCL);
    });
#endif
}

void PtyBoard::readMaster() {
    for (;;) {
        char buf[512];
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0) {
            // Motion catches up to the moment the bytes came, so a question about the run
            // is answered as of now.
            runClock();
            if (m_options.baud > 0) {
                pace(m_inbound, QByteArray(buf, int(n)));
            } else {
                feedBoards(QByteArray(buf, int(n)));
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            m_readNotifier->setEnabled(false);
        }
        return;
    }
}

void PtyBoard::feedBoards(const QByteArray& bytes) {
    if (m_boards.size() == 1) {
        m_boards.front()->feed(bytes);
        return;
    }
    // Byte by byte, so that the answers the boards give to one frame are known as one.
    for (const char byte : bytes) {
        for (const auto& board : m_boards) {
            board->feed(QByteArray(1, byte));
        }
        if (m_answered.size() == 1) {
            queueAnswer(m_answered.front());
        } else if (m_answered.size() > 1) {
            const QByteArray line = overlap(m_answered);
            emit overlapped(line, int(m_answered.size()));
            queueAnswer(line);
        }
        m_answered.clear();
    }
}

void PtyBoard::runClock() {
    const qint64 now = m_clock.elapsed();
    for (const auto& board : m_boards) {
        board->advance(now - m_motionTime);
    }
    m_motionTime = now;
}

void PtyBoard::motionChanged() {
    const bool anyMoving = std::any_of(m_boards.begin(), m_boards.end(), [](const auto& board) {
        return board->moving(1) || board->moving(2);
    });
    if (anyMoving) {
        m_motionTimer.start();
    } else {
        m_motionTimer.stop();
    }
}

qint64 PtyBoard::byteNs() const {
    return kBitsPerByte * kNsPerSecond / m_options.baud;
}

// Bytes that enter the line now cross it one after the other, each a byte's time after the one
// before, and after what is still on its way.
void PtyBoard::pace(std::deque<LineByte>& line, const QByteArray& bytes) {
    qint64 done = std::max(m_clock.nsecsElapsed(), line.empty() ? 0 : line.back().doneNs);
    for (const char byte : bytes) {
        done += byteNs();
        line.push_back({done, byte});
    }
    // From the event loop: this may be called while the line is being run.
    if (!m_lineTimer.isActive()) {
        m_lineTimer.start(0);
    }
}

// Hands the bytes that have crossed the line to the boards and to the host, and waits for the
// next.
void PtyBoard::runLine() {
    const qint64 now = m_clock.nsecsElapsed();
    while (!m_inbound.empty() && m_inbound.front().doneNs <= now) {
        const char byte = m_inbound.front().byte;
        m_inbound.pop_front();
        feedBoards(QByteArray(1, byte));
    }
    bool wrote = false;
    while (!m_outbound.empty() && m_outbound.front().doneNs <= now) {
        m_unwritten.append(m_outbound.front().byte);
        m_outbound.pop_front();
        wrote = true;
    }
    if (wrote) {
        flushOutput();
    }
    qint64 next = -1;
    for (const std::deque<LineByte>* line : {&m_inbound, &m_outbound}) {
        if (!line->empty() && (next < 0 || line->front().doneNs < next)) {
            next = line->front().doneNs;
        }
    }
    if (next >= 0) {
        m_lineTimer.start(int((next - now + kNsPerMs - 1) / kNsPerMs));
    }
}

void PtyBoard::queueAnswer(const QByteArray& answer) {
    if (m_options.silent) {
        return;
    }
    QByteArray bytes = answer;
    if (m_strayPending) {
        m_strayPending = false;
        bytes.prepend('\xFF');
    }
    const int gap = std::max(0, m_options.splitGapMs);
    qint64 due = m_clock.elapsed() + std::max(0, m_options.delayMs);
    if (!m_pieces.empty()) {
        due = std::max(due, m_pieces.back().due + gap);
    }
    const int step = m_options.splitBytes > 0 ? m_options.splitBytes : int(bytes.size());
    for (int i = 0; i < bytes.size(); i += step) {
        m_pieces.push_back({due, bytes.mid(i, step)});
        due += gap;
    }
    sendDuePieces();
}

void PtyBoard::sendDuePieces() {
    const qint64 now = m_clock.elapsed();
    while (!m_pieces.empty() && m_pieces.front().due <= now) {
        if (m_options.baud > 0) {
            pace(m_outbound, m_pieces.front().bytes);
        } else {
            m_unwritten.append(m_pieces.front().bytes);
        }
        m_pieces.pop_front();
    }
    flushOutput();
    if (!m_pieces.empty()) {
        m_pieceTimer.start(int(m_pieces.front().due - now));
    }
}

void PtyBoard::flushOutput() {
    while (!m_unwritten.isEmpty()) {
        const ssize_t n = ::write(m_master, m_unwritten.constData(), size_t(m_unwritten.size()));
        if (n > 0) {
            emit written(m_unwritten.left(int(n)));
            m_unwritten.remove(0, int(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            // The console is not reading: wait until the line takes bytes again.
            m_writeNotifier->setEnabled(true);
            return;
        } else {
            m_unwritten.clear();
            break;
        }
    }
    m_writeNotifier->setEnabled(false);
}
