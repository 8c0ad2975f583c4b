// SPDX-License-Identifier: MIT
// Feeds arbitrary sequences of chunks through the receiver, against a stand-in for the
// window's controls and the serial control, and checks each event against a model written
// from the answer formats, not from the receiver:
//   - the log grows by exactly the hex entries of the chunk (the first chunk without a
//     doubled leading 0xFF), and holds the newest whole entries that fit;
//   - the answers handed on are exactly those that a scan of the whole stream so far finds
//     (a header FF EF, 7 bytes or 67 when byte 4 is 0x0F, an answer cut short where another
//     header stands inside its first seven bytes; a readout whose bytes 7 and 8 are a header
//     with code 0x0F at byte 11 waits for seven bytes more and is then a 7-byte answer and
//     the readout begun at byte 7, doubtful if those seven bytes begin with a header), in
//     order;
//   - a doubtful readout leaves the device ID field alone;
//   - only the fields those answers fill change, and only to what their bytes say;
//   - the threshold is the number of bytes the answer begun still needs.
// Reads past an answer's end are caught by AddressSanitizer and by Qt's bounds assertions.
//
// Input: byte 0 chooses the motor selection text and how full the log already is; then
// chunks, each a two-byte header (bits 0-10 length mod 1025, bit 14 a click into the log
// first, bit 15 an event other than received data) and its bytes.

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "fakecontrols.h"
#include "fuzzcheck.h"
#include "receive/receive.h"
#include "receive/receivelog.h"
#include "receive/receiver.h"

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

