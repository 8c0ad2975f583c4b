// SPDX-License-Identifier: MIT
#include "board/boardbus.h"

#include <algorithm>
#include <utility>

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

}  // namespace

BoardBus::BoardBus(BoardOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {
    if (m_options.deviceIds.empty()) {
        m_options.deviceIds.push_back(1);
    }
    m_clock.start();
    m_strayPending = m_options.strayFf;
    m_motionTimer.setInterval(kMotionTickMs);
    m_pieceTimer.setSingleShot(true);
    m_lineTimer.setSingleShot(true);
    m_lineTimer.setTimerType(Qt::PreciseTimer);
    m_holdTimer.setSingleShot(true);
    m_holdTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_holdTimer, &QTimer::timeout, this, &BoardBus::deliverHeld);
    connect(&m_motionTimer, &QTimer::timeout, this, &BoardBus::runClock);
    connect(&m_pieceTimer, &QTimer::timeout, this, &BoardBus::sendDuePieces);
    connect(&m_lineTimer, &QTimer::timeout, this, &BoardBus::runLine);
    const bool shared = m_options.deviceIds.size() > 1;
    for (const quint8 id : m_options.deviceIds) {
        auto board = std::make_unique<VirtualBoard>(id);
        board->setIgnored(m_options.ignored);
        if (shared) {
            connect(board.get(), &VirtualBoard::answerReady, this,
                    [this](const QByteArray& answer) { m_answered.append(answer); });
        } else {
            connect(board.get(), &VirtualBoard::answerReady, this, &BoardBus::queueAnswer);
        }
        connect(board.get(), &VirtualBoard::motionChanged, this, &BoardBus::motionChanged);
        m_boards.push_back(std::move(board));
    }
}

BoardBus::~BoardBus() = default;

void BoardBus::fromHost(const QByteArray& bytes) {
    // Motion catches up to the moment the bytes came, so a question about the run is answered
    // as of now.
    runClock();
    if (m_options.baud > 0) {
        pace(m_inbound, bytes);
    } else {
        echo(bytes);
        feedBoards(bytes);
    }
}

void BoardBus::echo(const QByteArray& bytes) {
    if (m_options.echo && !bytes.isEmpty()) {
        emit echoed(bytes);
        deliver(bytes);
    }
}

void BoardBus::feedBoards(const QByteArray& bytes) {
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

void BoardBus::runClock() {
    const qint64 now = m_clock.elapsed();
    for (const auto& board : m_boards) {
        board->advance(now - m_motionTime);
    }
    m_motionTime = now;
}

void BoardBus::motionChanged() {
    const bool anyMoving = std::any_of(m_boards.begin(), m_boards.end(), [](const auto& board) {
        return board->moving(1) || board->moving(2);
    });
    if (anyMoving) {
        m_motionTimer.start();
    } else {
        m_motionTimer.stop();
    }
}

qint64 BoardBus::byteNs() const {
    return kBitsPerByte * kNsPerSecond / m_options.baud;
}

// Bytes that enter the line now cross it one after the other, each a byte's time after the one
// before, and after what is still on its way.
void BoardBus::pace(std::deque<LineByte>& line, const QByteArray& bytes) {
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
void BoardBus::runLine() {
    const qint64 now = m_clock.nsecsElapsed();
    while (!m_inbound.empty() && m_inbound.front().doneNs <= now) {
        const QByteArray byte(1, m_inbound.front().byte);
        m_inbound.pop_front();
        echo(byte);
        feedBoards(byte);
    }
    QByteArray arrived;
    while (!m_outbound.empty() && m_outbound.front().doneNs <= now) {
        arrived.append(m_outbound.front().byte);
        m_outbound.pop_front();
    }
    if (!arrived.isEmpty()) {
        deliver(arrived);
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

void BoardBus::queueAnswer(const QByteArray& answer) {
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

void BoardBus::sendDuePieces() {
    const qint64 now = m_clock.elapsed();
    QByteArray due;
    while (!m_pieces.empty() && m_pieces.front().due <= now) {
        if (m_options.baud > 0) {
            pace(m_outbound, m_pieces.front().bytes);
        } else {
            due.append(m_pieces.front().bytes);
        }
        m_pieces.pop_front();
    }
    if (!due.isEmpty()) {
        deliver(due);
    }
    if (!m_pieces.empty()) {
        m_pieceTimer.start(int(m_pieces.front().due - now));
    }
}

void BoardBus::deliver(const QByteArray& bytes) {
    if (m_options.holdMs <= 0) {
        toHost(bytes);
        return;
    }
    m_held.push_back({m_clock.elapsed() + m_options.holdMs, bytes});
    if (!m_holdTimer.isActive()) {
        m_holdTimer.start(m_options.holdMs);
    }
}

void BoardBus::deliverHeld() {
    const qint64 now = m_clock.elapsed();
    QByteArray due;
    while (!m_held.empty() && m_held.front().due <= now) {
        due.append(m_held.front().bytes);
        m_held.pop_front();
    }
    if (!due.isEmpty()) {
        toHost(due);
    }
    if (!m_held.empty()) {
        m_holdTimer.start(int(m_held.front().due - now));
    }
}
