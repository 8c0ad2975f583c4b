#include "receive/receive.h"

#include "protocol/convert.h"
#include "protocol/fields.h"
#include "protocol/wire.h"
#include "receive/receivelog.h"

namespace Receive {

qint16 flag_j = 0;

namespace {

using Wire::Code;
using Wire::IoFunction;
namespace AnswerPos = Wire::AnswerPos;
namespace RecordPos = Wire::RecordPos;

// The last record offset read: the device ID for motor 1, the mode-5 type for motor 2.
constexpr int kMotor1LastOffset = RecordPos::kDeviceId;
constexpr int kMotor2LastOffset = RecordPos::kMode5Type;

quint8 byteAt(const QByteArray& chunk, int position) {
    return quint8(chunk[position]);
}

// The header test together with the length check: a rule matches only if every position
// it reads lies inside the chunk.
bool isAnswer(const QByteArray& chunk, int lastPosition) {
    return chunk.size() > lastPosition && byteAt(chunk, 0) == Wire::kAnswerHeader0 &&
           byteAt(chunk, 1) == Wire::kAnswerHeader1;
}

bool answersCode(const QByteArray& chunk, Code code) {
    return isAnswer(chunk, AnswerPos::kCode) && byteAt(chunk, AnswerPos::kCode) == Wire::byte(code);
}

void showInputStates(quint8 state, const QString& first, const QString& second,
                     Controls& controls) {
    switch (Wire::InputState(state)) {
        case Wire::InputState::None:
            controls.setBackColor(first, IndicatorWhite);
            controls.setBackColor(second, IndicatorWhite);
            break;
        case Wire::InputState::First:
            controls.setBackColor(first, IndicatorRed);
            break;
        case Wire::InputState::Second:
            controls.setBackColor(second, IndicatorRed);
            break;
        case Wire::InputState::Both:
            controls.setBackColor(first, IndicatorRed);
            controls.setBackColor(second, IndicatorRed);
            break;
        default:
            break;
    }
}

void inputStateRule(const QByteArray& chunk, IoFunction function, const QString& first,
                    const QString& second, Controls& controls) {
    if (isAnswer(chunk, AnswerPos::kInputState) &&
        byteAt(chunk, AnswerPos::kCode) == Wire::byte(Code::HomingOrIo) &&
        byteAt(chunk, AnswerPos::kIoFunction) == Wire::byte(function)) {
        showInputStates(byteAt(chunk, AnswerPos::kInputState), first, second, controls);
    }
}

void fillRecord(const QByteArray& chunk, int record, bool withDeviceId, Controls& controls) {
    const auto at = [&](int offset) { return byteAt(chunk, record + offset); };
    const auto word = [&](int offset) { return qint64(at(offset)) | qint64(at(offset + 1)) << 8; };
    const auto decimal = [](qint64 value) { return Module1::FormatDecimal(value); };

    controls.setText("Text3", decimal(word(RecordPos::kMicrosteps)));
    controls.setText("Text1", Module1::FormatReal(at(RecordPos::kStepAngle100) / 100.0));
    controls.setText(
        "Text6", decimal(word(RecordPos::kDistance) | qint64(at(RecordPos::kDistance + 2)) << 16));
    controls.setText("Combo5",
                     controls.listEntry("Combo5", at(RecordPos::kDirection) == 0 ? 0 : 1));
    controls.setText("Text10", decimal(word(RecordPos::kStartFreq)));
    controls.setText("Text11", decimal(word(RecordPos::kAccFreq)));
    controls.setText("Text7", decimal(word(RecordPos::kSpeed)));
    controls.setText("Text13", decimal(at(RecordPos::kRunMode)));
    controls.setText("Text14", decimal(at(RecordPos::kStopMode)));
    controls.setText("Text12", decimal(at(RecordPos::kHoming)));
    controls.setText("Text15", decimal(at(RecordPos::kMode5Type)));
    if (withDeviceId) {
        controls.setText("Text9", decimal(at(RecordPos::kDeviceId)));
    }
}

// The motor selection is read when the answer arrives. A selection that is neither 1
// nor 2, not a number included, or an answer that ends inside the chosen record, fills
// nothing and leaves the threshold where it is.
void readoutRule(const QByteArray& chunk, CommControl& comm, Controls& controls) {
    if (!answersCode(chunk, Code::ReadData)) {
        return;
    }
    const std::optional<qint16> channel = Module1::MotorChannelField(controls.text("Text17"));
    if (!channel) {
        return;
    }
    const bool motor1 = *channel == Wire::kChannelMotor1;
    const int record = motor1 ? Wire::kMotor1Record : Wire::kMotor2Record;
    if (chunk.size() <= record + (motor1 ? kMotor1LastOffset : kMotor2LastOffset)) {
        return;
    }
    fillRecord(chunk, record, motor1, controls);
    comm.SetRThreshold(Wire::kAnswerSize);
}

}  // namespace

void ApplyRules(const QByteArray& chunk, CommControl& comm, Controls& controls) {
    if (answersCode(chunk, Code::Distance)) {
        controls.setBackColor("Command8", IndicatorGreen);
    }
    if (answersCode(chunk, Code::Save)) {
        controls.setBackColor("Command34", IndicatorGreen);
    }
    readoutRule(chunk, comm, controls);
    inputStateRule(chunk, IoFunction::ReadIn3In4, "Shape1", "Shape2", controls);
    inputStateRule(chunk, IoFunction::ReadIn1In2, "Shape4", "Shape3", controls);
    if (isAnswer(chunk, AnswerPos::kDeviceId) &&
        byteAt(chunk, AnswerPos::kIdMarker) == Wire::byte(Wire::IdMarker::Read)) {
        controls.setText("Text9", Module1::FormatDecimal(byteAt(chunk, AnswerPos::kDeviceId)));
    }
}

void OnComm(CommControl& comm, Controls& controls) {
    if (comm.CommEvent() != CommControl::kComEvReceive) {
        return;
    }
    QByteArray chunk = comm.Input();
    if (chunk.isEmpty()) {
        return;
    }
    if (flag_j == 0) {
        flag_j = 1;
        // The very first chunk of a run may carry a doubled 0xFF in front of the header.
        if (chunk.size() >= 2 && quint8(chunk[0]) == Wire::kAnswerHeader0 &&
            quint8(chunk[1]) == Wire::kAnswerHeader0) {
            chunk.remove(0, 1);
        }
        comm.SetRThreshold(Wire::kAnswerSize);
    }
    controls.appendText("Text16", HexEntries(chunk.constData(), chunk.size()), kLogCapacity);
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
