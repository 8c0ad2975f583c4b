// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>
#include <QString>
#include <vector>

#include "protocol/catalogue.h"

// Frames and answers in words, for the operator: the status bar, the traffic record and the
// command-line tool show them from here.
namespace Wire {

// Bytes as two upper-case hexadecimal digits each, one blank between: "FF EF 01 03".
QString hexBytes(QByteArrayView bytes);

// What a frame asks, e.g. "运行距离设定：设备 1，电机1，1600 脉冲".
QString describeFrame(QByteArrayView frame);

// What an answer says, e.g. "确认：数据保存", "IN1 有效，IN2 无效", "设备ID：5", or the readout
// summarised per motor. An answer of no kind the protocol defines is named by the request it
// answers when there is one (`answering`, the request's name: "应答：运行"), else as
// unrecognised.
QString describeAnswer(QByteArrayView answer, const QString& answering = {});
// The same, with the frame of the request it answers (empty when none): what the traffic
// record and the status bar say of an answer.
QString describeAnswerTo(QByteArrayView answer, QByteArrayView request);

// A parameter's word as the operator reads it, e.g. "细分数"; empty for one without a word of
// its own (the input/output function, which names its frame).
QString paramWord(Param param);

// One field of a frame or an answer: the bytes it spans and what they say.
struct Field {
    int first = 0;
    int count = 0;
    QString words;
};
// Every byte of a command frame, field by field: the header, the address or the ID marker, the
// channel, the code with the command's name, each value with its word and unit, the bytes the
// command leaves unused, and the checksum with checksumVerdict's words.
std::vector<Field> frameFields(QByteArrayView frame);
// Every byte of an answer, field by field, as the host reads it: the header, the code and the
// command it answers, the device ID, the input states, each value of the readout's records;
// the bytes the host does not read are named so. Answers carry no checksum.
std::vector<Field> answerFields(QByteArrayView answer);
// Whether byte 9 of a frame is the sum of bytes 0 to 8: "正确", or "错误，应为 6A".
QString checksumVerdict(QByteArrayView frame);

// One motor's record in words: "细分数 8，步进角 1.8，运行距离 1600，正向，启动频率 50，…".
QString describeRecord(const MotorRecord& record);

}  // namespace Wire
