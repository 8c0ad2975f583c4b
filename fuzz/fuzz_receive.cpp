// Feeds arbitrary sequences of chunks through the receive handler, against a stand-in for
// the window's controls and the serial control, and checks each event against a model
// written from the answer formats, not from the handler:
//   - the log grows by exactly the hex entries of the chunk (the first chunk of a run
//     without a doubled leading 0xFF), and holds the newest whole entries that fit;
//   - only the fields the answers fill change, and only to what the bytes say;
//   - the threshold is only ever set to 7, after the first chunk and after a readout.
// Reads past a chunk's end are caught by AddressSanitizer and by Qt's bounds assertions.
//
// Input: byte 0 chooses the motor selection text, the starting threshold and how full the
// log already is; then chunks, each a two-byte header (bits 0-10 length mod 1025, bit 14 a
// click into the log first, bit 15 an event other than received data) and its bytes.

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "fuzzcheck.h"
#include "receive/receive.h"
#include "receive/receivelog.h"

namespace {

constexpr quint32 kUntouched = 0x00123456;  // a colour no rule sets

const QString Reverse = QStringLiteral("反向");
const QString Forward = QStringLiteral("正向");

struct Selection {
    const char* text;
    int motor;  // what the text selects: 1, 2 or none (0)
};
constexpr Selection kSelections[] = {
    {"1", 1}, {"2", 2}, {"3", 0}, {"", 0}, {"abc", 0}, {" 2 ", 2}, {"1.0", 1}, {"02", 2},
};

class FakeControls : public Controls {
public:
    std::map<QString, QString> texts;
    std::map<QString, quint32> colours;

    QString text(const QString& name) const override {
        const auto it = texts.find(name);
        CHECK(it != texts.end(), "read of unknown control %s", qPrintable(name));
        return it->second;
    }
    void setText(const QString& name, const QString& text) override {
        CHECK(texts.count(name) != 0, "text of unknown control %s", qPrintable(name));
        CHECK(name != QLatin1String("Text16") || text.isEmpty(),
              "the log was replaced instead of appended to");
        texts[name] = text;
    }
    void appendText(const QString& name, const QString& added, qsizetype capacity) override {
        CHECK(name == QLatin1String("Text16"), "append to %s", qPrintable(name));
        CHECK(capacity == Receive::kLogCapacity, "log capacity %lld", qint64(capacity));
        Receive::AppendBounded(texts[name], added, capacity);
    }
    void setBackColor(const QString& name, quint32 bgr) override {
        CHECK(colours.count(name) != 0, "colour of control %s", qPrintable(name));
        colours[name] = bgr;
    }
    QString listEntry(const QString& name, int index) const override {
        CHECK(name == QLatin1String("Combo5"), "list entry of %s", qPrintable(name));
        return index == 0 ? Reverse : index == 1 ? Forward : QString();
    }
};

class FakeComm : public CommControl {
public:
    QByteArray waiting;
    int event = kComEvReceive;
    int threshold = 7;
    int inputCalls = 0;

    LinkOutcome Output(const QByteArray&) override {
        CHECK(false, "the receive side wrote to the port");
        return {};
    }
    QByteArray Input() override {
        ++inputCalls;
        QByteArray bytes;
        bytes.swap(waiting);
        return bytes;
    }
    int CommEvent() const override { return event; }
    void SetRThreshold(int count) override {
        CHECK(count == Wire::kAnswerSize, "threshold set to %d", count);
        threshold = count;
    }
    int RThreshold() const override { return threshold; }
};

QString hexEntry(quint8 byte) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%X ", unsigned(byte));
    return QString::fromLatin1(buf);
}

// The newest whole entries of `log` that fit into the capacity.
void boundLog(QString& log) {
    if (log.size() <= Receive::kLogCapacity) {
        return;
    }
    qsizetype cut = log.size() - Receive::kLogCapacity;
    // Entries end in a blank: the cut must fall just after one.
    while (cut < log.size() && log[cut - 1] != u' ') {
        ++cut;
    }
    log.remove(0, cut);
}

// What one record field shows for the bytes of the answer, or nothing when they lie
// beyond the chunk. `alternative` is a second text allowed where the decoding leaves the
// choice open (16-bit values of 32768 and more may show signed).
struct Expected {
    std::optional<QString> text;
    std::optional<QString> alternative;
};

QString decimal(long long value) {
    return QString::fromStdString(std::to_string(value));
}

struct Chunk {
    const QByteArray& bytes;
    bool has(int position) const { return position < bytes.size(); }
    int at(int position) const { return quint8(bytes[position]); }
    bool header() const { return has(1) && at(0) == 0xFF && at(1) == 0xEF; }
};