// The tests' stand-in for the window, held to what the receive side may do: it reads and
// writes only the controls it was given, appends only to the log, and replaces the log's text
// only to empty it.
class CheckedControls : public FakeControls {
public:
    QString text(Control name) const override {
        CHECK(texts.contains(name), "read of unknown control %s", controlName(name).data());
        return FakeControls::text(name);
    }
    void setText(Control name, const QString& text) override {
        CHECK(texts.contains(name), "text of unknown control %s", controlName(name).data());
        CHECK(name != Control::Text16 || text.isEmpty(),
              "the log was replaced instead of appended to");
        FakeControls::setText(name, text);
    }
    void appendText(Control name, const QString& added, qsizetype capacity) override {
        CHECK(name == Control::Text16, "append to %s", controlName(name).data());
        CHECK(capacity == Receive::kLogCapacity, "log capacity %lld", qint64(capacity));
        FakeControls::appendText(name, added, capacity);
    }
    void setBackColor(Control name, quint32 bgr) override {
        CHECK(colours.contains(name), "colour of control %s", controlName(name).data());
        FakeControls::setBackColor(name, bgr);
    }
    QString listEntry(Control name, int index) const override {
        CHECK(name == Control::Combo5, "list entry of %s", controlName(name).data());
        return FakeControls::listEntry(name, index);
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
        CHECK(count >= 1 && count <= Wire::kReadoutSize, "threshold set to %d", count);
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

QString decimal(long long value) {
    return QString::fromStdString(std::to_string(value));
}

int at(const QByteArray& bytes, qsizetype position) {
    return quint8(bytes[position]);
}

// The stream so far, scanned from its start: the complete answers in it, and how many bytes
// the answer begun at its end still needs (7 with none begun).
struct Found {
    QByteArray bytes;
    bool doubtful = false;
};

struct Scan {
    std::vector<Found> answers;
    int needed = Wire::kAnswerSize;
};

Scan scan(const QByteArray& s) {
    Scan result;
    const qsizetype n = s.size();
    qsizetype i = 0;
    bool doubtNext = false;
    while (i < n) {
        if (at(s, i) != 0xFF) {
            ++i;
            continue;
        }
        if (i + 1 == n) {
            result.needed = Wire::kAnswerSize - 1;
            break;
        }
        if (at(s, i + 1) != 0xEF) {
            ++i;
            continue;
        }
        // A header inside the first seven bytes cuts the answer short.
        qsizetype cut = -1;
        for (qsizetype j = i + 2; j + 1 <= i + 6 && j + 1 < n; ++j) {
            if (at(s, j) == 0xFF && at(s, j + 1) == 0xEF) {
                cut = j;
                break;
            }
        }
        if (cut >= 0) {
            i = cut;
            doubtNext = false;
            continue;
        }
        const qsizetype length = i + 4 < n && at(s, i + 4) == 0x0F ? 67 : 7;
        if (i + length > n) {
            result.needed = int(length - (n - i));
            break;
        }
        if (length == 67 && at(s, i + 7) == 0xFF && at(s, i + 8) == 0xEF && at(s, i + 11) == 0x0F) {
            if (i + 74 > n) {
                result.needed = int(74 - (n - i));
                break;
            }
            result.answers.push_back({s.mid(i, 7), false});
            doubtNext = at(s, i + 67) == 0xFF && at(s, i + 68) == 0xEF;
            i += 7;
            continue;
        }
        result.answers.push_back({s.mid(i, length), length == 67 && doubtNext});
        doubtNext = false;
        i += length;
    }
    return result;
}

// The effect of a pair of input indicators for the state byte: both are painted, the active
// red and the inactive white; a state that is none of the four changes nothing.
void expectInputs(int state, quint32& first, quint32& second) {
    if (state == 0x00 || state == 0x0F || state == 0xF0 || state == 0xFF) {
        first = state & 0x0F ? IndicatorRed : IndicatorWhite;
        second = state & 0xF0 ? IndicatorRed : IndicatorWhite;
    }
}

// What one complete answer does to the window, written from the answer formats. A 7-byte answer
// with the readout's code (before a readout) fills nothing.
void applyModel(const QByteArray& a, bool doubtful, int motor, FakeControls& model) {
    const auto code = at(a, 4);
    if (code == 0x03) {
        model.colours[Control::Command8] = IndicatorGreen;
    }
    if (code == 0x0E) {
        model.colours[Control::Command34] = IndicatorGreen;
    }
    if (code == 0x0F && motor != 0 && a.size() == 67) {
        const int r = motor == 1 ? 7 : 37;
        const auto word = [&](int offset) {
            return at(a, r + offset) | at(a, r + offset + 1) << 8;
        };
        model.texts[Control::Text3] = decimal(word(0));
        model.texts[Control::Text1] = hundredths(at(a, r + 2));
        model.texts[Control::Text6] = decimal(word(7) | at(a, r + 9) << 16);
        model.texts[Control::Combo5] = at(a, r + 11) == 0 ? Reverse : Forward;
        model.texts[Control::Text10] = decimal(word(12));
        model.texts[Control::Text11] = decimal(word(14));
        model.texts[Control::Text7] = decimal(word(16));
        model.texts[Control::Text13] = decimal(at(a, r + 20));
        model.texts[Control::Text14] = decimal(at(a, r + 21));
        model.texts[Control::Text12] = decimal(at(a, r + 22));
        model.texts[Control::Text15] = decimal(at(a, r + 23));
        if (motor == 1 && !doubtful) {
            model.texts[Control::Text9] = decimal(at(a, 31));
        }
    }
    if (code == 0x0C && at(a, 5) == 0x08) {
        expectInputs(at(a, 6), model.colours[Control::Shape1], model.colours[Control::Shape2]);
    }
    if (code == 0x0C && at(a, 5) == 0x09) {
        expectInputs(at(a, 6), model.colours[Control::Shape4], model.colours[Control::Shape3]);
    }
    if (at(a, 2) == 0xBE && !doubtful) {
        model.texts[Control::Text9] = decimal(at(a, 3));
    }
}

CheckedControls initialControls(const char* selection, size_t logFill) {
    CheckedControls controls;
    const std::pair<Control, const char*> texts[] = {
        {Control::Text1, "1.8"},  {Control::Text2, "1"},   {Control::Text3, "8"},
        {Control::Text6, "1600"}, {Control::Text7, "200"}, {Control::Text9, "1"},
        {Control::Text10, "50"},  {Control::Text11, "20"}, {Control::Text12, "0"},
        {Control::Text13, "0"},   {Control::Text14, "1"},  {Control::Text15, "0"},
        {Control::Text16, ""},
    };
    for (const auto& [name, text] : texts) {
        controls.texts[name] = QString::fromLatin1(text);
    }
    controls.texts[Control::Text17] = QString::fromLatin1(selection);
    controls.texts[Control::Combo5] = Forward;
    for (const Control name : {Control::Command8, Control::Command34, Control::Shape1,
                               Control::Shape2, Control::Shape3, Control::Shape4}) {
        controls.colours[name] = kUntouched;
    }
    controls.texts[Control::Text16] = QStringLiteral("AB ").repeated(qsizetype(logFill / 3));
    return controls;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The receiver's timers need an application; no event loop ever runs them here.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const quint8 setup = data[0];
    const Selection selection = kSelections[setup & 7];
    const size_t fills[] = {0, size_t(Receive::kLogCapacity) - 1,
                            size_t(Receive::kLogCapacity) - 300, size_t(Receive::kLogCapacity)};
    CheckedControls controls = initialControls(selection.text, fills[(setup >> 4) & 3]);
    FakeComm comm;
    Receive::Receiver receiver(comm, &controls);
    // With no request sent every answer is nobody's; all three signals are watched, so that
    // none is missed.
    std::vector<Found> handedOn;
    QObject::connect(&receiver, &Receive::Receiver::answerReceived,
                     [&](const QByteArray& answer, const std::optional<Receive::Request>&) {
                         handedOn.push_back({answer});
                     });
    QObject::connect(
        &receiver, &Receive::Receiver::lateAnswer,
        [&](const QByteArray& answer, const Receive::Request&) { handedOn.push_back({answer}); });
    QObject::connect(&receiver, &Receive::Receiver::strayAnswer,
                     [&](const QByteArray& answer) { handedOn.push_back({answer}); });
    QObject::connect(&receiver, &Receive::Receiver::readoutDoubtful, [&](const QByteArray& answer) {
        CHECK(!handedOn.empty() && handedOn.back().bytes == answer,
              "a doubtful readout that was not handed on");
        handedOn.back().doubtful = true;
    });
    QString log = controls.texts[Control::Text16];
    QByteArray stream;
    size_t answersSoFar = 0;
    bool firstPending = true;
    FakeControls model = controls;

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
            model.texts[Control::Text16].clear();
            CHECK(controls.texts[Control::Text16].isEmpty(), "the log is not empty after a click");
        }

        const FakeControls before = controls;
        const int thresholdBefore = comm.threshold;
        comm.waiting = bytes;
        comm.event = head & 0x8000 ? 1 : CommControl::kComEvReceive;
        comm.inputCalls = 0;
        receiver.OnComm();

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
        if (firstPending) {
            firstPending = false;
            if (seen.size() >= 2 && quint8(seen[0]) == 0xFF && quint8(seen[1]) == 0xFF) {
                seen.remove(0, 1);
            }
        }
        for (const char byte : seen) {
            log += hexEntry(quint8(byte));
        }
        boundLog(log);
        const QString& shown = controls.texts[Control::Text16];
        CHECK(shown == log, "log of %lld characters, expected %lld", qint64(shown.size()),
              qint64(log.size()));

        stream += seen;
        const Scan found = scan(stream);
        CHECK(handedOn.size() == found.answers.size(), "%zu answers handed on, the scan finds %zu",
              handedOn.size(), found.answers.size());
        for (size_t i = answersSoFar; i < found.answers.size(); ++i) {
            CHECK(handedOn[i].bytes == found.answers[i].bytes,
                  "answer %zu is %s, the scan finds %s", i,
                  handedOn[i].bytes.toHex(' ').constData(),
                  found.answers[i].bytes.toHex(' ').constData());
            CHECK(handedOn[i].doubtful == found.answers[i].doubtful,
                  "answer %zu doubtful %d, the scan finds %d", i, int(handedOn[i].doubtful),
                  int(found.answers[i].doubtful));
            applyModel(found.answers[i].bytes, found.answers[i].doubtful, selection.motor, model);
        }
        answersSoFar = found.answers.size();
        model.texts[Control::Text16] = shown;
        for (const auto& [name, text] : model.texts.asKeyValueRange()) {
            CHECK(controls.texts.value(name) == text, "%s shows '%s', expected '%s'",
                  controlName(name).data(), qPrintable(controls.texts.value(name)),
                  qPrintable(text));
        }
        for (const auto& [name, colour] : model.colours.asKeyValueRange()) {
            CHECK(controls.colours.value(name) == colour, "%s is %06X, expected %06X",
                  controlName(name).data(), controls.colours.value(name), colour);
        }
        CHECK(comm.threshold == found.needed, "threshold %d, the answer begun needs %d",
              comm.threshold, found.needed);
    }
    return 0;
}
