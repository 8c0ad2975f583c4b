// SPDX-License-Identifier: MIT
#include "ctl/stationreport.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QXmlStreamWriter>

#ifdef Q_OS_UNIX
#include <sys/file.h>
#elif defined(Q_OS_WIN)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#endif

#include "link/systemerror.h"
#include "receive/files.h"

namespace Ctl {

namespace {

// Fixed three decimals with a dot whatever the locale, so 1500 becomes "1.500". The JUnit times
// and the CSV log's seconds column both go through here and agree in form.
QString seconds(qint64 ms) {
    return QString::number(double(ms) / 1000, 'f', 3);
}

// As JUnit readers take a suite's timestamp: local time, without a zone.
QString junitTime(qint64 msecs) {
    return QDateTime::fromMSecsSinceEpoch(msecs).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// Retried attempts are passed over, so a step that failed once and then passed adds nothing to the
// failures. writeSuite keeps to the same rule by giving such attempts no failure or error element.
int count(const BoardRecord& board, Outcome outcome) {
    return int(std::count_if(
        board.steps.begin(), board.steps.end(),
        [outcome](const StepRecord& step) { return !step.retried && step.outcome == outcome; }));
}

// Shared by <testsuites> and <testsuite>. It has to run right after the element is started: the
// writer takes attributes only until the first child or text is written.
void writeCounts(QXmlStreamWriter& xml, int tests, int failures, int errors, int skipped,
                 qint64 ms) {
    xml.writeAttribute(QStringLiteral("tests"), QString::number(tests));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    xml.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    xml.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
    xml.writeAttribute(QStringLiteral("time"), seconds(ms));
}

// Up to three parts, with the absent ones left out. The result is empty for a step that did not
// pass and has neither a measurement nor limits, and writeSuite relies on that to leave out
// <system-out>.
QString stepDetail(const StepRecord& step) {
    QStringList parts;
    if (step.outcome == Outcome::Pass) {
        // Only Evidence::Sent gets the first wording. Any other value reads as confirmed by the
        // board's answer, so a new kind of evidence needs its own case here.
        parts << (step.evidence == Evidence::Sent ? QStringLiteral("仅发送，板子没有应答此命令")
                                                  : QStringLiteral("板子的应答证实"));
    }
    if (!step.measured.isEmpty()) {
        parts << QStringLiteral("测得 %1").arg(step.measured);
    }
    if (!step.limits.isEmpty()) {
        parts << QStringLiteral("限值 %1").arg(step.limits);
    }
    return parts.join(QStringLiteral("；"));
}

void writeSuite(QXmlStreamWriter& xml, const BoardRecord& board) {
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), board.serial);
    // The first number takes in every attempt, the other three only attempts that were not
    // retried. A step that fails, is retried and passes gives tests 2 and failures 0.
    writeCounts(xml, int(board.steps.size()), count(board, Outcome::Fail),
                count(board, Outcome::Error), count(board, Outcome::Skipped),
                board.ended - board.started);
    xml.writeAttribute(QStringLiteral("timestamp"), junitTime(board.started));
    if (!board.station.isEmpty()) {
        xml.writeAttribute(QStringLiteral("hostname"), board.station);
    }
    // The properties are read from the same object that the JSON report stores, so both reports
    // show the same values for a board.
    const QJsonObject json = boardJson(board);
    xml.writeStartElement(QStringLiteral("properties"));
    // These are keys of boardJson. A key renamed there and not here raises no error: the property
    // is still written, with an empty value.
    for (const char* name : {"serial", "station", "operator", "port", "address", "board_id",
                             "start", "end", "verdict", "plan", "plan_sha256", "version"}) {
        xml.writeStartElement(QStringLiteral("property"));
        xml.writeAttribute(QStringLiteral("name"), QString::fromLatin1(name));
        // Through QVariant, because QJsonValue::toString gives an empty text for numbers and
        // booleans. Null or a missing key still ends up empty.
        xml.writeAttribute(QStringLiteral("value"),
                           json.value(QLatin1String(name)).toVariant().toString());
        xml.writeEndElement();
    }
    // One property a file. The prefix keeps a file called "plan" or "version" from clashing with
    // the fixed names above.
    for (const auto& [file, sha] : board.parameterFiles) {
        xml.writeStartElement(QStringLiteral("property"));
        xml.writeAttribute(QStringLiteral("name"), QStringLiteral("sha256:") + file);
        xml.writeAttribute(QStringLiteral("value"), QString::fromLatin1(sha));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    for (const StepRecord& step : board.steps) {
        xml.writeStartElement(QStringLiteral("testcase"));
        // An attempt that was tried again is kept, but its outcome does not count.
        if (step.retried) {
            // The attempt number in the name keeps this entry apart from the later attempt at the
            // same step.
            xml.writeAttribute(
                QStringLiteral("name"),
                QStringLiteral("%1（第 %2 次，已重试）").arg(step.name).arg(step.attempt));
            xml.writeAttribute(QStringLiteral("classname"), board.serial);
            xml.writeAttribute(QStringLiteral("time"), seconds(step.ms));
            // The outcome goes out as plain text. A failure or error element here would make
            // readers count a failure that the suite's attributes leave out.
            xml.writeTextElement(
                QStringLiteral("system-out"),
                QStringLiteral("%1：%2").arg(outcomeName(step.outcome), step.message));
            xml.writeEndElement();
            continue;
        }
        xml.writeAttribute(QStringLiteral("name"), step.name);
        // Steps of the end section are grouped apart: for serial A1 they appear under "A1.end",
        // the others under "A1".
        xml.writeAttribute(QStringLiteral("classname"),
                           board.serial + (step.end ? QStringLiteral(".end") : QString()));
        xml.writeAttribute(QStringLiteral("time"), seconds(step.ms));
        const QString detail = stepDetail(step);
        // Writes one complete child element. A skipped step carries its message alone, a failure
        // or an error also the outcome's name as type and the detail as text.
        const auto outcome = [&](const QString& element) {
            xml.writeStartElement(element);
            xml.writeAttribute(QStringLiteral("message"), step.message);
            if (element != QLatin1String("skipped")) {
                xml.writeAttribute(QStringLiteral("type"), outcomeName(step.outcome));
                xml.writeCharacters(detail);
            }
            xml.writeEndElement();
        };
        // A pass writes no child, which is how JUnit marks success. Without a default branch, a
        // compiler that checks enum switches can point out an Outcome added later.
        switch (step.outcome) {
            case Outcome::Pass:
                break;
            case Outcome::Fail:
                outcome(QStringLiteral("failure"));
                break;
            case Outcome::Error:
                outcome(QStringLiteral("error"));
                break;
            case Outcome::Skipped:
                outcome(QStringLiteral("skipped"));
                break;
        }
        // For a failure or an error the detail stands here as well as inside the element above;
        // for a pass or a skipped step this is its only place.
        if (!detail.isEmpty()) {
            xml.writeTextElement(QStringLiteral("system-out"), detail);
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
}

// The whole file locked for as long as it stands, where the system can lock it.
class FileLock {
public:
    // The file must already be open, since a closed one has the handle -1 and is not locked. The
    // constructor waits for the lock; if locking fails, m_locked stays false and the caller
    // carries on without it.
    explicit FileLock(QFile& file) : m_handle(file.handle()) {
#ifdef Q_OS_UNIX
        // Without LOCK_NB the call blocks until the other holder lets go. The lock is advisory: it
        // holds back only programs that also call flock on the file.
        m_locked = m_handle >= 0 && ::flock(m_handle, LOCK_EX) == 0;
#elif defined(Q_OS_WIN)
        // The range starts at offset 0 and has the greatest possible length, so it also covers
        // bytes that are appended past the present end.
        m_locked = m_handle >= 0 && ::LockFileEx(handle(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD,
                                                 MAXDWORD, &m_overlapped);
#endif
    }
    ~FileLock() {
        if (!m_locked) {
            return;
        }
#ifdef Q_OS_UNIX
        ::flock(m_handle, LOCK_UN);
#elif defined(Q_OS_WIN)
        ::UnlockFileEx(handle(), 0, MAXDWORD, MAXDWORD, &m_overlapped);
#endif
    }
    // A copy would unlock in its own destructor while the first object still counts on the lock.
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
#ifdef Q_OS_WIN
    // QFile gives a C runtime descriptor, while the lock calls need the system handle behind it.
    HANDLE handle() const {
        return HANDLE(::_get_osfhandle(m_handle));
    }
    // Zeroed, which sets the start of the range to 0. Unlocking must name the same range as
    // locking, so both calls use this member.
    OVERLAPPED m_overlapped{};
#endif
    // Borrowed from the QFile, which must stay open for as long as the lock stands; nothing here
    // closes it.
    int m_handle;
    bool m_locked = false;
};

}  // namespace

QString csvField(const QString& text) {
    // The empty test comes first because front() must not be called on an empty string. Only the
    // first character decides, so the text -5 also counts as a formula.
    const bool formula = !text.isEmpty() && QStringView(u"=+-@\t\r").contains(text.front());
    if (!formula && !text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r')) {
        return text;
    }
    // The apostrophe goes inside the quotes, and inner quotes are doubled before the outer pair is
    // added, or that pair would be doubled too. The text =A1&"x" comes out as "'=A1&""x""".
    QString quoted = formula ? u'\'' + text : text;
    quoted.replace(u'"', QLatin1String("\"\""));
    return u'"' + quoted + u'"';
}

// Goes over the boards twice: the totals are attributes of the root element and must be written
// before the first suite inside it.
QByteArray junitXml(const QString& plan, const std::vector<BoardRecord>& boards) {
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("name"), plan);
    int tests = 0;
    int failures = 0;
    int errors = 0;
    int skipped = 0;
    qint64 first = 0;
    qint64 last = 0;
    for (const BoardRecord& board : boards) {
        tests += int(board.steps.size());
        failures += count(board, Outcome::Fail);
        errors += count(board, Outcome::Error);
        skipped += count(board, Outcome::Skipped);
        // Zero stands for no board seen yet. The total time is the span from the earliest start to
        // the latest end, not a sum: boards running from 1000 to 4000 and from 2000 to 6000 give
        // 5.000, though their suites show 3.000 and 4.000.
        first = first == 0 ? board.started : std::min(first, board.started);
        last = std::max(last, board.ended);
    }
    writeCounts(xml, tests, failures, errors, skipped, last - first);
    for (const BoardRecord& board : boards) {
        writeSuite(xml, board);
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

QByteArray reportJson(const QString& plan, const std::vector<BoardRecord>& boards) {
    QJsonArray records;
    for (const BoardRecord& board : boards) {
        records.append(boardJson(board));
    }
    const QJsonObject object{{QStringLiteral("plan"), plan}, {QStringLiteral("boards"), records}};
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// The names stand in the order of the fields in logRow, and the two must change together. append
// writes this line only into an empty file, so a log already begun keeps its old names.
QString logHeader() {
    return QStringLiteral(
        "time,serial,station,operator,port,verdict,failed_steps,sent_steps,seconds,plan_sha256,"
        "version\n");
}

QString logRow(const BoardRecord& board) {
    // In the order of logHeader. The time is the board's end, and lists of steps are joined by
    // semicolons so that each list stays within one column.
    const QStringList fields{
        // With the offset from UTC, so that the rows of stations in other zones still compare.
        QDateTime::fromMSecsSinceEpoch(board.ended)
            .toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
            .toString(Qt::ISODate),
        board.serial,
        board.station,
        board.operatorName,
        board.port,
        outcomeName(board.verdict),
        board.failedSteps().join(u';'),
        board.sentSteps().join(u';'),
        seconds(board.ended - board.started),
        board.planSha256,
        board.version,
    };
    QStringList quoted;
    for (const QString& field : fields) {
        quoted << csvField(field);
    }
    return quoted.join(u',') + u'\n';
}

std::optional<QString> writeRecord(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    // A link to a regular file counts as a file. A directory passes on to the open below, which
    // fails and gives the error text.
    if (!info.exists() || info.isFile()) {
        return Receive::saveFileBytes(path, bytes);
    }
    QFile device(path);
    // Unbuffered, so that a failed write shows up in the write itself and not later when the file
    // is closed.
    if (!device.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return systemErrorText(device.errorString(), QStringLiteral("无法打开"));
    }
    return Receive::writeFileBytes(device, bytes);
}

bool StationLog::open(const QString& path, QString* error) {
    // Unbuffered, so that a row reaches the system in the one write that append makes; a FIFO
    // that nobody reads is refused at once rather than waited on.
    QString why;
    // Kept for the messages of append, which name the path again when a row cannot be written.
    m_path = path;
    if (!Receive::openForAppending(m_file, path, &why)) {
        *error = QStringLiteral("无法打开记录文件 %1：%2").arg(QDir::toNativeSeparators(path), why);
        return false;
    }
    return true;
}

std::optional<QString> StationLog::append(const BoardRecord& board) {
    // Another station appending to the same file (a shared folder) waits while this one looks
    // whether the file is empty and writes, so that only one of them writes the names.
    const FileLock lock(m_file);
    // The names and the first row go out together, so that no file holds the names alone.
    const bool first = !m_file.isSequential() && m_file.size() == 0;
    const QString text = (first ? logHeader() : QString()) + logRow(board);
    // A row the disk had no room for is taken back whole, so that the rows of other boards
    // never follow a part of one.
    if (std::optional<QString> failure =
            Receive::appendWhole(m_file, Receive::fileBytes(text, first))) {
        return QStringLiteral("记录文件 %1 写入失败：%2")
            .arg(QDir::toNativeSeparators(m_path), *failure);
    }
    return std::nullopt;
}

}  // namespace Ctl
