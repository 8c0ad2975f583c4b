// SPDX-License-Identifier: MIT
#include "receive/record.h"

#include <QDateTime>
#include <QDir>
#include <QStringList>
#include <chrono>

#include "link/portlink.h"
#include "link/portmap.h"
#include "protocol/catalogue.h"
#include "protocol/describe.h"
#include "receive/files.h"
#include "receive/receive.h"
#include "receive/receiver.h"

namespace Receive {

namespace {

// A row's time of day and date, local.
QString timeOfDay(qint64 msecs) {
    return QDateTime::fromMSecsSinceEpoch(msecs).toString(u"HH:mm:ss.zzz");
}

QDate dateOf(qint64 msecs) {
    return QDateTime::fromMSecsSinceEpoch(msecs).date();
}

QString requestName(const QByteArray& frame) {
    return Wire::commandName(Wire::commandOf(frame), frame);
}

// One reason, in the operator's words.
QString withReason(const LinkOutcome& outcome) {
    return QStringLiteral("（%1）").arg(linkReason(outcome));
}

// For a row that keeps only the beginning of its bytes.
QString shownPart(const RecordRow& row) {
    // The two sizes differ when TrafficRecord::add() has cut the row: a run of 200 skipped bytes
    // keeps length 200 and 67 bytes, so the text says that the first 67 are recorded. A row
    // straight from RecordRows has equal sizes and gets no suffix.
    return row.length > row.bytes.size() ? QStringLiteral("（记录前 %1 个）").arg(row.bytes.size())
                                         : QString();
}

}  // namespace

// The whole file is written at once, so its text always begins the file; hence the fixed true,
// where TraceFile has to work it out at each write.
std::optional<QString> saveRecordText(const QString& path, const QString& text) {
    return saveFileBytes(path, fileBytes(text, true));
}

QString traceFailureText(const QString& path, const QString& reason) {
    return QStringLiteral("记录文件 %1 写入失败：%2；此后的通信不再写入该文件")
        .arg(QDir::toNativeSeparators(path), reason);
}

// The switch has no default and names the kinds without a direction too, so that a compiler that
// warns about unhandled enumerators points here when a kind is added.
QString RecordRow::direction() const {
    switch (kind) {
        case Kind::Sent:
        case Kind::WriteFailed:
            return QStringLiteral("发送");
        case Kind::Answer:
        case Kind::LateAnswer:
        case Kind::Skipped:
        case Kind::Dropped:
        case Kind::Echo:
            return QStringLiteral("接收");
        case Kind::Link:
        case Kind::NoAnswer:
        case Kind::Doubtful:
            break;
    }
    return QStringLiteral("—");
}

// What `note` holds depends on the kind: a full sentence for Link and Doubtful, a bracketed reason
// for WriteFailed, a bare number of milliseconds for NoAnswer and LateAnswer. Code that builds a
// row has to fill it to match the case here.
QString RecordRow::meaning() const {
    switch (kind) {
        case Kind::Sent:
            return Wire::describeFrame(bytes);
        case Kind::Answer:
            // `request` is empty for an answer that no request awaited, so the description then
            // has the answer's bytes alone to go by.
            return Wire::describeAnswerTo(bytes, request);
        case Kind::Skipped:
            // kerv-ctl watch notes what it found the bytes to be (another master's frame).
            if (!note.isEmpty()) {
                return note;
            }
            return QStringLiteral("未识别：%1 字节，不是应答").arg(length) + shownPart(*this);
        case Kind::Dropped:
            return QStringLiteral("不完整的应答，已丢弃：%1 字节").arg(length) + shownPart(*this);
        case Kind::WriteFailed:
            return QStringLiteral("未发出：%1%2").arg(Wire::describeFrame(bytes), note);
        case Kind::Link:
            return note;
        case Kind::NoAnswer:
            return QStringLiteral("无应答：%1（等了 %2 毫秒）")
                .arg(Wire::describeFrame(request), note);
        case Kind::LateAnswer:
            return QStringLiteral("迟到的应答（“%1”已等了 %2 毫秒）：%3")
                .arg(requestName(request), note, Wire::describeAnswerTo(bytes, request));
        case Kind::Doubtful:
            return note;
        case Kind::Echo:
            return QStringLiteral("回显：%1").arg(Wire::describeFrame(bytes));
    }
    return {};
}

QDate recordDate(const RecordRow& row) {
    return dateOf(row.msecs);
}

QString traceLine(qint64 msecs, const QString& direction, QByteArrayView bytes,
                  const QString& meaning, const QString& port) {
    QStringList fields{timeOfDay(msecs)};
    // An empty port drops the whole column instead of leaving it blank. The header above the lines
    // must therefore be made with the matching `withPort`, or the columns shift by one.
    if (!port.isEmpty()) {
        fields << port;
    }
    fields << direction << Wire::hexBytes(bytes) << meaning;
    return fields.join(u'\t');
}

QString recordLine(const RecordRow& row, const QString& port) {
    return traceLine(row.msecs, row.direction(), row.bytes, row.meaning(), port);
}

QString recordHeader(const QDate& date, bool withPort) {
    return QStringLiteral("时间（%1）\t%2方向\t字节（十六进制）\t含义")
        .arg(date.toString(Qt::ISODate), withPort ? QStringLiteral("串口\t") : QString());
}

// Each connection turns one signal into one row. The leading 0 in the rows is a placeholder for
// the time, which take() overwrites. Connections add up, so a second call with the same objects
// would give every event two rows.
void RecordRows::attach(PortLink& link, const Receiver& receiver, bool openAndClose) {
    using Kind = RecordRow::Kind;
    connect(&receiver, &Receiver::frameSent, this, [this](const Request& request) {
        take({0, Kind::Sent, request.frame, {}, {}});
    });
    connect(&receiver, &Receiver::echoReceived, this, [this](const QByteArray& frame) {
        take({0, Kind::Echo, frame, {}, {}});
    });
    connect(&receiver, &Receiver::answerReceived, this,
            [this](const QByteArray& answer, const std::optional<Request>& request) {
                take({0, Kind::Answer, answer, request ? request->frame : QByteArray(), {}});
            });
    connect(
        &receiver, &Receiver::lateAnswer, this,
        [this](const QByteArray& answer, const Request& request) {
            take({0, Kind::LateAnswer, answer, request.frame, QString::number(request.waitedMs())});
        });
    // A stray answer shares the kind Answer with a matched one; its empty request is all that
    // tells the two apart.
    connect(&receiver, &Receiver::strayAnswer, this, [this](const QByteArray& answer) {
        take({0, Kind::Answer, answer, {}, {}});
    });
    connect(&receiver, &Receiver::readoutDoubtful, this, [this](const QByteArray&) {
        take({0,
              Kind::Doubtful,
              {},
              {},
              DoubtfulReadoutText() + QStringLiteral("：设备ID号未改动")});
    });
    connect(&receiver, &Receiver::bytesSkipped, this, [this](const QByteArray& bytes) {
        take({0, Kind::Skipped, bytes, {}, {}});
    });
    connect(&receiver, &Receiver::partialDropped, this, [this](const QByteArray& bytes) {
        take({0, Kind::Dropped, bytes, {}, {}});
    });
    connect(&receiver, &Receiver::noAnswer, this, [this](const Request& request) {
        // The frame goes in twice: as `bytes` it fills the bytes column, as `request` it is what
        // meaning() describes.
        take(
            {0, Kind::NoAnswer, request.frame, request.frame, QString::number(request.waitedMs())});
    });
    connect(&link, &PortLink::writeFailed, this,
            [this](const QByteArray& bytes, const LinkOutcome& outcome) {
                // An outcome that names no device leaves the port to be taken from the link as it
                // stands now; otherwise the outcome's own number and device name it.
                take({0, Kind::WriteFailed, bytes, {}, withReason(outcome)},
                     outcome.device.isEmpty() ? openPort()
                                              : m_ports->shownName(outcome.number, outcome.device));
            });
    m_ports = &link.ports();
    m_link = &link;
    connect(&link, &PortLink::openFailed, this, [this](const LinkOutcome& outcome) {
        linkEvent(QStringLiteral("连接失败"), outcome.number, outcome.device, withReason(outcome));
    });
    // From the receiver, which tells the loss before the requests it left unanswered.
    connect(&receiver, &Receiver::lost, this, [this](const LinkOutcome& outcome) {
        linkEvent(QStringLiteral("连接已断开"), outcome.number, outcome.device,
                  withReason(outcome));
    });
    // This signal carries no outcome, so the number and device are read from the link when it
    // fires, not when attach() ran.
    connect(&link, &PortLink::reconnected, this, [this, control = &link] {
        linkEvent(QStringLiteral("已重新连接"), control->openNumber(), control->openDevice());
    });
    // What is connected below is left out on request, so a connection that every program needs has
    // to stand above this return.
    if (!openAndClose) {
        return;
    }
    connect(&link, &PortLink::opened, this, [this, control = &link] {
        linkEvent(QStringLiteral("已连接"), control->openNumber(), control->openDevice());
    });
    connect(&link, &PortLink::closed, this, [this](const LinkOutcome& outcome) {
        linkEvent(QStringLiteral("已关闭"), outcome.number, outcome.device);
    });
}

void RecordRows::take(RecordRow row, const QString& port) {
    // The clock is read once and the milliseconds are cut from the microseconds, so both fields
    // name the same moment: 5 000 123 456 µs gives 5 000 123 ms. Two readings could fall on either
    // side of a millisecond.
    row.usecs = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    row.msecs = row.usecs / 1000;
    // Set here as well as in TrafficRecord::add(), because whoever listens to rowTaken directly
    // gets the row without passing through add().
    row.length = row.bytes.size();
    row.port = port.isEmpty() ? openPort() : port;
    emit rowTaken(row);
}

QString RecordRows::openPort() const {
    if (!m_link || !m_link->PortOpen()) {
        return {};
    }
    return m_ports->shownName(m_link->openNumber(), m_link->openDevice());
}

void RecordRows::linkEvent(const QString& what, qint16 number, const QString& device,
                           const QString& reason) {
    // The name comes from the event's own number and device and is handed to take() explicitly:
    // after a loss, a close or a failed open, openPort() may have no open port to name.
    const QString port = m_ports->shownName(number, device);
    take({0, RecordRow::Kind::Link, {}, {}, QStringLiteral("%1：%2%3").arg(what, port, reason)},
         port);
}

TrafficRecord::TrafficRecord(QObject* parent) : QAbstractTableModel(parent) {
    // Rows come in through add(), which starts this timer; its single shot runs publish(), and the
    // next row after that starts it again.
    m_publish.setSingleShot(true);
    m_publish.setInterval(kPublishMs);
    connect(&m_publish, &QTimer::timeout, this, &TrafficRecord::publish);
    connect(&m_builder, &RecordRows::rowTaken, this, &TrafficRecord::add);
}

void TrafficRecord::attach(PortLink& link, const Receiver& receiver) {
    m_builder.attach(link, receiver);
    m_receiver = &receiver;
    // The name is kept from the opening on, so that statisticsRows() can still give it once the
    // port has been closed.
    connect(&link, &PortLink::opened, this, [this, control = &link] {
        m_openPort = control->ports().shownName(control->openNumber(), control->openDevice());
    });
}

// The rows are built for the caller and never enter m_rows, so saving twice does not leave
// statistics among the traffic. All of them share one time stamp.
std::vector<RecordRow> TrafficRecord::statisticsRows() const {
    std::vector<RecordRow> rows;
    if (!m_receiver || !m_receiver->stats().opened()) {
        return rows;
    }
    const LineStats& stats = m_receiver->stats();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString opened = QDateTime::fromMSecsSinceEpoch(stats.openedAt())
                               .toString(dateOf(stats.openedAt()) == dateOf(now)
                                             ? QStringLiteral("HH:mm:ss")
                                             : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    for (const QString& line : stats.lines()) {
        rows.push_back(
            {now,
             RecordRow::Kind::Link,
             {},
             {},
             QStringLiteral("线路统计（%1，%2 连接以来）：%3").arg(m_openPort, opened, line)});
    }
    return rows;
}

void TrafficRecord::add(RecordRow row) {
    // Rows from the builder arrive stamped; a row made by hand, such as the one about a failed
    // trace, comes with 0 and is stamped here. Its usecs stay 0, which marks the time as exact to
    // the millisecond only.
    if (row.msecs == 0) {
        row.msecs = QDateTime::currentMSecsSinceEpoch();
        row.usecs = 0;
    }
    // The length has to be taken before the cut, as it is the only trace of the bytes that go. The
    // squeeze then frees the memory that truncating alone may keep allocated.
    row.length = row.bytes.size();
    if (row.length > kRowBytes) {
        row.bytes.truncate(kRowBytes);
        row.bytes.squeeze();
    }
    m_rows.push_back(std::move(row));
    emit rowAdded(m_rows.back());
    // A running timer is left alone. Restarting it for each row would let a steady stream of rows
    // put off the update for as long as it lasted.
    if (!m_publish.isActive()) {
        m_publish.start();
    }
}

void TrafficRecord::publish() {
    m_publish.stop();
    // With 99,990 rows shown and 30 waiting, 10 are inserted, which brings the view to 100,000;
    // the deque then holds 20 too many, and the oldest 20 are erased below. Until this runs, the
    // deque may exceed kCapacity.
    const qsizetype waiting = qsizetype(m_rows.size()) - m_shown;
    const int shownNow = int(std::min<qsizetype>(waiting, kCapacity - m_shown));
    if (shownNow > 0) {
        beginInsertRows({}, m_shown, m_shown + shownNow - 1);
        m_shown += shownNow;
        endInsertRows();
    }
    // Past the bound the oldest go and every row moves up: the view hears of new contents,
    // not of rows removed and inserted, which would cost it a pass over every row it holds.
    const qsizetype excess = qsizetype(m_rows.size()) - kCapacity;
    // An excess means that the insertion above has filled the view to kCapacity, so m_shown equals
    // the deque's size after the erase and m_shown - 1 is a valid last row.
    if (excess > 0) {
        m_rows.erase(m_rows.begin(), m_rows.begin() + excess);
        m_dropped += excess;
        emit dataChanged(index(0, 0), index(m_shown - 1, ColumnCount - 1));
        emit rowsMovedUp(excess);
        emit droppedChanged(m_dropped);
    }
}

// Rows taken but not yet shown go as well, and the timer is stopped since nothing is left to
// publish. The counters change inside the reset, so that a view never sees a row count without its
// rows.
void TrafficRecord::clear() {
    beginResetModel();
    m_rows.clear();
    m_shown = 0;
    m_dropped = 0;
    m_publish.stop();
    endResetModel();
    emit droppedChanged(m_dropped);
}

QString TrafficRecord::text(const QList<int>& rows) const {
    return textOf(rows, {});
}

// `date` starts out null and so differs from the first row's day, which puts a header on top
// without a special case. Rows at 23:59 and 00:01 give header, row, header, row. The indexes in
// `rows` are not checked and must be below m_shown.
QString TrafficRecord::textOf(const QList<int>& rows, const std::vector<RecordRow>& after) const {
    QStringList lines;
    QDate date;
    const auto append = [&](const RecordRow& row) {
        const QDate day = recordDate(row);
        if (day != date) {
            date = day;
            lines << recordHeader(date);
        }
        lines << recordLine(row);
    };
    if (rows.isEmpty()) {
        // Bounded by m_shown, not by the deque's size: rows still waiting for publish() are left
        // out, so a caller who wants them has to publish first.
        for (int i = 0; i < m_shown; ++i) {
            append(row(i));
        }
    } else {
        for (const int i : rows) {
            append(row(i));
        }
    }
    for (const RecordRow& each : after) {
        append(each);
    }
    // With no rows at all the text is still a header, under today's date.
    if (lines.isEmpty()) {
        lines << recordHeader(QDate::currentDate());
    }
    return lines.join(u'\n') + u'\n';
}

int TrafficRecord::rowCount(const QModelIndex& parent) const {
    // The model is a flat table, so a valid parent has no children. The count is of the rows
    // announced to the view, which may be fewer than those held.
    return parent.isValid() ? 0 : m_shown;
}

int TrafficRecord::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TrafficRecord::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_shown ||
        (role != Qt::DisplayRole && role != Qt::ToolTipRole)) {
        return {};
    }
    const RecordRow& r = row(index.row());
    switch (index.column()) {
        case TimeColumn:
            return timeOfDay(r.msecs);
        case DirectionColumn:
            return r.direction();
        case BytesColumn:
            return Wire::hexBytes(r.bytes);
        case MeaningColumn:
            return r.meaning();
        default:
            return {};
    }
}

