// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QFile>
#include <QString>
#include <QTimer>
#include <deque>
#include <optional>
#include <vector>

class PortLink;
class PortMap;

namespace Receive {

class Receiver;

// One row of the traffic record: a frame sent, an answer (in its time, late, or to no
// request), a run of skipped bytes, a partial answer dropped, a frame that could not be sent,
// a link event, a request that got no answer (with its frame), a readout in doubt, or the
// adapter's echo of a frame sent. Its meaning
// in words is worked out when it is shown, from the bytes and, for an answer, the request it
// answers.
struct RecordRow {
    enum class Kind : quint8 {
        Sent,
        Answer,
        Skipped,
        Dropped,
        WriteFailed,
        Link,
        NoAnswer,
        LateAnswer,
        Doubtful,
        Echo,
    };

    qint64 msecs = 0;  // since the epoch: when the frame went out, the answer's last byte came
    Kind kind = Kind::Link;
    QByteArray bytes;
    QByteArray request;    // an answer's request frame; a request that got no answer
    QString note;          // a link event in words; why a frame could not be sent; how long
                           // a request that got no answer in time was given
    qsizetype length = 0;  // the bytes on the line, of which `bytes` keeps the first kRowBytes
    qint64 usecs = 0;      // the same moment to the microsecond where it was stamped so, else 0
    QString port = {};     // the port as the record's link events name it, where it is known

    // "发送", "接收", or "—" for the rows that are events of their own.
    QString direction() const;
    QString meaning() const;
};

// The record's line format, shared by save, copy and the trace files of the console and of
// kerv-ctl: the time (hh:mm:ss.mmm, local), the port where a program has several, the
// direction, the bytes in hexadecimal and the meaning, tab-separated.
QString traceLine(qint64 msecs, const QString& direction, QByteArrayView bytes,
                  const QString& meaning, const QString& port = {});
// A row as that line; with `port`, the port after the time, as kerv-ctl writes it.
QString recordLine(const RecordRow& row, const QString& port = {});
// The line that names the columns, with the date in the time column's name; it stands at
// the start and again wherever the date changes.
QString recordHeader(const QDate& date, bool withPort = false);
// The local date of a row.
QDate recordDate(const RecordRow& row);

// Writes `text` (as fileBytes makes it) as the whole file `path`, as saveFileBytes writes.
std::optional<QString> saveRecordText(const QString& path, const QString& text);

// The record's row builder: the rows that a port's link and its receiver give, each stamped
// as it is taken, for the console's record and kerv-ctl's trace alike, so that both word every
// event and port the same way. Without `openAndClose` a port opened and closed on request gives
// no row (a failed open, a lost link and its reopening still do): a program that opens its port for
// each run and closes it at the end has nothing to say there.
class RecordRows : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void attach(PortLink& link, const Receiver& receiver, bool openAndClose = true);

signals:
    void rowTaken(const Receive::RecordRow& row);

private:
    void take(RecordRow row, const QString& port = {});
    void linkEvent(const QString& what, qint16 number, const QString& device,
                   const QString& reason = {});

    // The port open now, by the name its link events give it.
    QString openPort() const;

    // The attached port's numbers and devices, by which its link events name the port.
    const PortMap* m_ports = nullptr;
    const PortLink* m_link = nullptr;
};