std::map<QString, Expected> recordFields(const Chunk& c, int record) {
    std::map<QString, Expected> fields;
    const auto word = [&](const QString& name, int offset) {
        if (c.has(record + offset + 1)) {
            const int value = c.at(record + offset) | c.at(record + offset + 1) << 8;
            fields[name] = {decimal(value),
                            value >= 0x8000 ? decimal(value - 0x10000) : decimal(value)};
        } else {
            fields[name] = {};
        }
    };
    const auto byte = [&](const QString& name, int offset) {
        fields[name] =
            c.has(record + offset) ? Expected{decimal(c.at(record + offset)), {}} : Expected{};
    };
    word(QStringLiteral("Text3"), 0);
    fields[QStringLiteral("Text1")] =
        c.has(record + 2) ? Expected{hundredths(c.at(record + 2)), {}} : Expected{};
    fields[QStringLiteral("Text6")] =
        c.has(record + 9)
            ? Expected{decimal(c.at(record + 7) | c.at(record + 8) << 8 | c.at(record + 9) << 16),
                       {}}
            : Expected{};
    fields[QStringLiteral("Combo5")] =
        c.has(record + 11) ? Expected{c.at(record + 11) == 0 ? Reverse : Forward, {}} : Expected{};
    word(QStringLiteral("Text10"), 12);
    word(QStringLiteral("Text11"), 14);
    word(QStringLiteral("Text7"), 16);
    byte(QStringLiteral("Text13"), 20);
    byte(QStringLiteral("Text14"), 21);
    byte(QStringLiteral("Text12"), 22);
    byte(QStringLiteral("Text15"), 23);
    return fields;
}

bool matches(const QString& value, const Expected& e) {
    return (e.text && value == *e.text) || (e.alternative && value == *e.alternative);
}

// The effect of a pair of input indicators for the state byte.
void expectInputs(int state, quint32& first, quint32& second) {
    switch (state) {
        case 0x00:
            first = second = IndicatorWhite;
            break;
        case 0x0F:
            first = IndicatorRed;
            break;
        case 0xF0:
            second = IndicatorRed;
            break;
        case 0xFF:
            first = second = IndicatorRed;
            break;
        default:
            break;
    }
}

// Checks the controls after one received chunk (as the rules see it) against before.
// Chunks of 7 bytes and more are fully determined by the answer formats, a readout only
// from its full 67 bytes; shorter ones may be recognised as far as their bytes reach, or
// not at all.
void checkRules(const Chunk& c, int motor, const FakeControls& before, const FakeControls& after,
                int thresholdBefore, int thresholdAfter) {
    const bool full = c.has(6);
    const auto colour = [&](const char* name, quint32 expected, bool determined) {
        const quint32 was = before.colours.at(QString::fromLatin1(name));
        const quint32 now = after.colours.at(QString::fromLatin1(name));
        CHECK(now == expected || (!determined && now == was),
              "%s is %06X, expected %06X (was %06X)", name, now, expected, was);
    };
    const bool code3 = c.header() && c.has(4) && c.at(4) == 0x03;
    const bool code0E = c.header() && c.has(4) && c.at(4) == 0x0E;
    colour("Command8", code3 ? IndicatorGreen : before.colours.at(QStringLiteral("Command8")),
           full);
    colour("Command34", code0E ? IndicatorGreen : before.colours.at(QStringLiteral("Command34")),
           full);

    quint32 s1 = before.colours.at(QStringLiteral("Shape1"));
    quint32 s2 = before.colours.at(QStringLiteral("Shape2"));
    quint32 s3 = before.colours.at(QStringLiteral("Shape3"));
    quint32 s4 = before.colours.at(QStringLiteral("Shape4"));
    if (full && c.header() && c.at(4) == 0x0C && c.at(5) == 0x08) {
        expectInputs(c.at(6), s1, s2);
    }
    if (full && c.header() && c.at(4) == 0x0C && c.at(5) == 0x09) {
        expectInputs(c.at(6), s4, s3);
    }
    colour("Shape1", s1, true);
    colour("Shape2", s2, true);
    colour("Shape3", s3, true);
    colour("Shape4", s4, true);

    const bool readout = c.header() && c.has(4) && c.at(4) == 0x0F && motor != 0;
    const bool wholeReadout = readout && c.has(Wire::kReadoutSize - 1);
    std::map<QString, Expected> record;
    if (readout) {
        record = recordFields(c, motor == 1 ? 7 : 37);
    }
    for (const auto& [name, was] : before.texts) {
        const QString& now = after.texts.at(name);
        if (name == QLatin1String("Text16") || name == QLatin1String("Text9")) {
            continue;
        }
        const auto it = record.find(name);
        if (it == record.end()) {
            CHECK(now == was, "%s changed from '%s' to '%s'", qPrintable(name), qPrintable(was),
                  qPrintable(now));
        } else if (wholeReadout) {
            CHECK(matches(now, it->second), "%s shows '%s', expected '%s'", qPrintable(name),
                  qPrintable(now), qPrintable(it->second.text.value_or(QString())));
        } else {
            CHECK(now == was || matches(now, it->second), "%s shows '%s' from a short readout",
                  qPrintable(name), qPrintable(now));
        }
    }

    const QString& idWas = before.texts.at(QStringLiteral("Text9"));
    const QString& idNow = after.texts.at(QStringLiteral("Text9"));
    const bool idAnswer = c.header() && c.has(3) && c.at(2) == 0xBE;
    const std::optional<QString> idFromRecord = readout && motor == 1 && c.has(31)
                                                    ? std::optional<QString>(decimal(c.at(31)))
                                                    : std::nullopt;
    if (idAnswer && full) {
        CHECK(idNow == decimal(c.at(3)), "Text9 shows '%s' after an ID answer", qPrintable(idNow));
    } else if (wholeReadout && motor == 1) {
        CHECK(idNow == *idFromRecord, "Text9 shows '%s' after a readout", qPrintable(idNow));
    } else {
        CHECK(idNow == idWas || (idAnswer && idNow == decimal(c.at(3))) ||
                  (idFromRecord && idNow == *idFromRecord),
              "Text9 changed to '%s'", qPrintable(idNow));
    }

    if (wholeReadout) {
        CHECK(thresholdAfter == Wire::kAnswerSize, "threshold %d after a readout", thresholdAfter);
    } else if (!readout) {
        CHECK(thresholdAfter == thresholdBefore, "threshold %d -> %d without a readout",
              thresholdBefore, thresholdAfter);
    }
}