QVariant TrafficRecord::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
        case TimeColumn:
            return QStringLiteral("时间");
        case DirectionColumn:
            return QStringLiteral("方向");
        case BytesColumn:
            return QStringLiteral("字节（十六进制）");
        case MeaningColumn:
            return QStringLiteral("含义");
        default:
            return {};
    }
}

std::optional<QString> TrafficRecord::save(const QString& path) const {
    return saveRecordText(path, textOf({}, statisticsRows()));
}

void RecordSink::follow(TrafficRecord& record) {
    // Connected without a port, so the sink falls back on the one each row carries.
    connect(&record, &TrafficRecord::rowAdded, this, [this](const RecordRow& row) { write(row); });
    // After the row being taken now has reached every other reader of the record.
    connect(
        this, &RecordSink::failed, &record,
        [this, &record](const QString& reason) {
            record.add({0, RecordRow::Kind::Link, {}, {}, traceFailureText(m_path, reason)});
        },
        Qt::QueuedConnection);
}

// The path is set before the attempt, so path() names the file even if opening fails, and an
// earlier failure is cleared so that the sink can be opened again.
bool RecordSink::openFile(const QString& path, QString* error) {
    m_path = path;
    m_failure.clear();
    return openForAppending(m_file, path, error);
}

bool RecordSink::put(QByteArrayView bytes) {
    const std::optional<QString> failure = appendWhole(m_file, bytes);
    if (!failure) {
        return true;
    }
    // Stored before the signal, so that a slot which asks failure() already finds the reason.
    m_failure = *failure;
    emit failed(m_failure);
    return false;
}