// The traffic record: every frame sent and every answer received, with the link's events,
// newest last, bounded to the newest kCapacity rows. Fed by a link's and its receiver's
// signals. A model for a view with uniform rows: rows reach it at most every
// kPublishMs, however many came meanwhile, so a busy line costs a view one update each time;
// at the bound the row count stays and the contents move up (rowsMovedUp).
class TrafficRecord : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr qsizetype kCapacity = 100'000;
    // A row keeps at most the bytes of the longest answer: a run of noise as long as a whole
    // read shows its beginning and its length, so that the bound holds memory too.
    static constexpr qsizetype kRowBytes = 67;
    // Rows reach a view at most this often: repainting the rows in view costs a few
    // milliseconds, which once per answer would take half of what the line leaves, and an
    // operator reads nothing faster than this anyway.
    static constexpr int kPublishMs = 100;
    enum Column { TimeColumn, DirectionColumn, BytesColumn, MeaningColumn, ColumnCount };

    explicit TrafficRecord(QObject* parent = nullptr);

    void attach(PortLink& link, const Receiver& receiver);

    // Takes a row, stamped now unless it carries a time.
    void add(RecordRow row);
    // Shows the view every row taken so far (otherwise done within kPublishMs).
    void publish();
    // Forgets every row.
    void clear();

    // Rows as the view sees them, oldest first.
    const RecordRow& row(int index) const { return m_rows[std::size_t(index)]; }
    // Older rows let go to keep the bound.
    qint64 dropped() const { return m_dropped; }
    // The rows `rows` (all when empty) as lines, with a header at the start and wherever the
    // date changes.
    QString text(const QList<int>& rows = {}) const;
    // Every row shown so far, saved as saveRecordText saves, and after them the line's
    // statistics since the port opened (statisticsRows); the reason when it could not be.
    std::optional<QString> save(const QString& path) const;
    // The attached port's line statistics as rows of link events stamped now, one a line of
    // LineStats::lines(), each naming the port and when it opened; none while no port has
    // opened since the last failed open.
    std::vector<RecordRow> statisticsRows() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
    // A row was taken, as it happens (before the view shows it).
    void rowAdded(const Receive::RecordRow& row);
    void droppedChanged(qint64 dropped);
    // At the bound: every row now holds what the row `count` below it held.
    void rowsMovedUp(int count);

private:
    QString textOf(const QList<int>& rows, const std::vector<RecordRow>& after) const;

    RecordRows m_builder;
    const Receiver* m_receiver = nullptr;
    QString m_openPort;  // the attached port as its link events name it, since it opened
    std::deque<RecordRow> m_rows;
    int m_shown = 0;  // rows the view knows of, from the front
    qint64 m_dropped = 0;
    QTimer m_publish;
};

// A file the record's rows go to as they are taken, appended to and written through row by
// row: the record's text (TraceFile) or a pcapng capture (CaptureFile), as openRecordSink
// chooses by the file's name. The first write that fails ends it: the file keeps the whole
// rows written before, failed() says why once, and a record followed gets a row that says so.
class RecordSink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // A row, on `port` where the file names ports (the row's own port when empty); false once
    // the sink has failed.
    virtual bool write(const RecordRow& row, const QString& port = {}) = 0;
    // Every row of `record` as it is taken, each on the port it names.
    void follow(TrafficRecord& record);
    const QString& path() const { return m_path; }
    // Why the sink ended, in the operator's words; empty while it runs.
    const QString& failure() const { return m_failure; }

signals:
    // A write failed and the sink ended: `reason` as failure() says it.
    void failed(const QString& reason);

protected:
    // Opens `path` for appending as openForAppending does.
    bool openFile(const QString& path, QString* error);
    // Appends `bytes` whole (appendWhole); false, said once by failed(), where it cannot.
    bool put(QByteArrayView bytes);

    QFile m_file;

private:
    QString m_path;
    QString m_failure;
};

// --trace FILE as text: the record's lines, with the header line at the start and wherever the
// date changes.
class TraceFile : public RecordSink {
    Q_OBJECT
public:
    // Opens `path` for appending; false with the reason, in the operator's words, when it
    // cannot. A FIFO that no program reads is refused at once rather than waited on. With
    // `withPort` the lines name their port (traceLine's `port`).
    bool open(const QString& path, QString* error, bool withPort = false);
    bool write(const RecordRow& row, const QString& port = {}) override;
    // A line made by traceLine, taken at `msecs`; false once the trace has failed.
    bool writeLine(qint64 msecs, const QString& line);

private:
    QDate m_date;
    bool m_withPort = false;
};

// How the consoles say that a trace ended: "记录文件 FILE
// 写入失败：REASON；此后的通信不再写入该文件".
QString traceFailureText(const QString& path, const QString& reason);

}  // namespace Receive

Q_DECLARE_METATYPE(Receive::RecordRow)