FakeControls initialControls(const char* selection, size_t logFill) {
    FakeControls controls;
    const std::pair<const char*, const char*> texts[] = {
        {"Text1", "1.8"}, {"Text2", "1"},   {"Text3", "8"},   {"Text6", "1600"}, {"Text7", "200"},
        {"Text9", "1"},   {"Text10", "50"}, {"Text11", "20"}, {"Text12", "0"},   {"Text13", "0"},
        {"Text14", "1"},  {"Text15", "0"},  {"Text16", ""},
    };
    for (const auto& [name, text] : texts) {
        controls.texts[QString::fromLatin1(name)] = QString::fromLatin1(text);
    }
    controls.texts[QStringLiteral("Text17")] = QString::fromLatin1(selection);
    controls.texts[QStringLiteral("Combo5")] = Forward;
    for (const char* name : {"Command8", "Command34", "Shape1", "Shape2", "Shape3", "Shape4"}) {
        controls.colours[QString::fromLatin1(name)] = kUntouched;
    }
    controls.texts[QStringLiteral("Text16")] =
        QStringLiteral("AB ").repeated(qsizetype(logFill / 3));
    return controls;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const quint8 setup = data[0];
    const Selection selection = kSelections[setup & 7];
    const size_t fills[] = {0, size_t(Receive::kLogCapacity) - 1,
                            size_t(Receive::kLogCapacity) - 300, size_t(Receive::kLogCapacity)};
    FakeControls controls = initialControls(selection.text, fills[(setup >> 4) & 3]);
    FakeComm comm;
    comm.threshold = setup & 8 ? Wire::kReadoutSize : Wire::kAnswerSize;
    QString log = controls.texts[QStringLiteral("Text16")];
    bool firstPending = true;
    Receive::Reset();

    size_t pos = 1;
    while (pos + 2 <= size) {
        const unsigned head = unsigned(data[pos]) | unsigned(data[pos + 1]) << 8;
        pos += 2;
        const size_t length = std::min<size_t>((head & 0x7FF) % 1025, size - pos);
        const QByteArray bytes(reinterpret_cast<const char*>(data + pos), qsizetype(length));
        pos += length;

        if (head & 0x4000) {
            Receive::ClearLog(controls);
            log.clear();
            CHECK(controls.texts[QStringLiteral("Text16")].isEmpty(),
                  "the log is not empty after a click");
        }

        const FakeControls before = controls;
        const int thresholdBefore = comm.threshold;
        comm.waiting = bytes;
        comm.event = head & 0x8000 ? 1 : CommControl::kComEvReceive;
        comm.inputCalls = 0;
        Receive::OnComm(comm, controls);

        if (comm.event != CommControl::kComEvReceive || bytes.isEmpty()) {
            CHECK(comm.event == CommControl::kComEvReceive || comm.inputCalls == 0,
                  "Input read on another event");
            CHECK(controls.texts == before.texts && controls.colours == before.colours,
                  "an event without bytes changed the window");
            CHECK(comm.threshold == thresholdBefore, "an event without bytes set the threshold");
            continue;
        }
        CHECK(comm.inputCalls == 1, "Input read %d times in one event", comm.inputCalls);

        QByteArray seen = bytes;
        const bool first = firstPending;
        if (firstPending) {
            firstPending = false;
            if (seen.size() >= 2 && quint8(seen[0]) == 0xFF && quint8(seen[1]) == 0xFF) {
                seen.remove(0, 1);
            }
            CHECK(comm.threshold == Wire::kAnswerSize, "threshold %d after the first chunk",
                  comm.threshold);
        }
        for (const char byte : seen) {
            log += hexEntry(quint8(byte));
        }
        boundLog(log);
        const QString& shown = controls.texts[QStringLiteral("Text16")];
        CHECK(shown == log, "log of %lld characters, expected %lld", qint64(shown.size()),
              qint64(log.size()));

        checkRules(Chunk{seen}, selection.motor, before, controls,
                   first ? Wire::kAnswerSize : thresholdBefore, comm.threshold);
    }
    return 0;
}
