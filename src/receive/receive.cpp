#include "receive/receive.h"

#include "protocol/convert.h"
#include "receive/receivelog.h"

namespace Receive {

qint16 flag_j = 0;

namespace {

constexpr quint8 AnswerHeader0 = 0xFF;
constexpr quint8 AnswerHeader1 = 0xEF;
constexpr quint8 CodeDistance = 0x03;
constexpr quint8 CodeIo = 0x0C;
constexpr quint8 CodeSave = 0x0E;
constexpr quint8 CodeReadData = 0x0F;
constexpr quint8 IoReadIn3In4 = 0x08;
constexpr quint8 IoReadIn1In2 = 0x09;
constexpr quint8 ReadIdMarker = 0xBE;

constexpr int Motor1Record = 7;
constexpr int Motor2Record = 37;
// The last record offset read: the device ID for motor 1, the mode-5 type for motor 2.
constexpr int Motor1LastOffset = 24;
constexpr int Motor2LastOffset = 23;

quint8 byteAt(const QByteArray& chunk, int position) {
    return quint8(chunk[position]);
}

// The header test together with the length check: a rule matches only if every position
// it reads lies inside the chunk.
bool isAnswer(const QByteArray& chunk, int lastPosition) {
    return chunk.size() > lastPosition && byteAt(chunk, 0) == AnswerHeader0 &&
           byteAt(chunk, 1) == AnswerHeader1;
}

bool answersCode(const QByteArray& chunk, quint8 code) {
    return isAnswer(chunk, 4) && byteAt(chunk, 4) == code;
}

void showInputStates(quint8 state, const QString& first, const QString& second,
                     Controls& controls) {
    switch (state) {
        case 0x00:
            controls.setBackColor(first, IndicatorWhite);
            controls.setBackColor(second, IndicatorWhite);
            break;
        case 0x0F:
            controls.setBackColor(first, IndicatorRed);
            break;
        case 0xF0:
            controls.setBackColor(second, IndicatorRed);
            break;
        case 0xFF:
            controls.setBackColor(first, IndicatorRed);
            controls.setBackColor(second, IndicatorRed);
            break;
        default:
            break;
    }
}

void inputStateRule(const QByteArray& chunk, quint8 function, const QString& first,
                    const QString& second, Controls& controls) {
    if (isAnswer(chunk, 6) && byteAt(chunk, 4) == CodeIo && byteAt(chunk, 5) == function) {
        showInputStates(byteAt(chunk, 6), first, second, controls);
    }
}

void fillRecord(const QByteArray& chunk, int record, bool withDeviceId, Controls& controls) {
    const auto at = [&](int offset) { return byteAt(chunk, record + offset); };
    const auto word = [&](int offset) { return qint64(at(offset)) | qint64(at(offset + 1)) << 8; };
    const auto decimal = [](qint64 value) { return Module1::FormatDecimal(value); };

    controls.setText("Text3", decimal(word(0)));
    controls.setText("Text1", Module1::FormatReal(at(2) / 100.0));
    controls.setText("Text6", decimal(word(7) | qint64(at(9)) << 16));
    controls.setText("Combo5", controls.listEntry("Combo5", at(11) == 0 ? 0 : 1));
    controls.setText("Text10", decimal(word(12)));
    controls.setText("Text11", decimal(word(14)));
    controls.setText("Text7", decimal(word(16)));
    controls.setText("Text13", decimal(at(20)));
    controls.setText("Text14", decimal(at(21)));
    controls.setText("Text12", decimal(at(22)));
    controls.setText("Text15", decimal(at(23)));
    if (withDeviceId) {
        controls.setText("Text9", decimal(at(24)));
    }
}

// The motor selection is read when the answer arrives. A selection that is neither 1
// nor 2, not a number included, or an answer that ends inside the chosen record, fills
// nothing and leaves the threshold where it is.
void readoutRule(const QByteArray& chunk, CommControl& comm, Controls& controls) {
    if (!answersCode(chunk, CodeReadData)) {
        return;
    }
    const std::optional<double> selection = Module1::ParseStrict(controls.text("Text17"));
    int record = 0;
    int lastOffset = 0;
    if (selection == 1.0) {
        record = Motor1Record;
        lastOffset = Motor1LastOffset;
    } else if (selection == 2.0) {
        record = Motor2Record;
        lastOffset = Motor2LastOffset;
    } else {
        return;
    }
    if (chunk.size() <= record + lastOffset) {
        return;
    }
    fillRecord(chunk, record, record == Motor1Record, controls);
    comm.SetRThreshold(ShortAnswerLength);
}

}  // namespace

void ApplyRules(const QByteArray& chunk, CommControl& comm, Controls& controls) {
    if (answersCode(chunk, CodeDistance)) {
        controls.setBackColor("Command8", IndicatorGreen);
    }
    if (answersCode(chunk, CodeSave)) {
        controls.setBackColor("Command34", IndicatorGreen);
    }
    readoutRule(chunk, comm, controls);
    inputStateRule(chunk, IoReadIn3In4, "Shape1", "Shape2", controls);
    inputStateRule(chunk, IoReadIn1In2, "Shape4", "Shape3", controls);
    if (isAnswer(chunk, 3) && byteAt(chunk, 2) == ReadIdMarker) {
        controls.setText("Text9", Module1::FormatDecimal(byteAt(chunk, 3)));
    }
}

void OnComm(CommControl& comm, Controls& controls) {
    if (comm.CommEvent() != CommControl::comEvReceive) {
        return;
    }
    QByteArray chunk = comm.Input();
    if (chunk.isEmpty()) {
        return;
    }
    if (flag_j == 0) {
        flag_j = 1;
        // The very first chunk of a run may carry a doubled 0xFF in front of the header.
        if (chunk.size() >= 2 && quint8(chunk[0]) == 0xFF && quint8(chunk[1]) == 0xFF) {
            chunk.remove(0, 1);
        }
        comm.SetRThreshold(ShortAnswerLength);
    }
    controls.appendText("Text16", HexEntries(chunk.constData(), chunk.size()), LogCapacity);
    if (chunk.size() < 2) {
        return;
    }
    ApplyRules(chunk, comm, controls);
}

void ClearLog(Controls& controls) {
    controls.setText("Text16", QString());
}

void Reset() {
    flag_j = 0;
}

}  // namespace Receive