bool TraceFile::open(const QString& path, QString* error, bool withPort) {
    // Set first, because the header written below depends on it. `error` must point to a string: a
    // failed header write stores its reason there.
    m_withPort = withPort;
    if (!openFile(path, error)) {
        return false;
    }
    // Today's header is written at each opening, also at the end of a file that already has rows;
    // with the date remembered, today's rows bring no second one.
    m_date = QDate::currentDate();
    // Whole or not at all: half a column line would leave the file unreadable from there on.
    const bool fileStart = !m_file.isSequential() && m_file.size() == 0;
    if (const std::optional<QString> failure =
            appendWhole(m_file, fileBytes(recordHeader(m_date, m_withPort) + u'\n', fileStart))) {
        *error = *failure;
        return false;
    }
    return true;
}

bool TraceFile::write(const RecordRow& row, const QString& port) {
    // The caller's port goes before the row's own, and neither is used unless the trace was opened
    // with ports, which keeps the lines in step with the header.
    return writeLine(row.msecs,
                     recordLine(row, m_withPort ? (port.isEmpty() ? row.port : port) : QString()));
}

bool TraceFile::writeLine(qint64 msecs, const QString& line) {
    if (!m_file.isOpen()) {
        return false;
    }
    QString text;
    const QDate date = dateOf(msecs);
    // Any change of date counts, backwards too, as when the clock is set back over midnight. The
    // header goes out in the same put() as the line, so it is not written apart from the row that
    // called for it.
    if (date != m_date) {
        m_date = date;
        text = recordHeader(date, m_withPort) + u'\n';
    }
    text += line + u'\n';
    const bool fileStart = !m_file.isSequential() && m_file.size() == 0;
    return put(fileBytes(text, fileStart));
}

}  // namespace Receive
