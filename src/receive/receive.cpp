// SPDX-License-Identifier: MIT
#include "receive/receive.h"

#include "protocol/catalogue.h"
#include "protocol/convert.h"
#include "protocol/fields.h"
#include "protocol/params.h"
#include "protocol/wire.h"

namespace Receive {

namespace {

using Wire::InputState;
using Wire::Param;

// Every answer of a pair paints both of its indicators, the active red and the inactive white:
// an input the answer reports inactive never stays red from an earlier answer, so the
// indicators say what the board's latest answer says. A state that is none of the four changes
// nothing.
void showInputStates(quint8 state, Control first, Control second, Controls& controls) {
    const auto paint = [&](bool firstActive, bool secondActive) {
        controls.setBackColor(first, firstActive ? IndicatorRed : IndicatorWhite);
        controls.setBackColor(second, secondActive ? IndicatorRed : IndicatorWhite);
    };
    switch (InputState(state)) {
        case InputState::None:
            return paint(false, false);
        case InputState::First:
            return paint(true, false);
        case InputState::Second:
            return paint(false, true);
        case InputState::Both:
            return paint(true, true);
    }
}

// Each value of the record into its field: the step angle in degrees, the direction as the
// list's entry.
void fillRecord(const Wire::MotorRecord& record, bool withDeviceId, Controls& controls) {
    for (const Wire::ParamInfo& info : Wire::kParams) {
        if (info.recordWidth == 0) {
            continue;
        }
        const quint32 value = record.value(info.param);
        if (info.param == Param::Direction) {
            controls.setText(*info.field, controls.listEntry(*info.field, value == 0 ? 0 : 1));
        } else if (info.scale != 1) {
            controls.setText(*info.field, Module1::FormatReal(value / info.scale));
        } else {
            controls.setText(*info.field, Module1::FormatDecimal(value));
        }
    }
    if (withDeviceId) {
        controls.setText(Control::Text9, Module1::FormatDecimal(record.deviceId));
    }
}

// The motor selection is read when the readout arrives. A selection that is neither 1 nor
// 2, not a number included, or a readout that ends inside the chosen record, fills nothing.
void readoutRule(const QByteArray& answer, bool withDeviceId, Controls& controls) {
    const std::optional<qint16> channel =
        Module1::MotorChannelField(controls.text(Control::Text17));
    if (!channel) {
        return;
    }
    const int motor = *channel == Wire::kChannelMotor1 ? 1 : 2;
    if (const std::optional<Wire::MotorRecord> record = Wire::motorRecord(answer, motor)) {
        fillRecord(*record, withDeviceId && motor == 1, controls);
    }
}

}  // namespace

void ApplyRules(const QByteArray& answer, Controls& controls, bool doubtful) {
    const unsigned kinds = Wire::answerKinds(answer);
    if (kinds & Wire::kDistanceAck) {
        controls.setBackColor(Control::Command8, IndicatorGreen);
    }
    if (kinds & Wire::kSaveAck) {
        controls.setBackColor(Control::Command34, IndicatorGreen);
    }
    if (kinds & Wire::kReadout) {
        readoutRule(answer, !doubtful, controls);
    }
    if (kinds & Wire::kIn3In4) {
        showInputStates(quint8(answer[Wire::AnswerPos::kInputState]), Control::Shape1,
                        Control::Shape2, controls);
    }
    if (kinds & Wire::kIn1In2) {
        showInputStates(quint8(answer[Wire::AnswerPos::kInputState]), Control::Shape4,
                        Control::Shape3, controls);
    }
    if ((kinds & Wire::kDeviceId) && !doubtful) {
        controls.setText(Control::Text9,
                         Module1::FormatDecimal(quint8(answer[Wire::AnswerPos::kDeviceId])));
    }
}

QString DoubtfulReadoutText() {
    return QStringLiteral(
        "读出的参数可疑：第 7、8 字节又是应答头 FF EF，也可能是一个 7 字节的应答接着参数块");
}

void ClearLog(Controls& controls) {
    controls.setText(Control::Text16, QString());
}

}  // namespace Receive
