// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

// The board's protocol as it stands on the wire: the command frame and the answers, the
// command codes, the device-ID markers, the input/output functions, the motor channels and
// the readout's records. Every number of the protocol is written here once; the senders,
// the receive rules, the window and the command-line tool take them from here.
namespace Wire {

// --- Command frame, host to board --------------------------------------------------------
// FF AA, address, channel, code, four parameter bytes, checksum (sum of bytes 0 to 8).
inline constexpr int kFrameSize = 10;
inline constexpr quint8 kFrameHeader0 = 0xFF;
inline constexpr quint8 kFrameHeader1 = 0xAA;

// Byte positions in a command frame.
namespace FramePos {
inline constexpr int kAddress = 2;  // the device address, or an ID marker
inline constexpr int kChannel = 3;  // the motor channel, the new ID, or 0
inline constexpr int kCode = 4;
inline constexpr int kParams = 5;  // the first of the four parameter bytes, 5 to 8
inline constexpr int kParamCount = 4;
inline constexpr int kChecksum = 9;
}  // namespace FramePos

// The run distance travels in three bytes.
inline constexpr quint32 kDistanceMax = 0xFFFFFF;

// Byte 4 of a frame, and of the answer to it.
enum class Code : quint8 {
    IdFrame = 0x00,  // the two device-ID frames, told apart by their marker
    StepAngle = 0x01,
    ReadArrived = 0x02,
    Distance = 0x03,
    StartFreq = 0x04,
    Speed = 0x05,
    Stop = 0x06,
    Forward = 0x07,
    Reverse = 0x08,
    Run = 0x09,
    RunMode = 0x0A,
    StopMode = 0x0B,
    HomingOrIo = 0x0C,  // homing with a motor channel in byte 3; input/output with 0 there
    Mode5Type = 0x0D,
    Save = 0x0E,
    ReadData = 0x0F,
};

// Byte 2 of the two device-ID frames, in place of the address. The frames carry no address,
// so every board on the line takes them.
enum class IdMarker : quint8 {
    Set = 0xBD,
    Read = 0xBE,
};

// The input/output frame: code 0x0C, 0 in byte 3, this selector in byte 5, the function in
// byte 6.
inline constexpr quint8 kIoChannel = 0x00;
inline constexpr quint8 kIoSelector = 0x05;
enum class IoFunction : quint8 {
    LedOff = 0,
    LedOn = 1,
    Oc1On = 2,
    Oc1Off = 3,
    Oc2On = 4,
    Oc2Off = 5,
    Oc3On = 6,
    Oc3Off = 7,
    ReadIn3In4 = 8,
    ReadIn1In2 = 9,
};

// Byte 3 of a motor command.
inline constexpr qint16 kChannelMotor1 = 3;
inline constexpr qint16 kChannelMotor2 = 4;

// --- Answers, board to host -------------------------------------------------------------
// FF EF, then the answer: 7 bytes, or the 67-byte readout when the code is 0x0F.
inline constexpr quint8 kAnswerHeader0 = 0xFF;
inline constexpr quint8 kAnswerHeader1 = 0xEF;
inline constexpr int kAnswerSize = 7;
inline constexpr int kReadoutSize = 67;

// Byte positions in an answer.
namespace AnswerPos {
inline constexpr int kIdMarker = 2;    // IdMarker::Read in the device-ID answer
inline constexpr int kDeviceId = 3;    // the ID, in the device-ID answer
inline constexpr int kCode = 4;        // the code of the command answered
inline constexpr int kIoFunction = 5;  // in an input-state answer: the read answered
inline constexpr int kInputState = 6;  // in an input-state answer: the two inputs
}  // namespace AnswerPos

// Byte 6 of an input-state answer: which of the pair's two inputs are active.
enum class InputState : quint8 {
    None = 0x00,
    First = 0x0F,
    Second = 0xF0,
    Both = 0xFF,
};

// --- The readout ------------------------------------------------------------------------
// Two motor records of 30 bytes; values wider than a byte are unsigned, low byte first.
inline constexpr int kRecordSize = 30;
inline constexpr int kMotor1Record = 7;
inline constexpr int kMotor2Record = kMotor1Record + kRecordSize;

// Offsets inside a motor record.
namespace RecordPos {
inline constexpr int kMicrosteps = 0;    // 16 bits
inline constexpr int kStepAngle100 = 2;  // 8 bits, the step angle times 100
inline constexpr int kDistance = 7;      // 24 bits
inline constexpr int kDirection = 11;    // 0 reverse, anything else forward
inline constexpr int kStartFreq = 12;    // 16 bits
inline constexpr int kAccFreq = 14;      // 16 bits
inline constexpr int kSpeed = 16;        // 16 bits, RPM
inline constexpr int kRunMode = 20;
inline constexpr int kStopMode = 21;
inline constexpr int kHoming = 22;
inline constexpr int kMode5Type = 23;
inline constexpr int kDeviceId = 24;  // read from the motor-1 record only
}  // namespace RecordPos

// --- The commands, what they are called and what answers them ----------------------------
// The answers the host recognises, as flags: one answer can be several at once (a device-ID
// answer whose byte 4 happens to be 0x03 is also a distance acknowledgement).
enum AnswerKind : unsigned {
    kDistanceAck = 1u << 0,  // FF EF, code 0x03
    kSaveAck = 1u << 1,      // FF EF, code 0x0E
    kReadout = 1u << 2,      // FF EF, code 0x0F: the 67-byte readout
    kIn3In4 = 1u << 3,       // FF EF, code 0x0C, function 8 in byte 5, the states in byte 6
    kIn1In2 = 1u << 4,       // FF EF, code 0x0C, function 9 in byte 5
    kDeviceId = 1u << 5,     // FF EF, the read-ID marker in byte 2, the ID in byte 3
};

// Every command of the board, as the host sends it.
enum class Command {
    Unknown,  // not a command frame
    SetStepAngle,
    ReadArrived,
    SetDistance,
    SetStartFreq,
    SetSpeed,
    Stop,
    Forward,
    Reverse,
    Run,
    SetRunMode,
    SetStopMode,
    SetHoming,
    Io,  // the input/output frame; its function (below) names it and says what answers it
    SetMode5Type,
    Save,
    ReadData,
    SetId,
    ReadId,
};

// Each command: its code, its name as the operator knows it, and the answer the board's
// documentation defines for it (0 where it defines none, whatever a board may send back).
// Code 0x0C is homing, or the input/output frame with 0 in byte 3 and the selector in byte 5;
// code 0 is one of the device-ID frames, told apart by their marker.
struct CommandInfo {
    Command command;
    Code code;
    const char* name;
    unsigned answer;
};
inline constexpr CommandInfo kCommands[] = {
    {Command::SetStepAngle, Code::StepAngle, "步进角和细分数设定", 0},
    {Command::ReadArrived, Code::ReadArrived, "读是否运行到位", 0},
    {Command::SetDistance, Code::Distance, "运行距离设定", kDistanceAck},
    {Command::SetStartFreq, Code::StartFreq, "运行方向和启动频率设定", 0},
    {Command::SetSpeed, Code::Speed, "加减频率和运行速度设定", 0},
    {Command::Stop, Code::Stop, "停止", 0},
    {Command::Forward, Code::Forward, "正转", 0},
    {Command::Reverse, Code::Reverse, "反转", 0},
    {Command::Run, Code::Run, "运行", 0},
    {Command::SetRunMode, Code::RunMode, "运行模式设定", 0},
    {Command::SetStopMode, Code::StopMode, "停止模式设定", 0},
    {Command::SetHoming, Code::HomingOrIo, "回零设定", 0},
    {Command::Io, Code::HomingOrIo, "输入输出", 0},
    {Command::SetMode5Type, Code::Mode5Type, "模式5设定", 0},
    {Command::Save, Code::Save, "数据保存", kSaveAck},
    {Command::ReadData, Code::ReadData, "数据读取", kReadout},
    {Command::SetId, Code::IdFrame, "设定ID", 0},
    {Command::ReadId, Code::IdFrame, "读取ID", kDeviceId},
};

// The values a frame carries, and the fields of the window they are typed into (the port
// number is the link's, the motor selection gives the channel).
enum class Param {
    None,
    DeviceAddress,  // Text9 as the address byte
    NewId,          // Text9 as the new ID
    Channel,
    Microsteps,
    StepAngle,  // times 100
    Distance,
    Direction,  // 0 reverse, 1 forward
    StartFreq,
    AccFreq,
    Speed,
    RunMode,
    StopMode,
    Homing,
    Mode5Type,
    IoFunction,
    PortNumber,
};

// The step angle travels in hundredths of a degree.
inline constexpr double kStepAngleScale = 100;

// Where a command carries one of its values (kParams, protocol/params.h): the byte of the frame
// it starts at and its width in bytes, low byte first.
struct ParamSlot {
    Command command;
    Param param;
    int position;
    int width;
};

// The run modes the form's panel names, 0 to 4 as "模式1" to "模式5".
inline constexpr unsigned kRunModes = 5;

// Each input/output function: its name, and the answer that reads it.
struct IoFunctionInfo {
    IoFunction function;
    const char* name;
    unsigned answer;
};
inline constexpr IoFunctionInfo kIoFunctions[] = {
    {IoFunction::LedOff, "LED熄灭", 0},
    {IoFunction::LedOn, "LED点亮", 0},
    {IoFunction::Oc1On, "OC1_ON", 0},
    {IoFunction::Oc1Off, "OC1_OFF", 0},
    {IoFunction::Oc2On, "OC2_ON", 0},
    {IoFunction::Oc2Off, "OC2_OFF", 0},
    {IoFunction::Oc3On, "OC3_ON", 0},
    {IoFunction::Oc3Off, "OC3_OFF", 0},
    {IoFunction::ReadIn3In4, "读取IN3\\IN4", kIn3In4},
    {IoFunction::ReadIn1In2, "读取IN1\\IN2", kIn1In2},
};

constexpr quint8 byte(Code code) {
    return quint8(code);
}
constexpr quint8 byte(IdMarker marker) {
    return quint8(marker);
}
constexpr quint8 byte(IoFunction function) {
    return quint8(function);
}
constexpr quint8 byte(InputState state) {
    return quint8(state);
}

// True for an address that is a device-ID marker: a frame with it in byte 2 is a device-ID
// frame for every board, whatever follows, so no board can be addressed there or given it.
constexpr bool isIdMarker(int address) {
    return address == byte(IdMarker::Set) || address == byte(IdMarker::Read);
}

// The channel byte of motor 1 or 2.
constexpr qint16 motorChannel(int motor) {
    return motor == 2 ? kChannelMotor2 : kChannelMotor1;
}

}  // namespace Wire
