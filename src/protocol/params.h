// SPDX-License-Identifier: MIT
#pragma once

#include <limits>
#include <optional>

#include "protocol/controlname.h"
#include "protocol/wire.h"

namespace Wire {

inline constexpr qint32 kInt16Max = std::numeric_limits<qint16>::max();
inline constexpr qint32 kByteMax = std::numeric_limits<quint8>::max();

// Each parameter, once: everything the console knows of it is read from its row.
//   key     kerv-ctl's name for it in parameter sets and scripts, nullptr for none;
//   word    the word before its value in a frame's or a readout's description, and `unit` the
//           unit after the value; nullptr for none (the input/output function names its frame);
//   field   the control of the window that holds it, none for one chosen by a button;
//   label   what a refused value is told by, nullptr for a control the operator does not type
//           into; `scale` units to one, `least` to `most` units accepted, and whether a script
//           may give it (`scripted`);
//   command the frame that carries it (Command::Unknown for none), and `position` and `width`
//           where: the byte of the frame it starts at and its width in bytes, low byte first;
//   offset  where it stands in a motor record of the readout and its `recordWidth`, low byte
//           first; -1 and 0 for none.
// The rows stand in the order of the window's groups; a command's rows stand in the order of
// its frame. Byte 3 holds the target's motor channel (0 in the input/output and read-ID frames)
// unless a row puts a value there; bytes 5 to 8 that no row names are 0, but for the
// input/output frame's selector in byte 5. The device ID stands apart in the readout, at
// RecordPos::kDeviceId of motor 1's record.
struct ParamInfo {
    Param param;
    const char* key;
    const char* word;
    const char* unit;
    std::optional<Control> field;
    const char* label;
    double scale;
    qint32 least;
    qint32 most;
    bool scripted;
    Command command;
    int position;
    int width;
    int offset;
    int recordWidth;
};

inline constexpr ParamInfo kParams[] = {
    {Param::Microsteps, "microsteps", "细分数", "", Control::Text3, "细分数", 1, 0, kInt16Max, true,
     Command::SetStepAngle, 5, 2, RecordPos::kMicrosteps, 2},
    {Param::StepAngle, "angle", "步进角", "", Control::Text1, "步进角", kStepAngleScale, 0,
     kByteMax, true, Command::SetStepAngle, 7, 1, RecordPos::kStepAngle100, 1},
    {Param::Distance, "distance", "运行距离", " 脉冲", Control::Text6, "运行距离（脉冲个数）", 1, 0,
     qint32(kDistanceMax), true, Command::SetDistance, 5, 3, RecordPos::kDistance, 3},
    // 0 reverse, 1 forward: chosen in a list, not typed.
    {Param::Direction, "direction", "运行方向", "", Control::Combo5, nullptr, 1, 0, 1, false,
     Command::SetStartFreq, 5, 1, RecordPos::kDirection, 1},
    {Param::StartFreq, "start", "启动频率", "", Control::Text10, "启动频率", 1, 0, kInt16Max, true,
     Command::SetStartFreq, 6, 2, RecordPos::kStartFreq, 2},
    {Param::AccFreq, "accel", "加减频率", " HZ", Control::Text11, "加减频率", 1, 0, kInt16Max, true,
     Command::SetSpeed, 5, 2, RecordPos::kAccFreq, 2},
    {Param::Speed, "speed", "运行速度", " RPM", Control::Text7, "运行速度", 1, 0, kInt16Max, true,
     Command::SetSpeed, 7, 2, RecordPos::kSpeed, 2},
    {Param::RunMode, "run_mode", "运行模式", "", Control::Text13, "运行模式", 1, 0, kByteMax, true,
     Command::SetRunMode, 5, 1, RecordPos::kRunMode, 1},
    {Param::StopMode, "stop_mode", "停止模式", "", Control::Text14, "停止模式", 1, 0, kByteMax,
     true, Command::SetStopMode, 5, 1, RecordPos::kStopMode, 1},
    // The button that sends it is "回零设定"; a value is "回零 1".
    {Param::Homing, "homing", "回零", "", Control::Text12, "回零设定", 1, 0, kByteMax, true,
     Command::SetHoming, 5, 1, RecordPos::kHoming, 1},
    {Param::Mode5Type, "mode5", "模式5触发方式", "", Control::Text15, "模式5触发方式", 1, 0,
     kByteMax, true, Command::SetMode5Type, 5, 1, RecordPos::kMode5Type, 1},
    // The function of the input/output frame, chosen by its button.
    {Param::IoFunction, nullptr, nullptr, "", std::nullopt, nullptr, 1, 0, kByteMax, false,
     Command::Io, 6, 1, -1, 0},
    {Param::NewId, nullptr, "新ID", "", Control::Text9, "设备ID号", 1, 0, kByteMax, true,
     Command::SetId, 3, 1, -1, 0},
    // Text9 as the address byte of every frame but the two ID frames.
    {Param::DeviceAddress, nullptr, nullptr, "", Control::Text9, "设备ID号", 1, 0, kByteMax, true,
     Command::Unknown, 0, 0, -1, 0},
    // The link reads the port number; a script names its port otherwise.
    {Param::PortNumber, nullptr, nullptr, "", Control::Text2, "串口号", 1, 1, kInt16Max, false,
     Command::Unknown, 0, 0, -1, 0},
    // The motor selection, 1 or 2; a script gives its motor otherwise.
    {Param::Channel, nullptr, nullptr, "", Control::Text17, "电机选择", 1, 1, 2, false,
     Command::Unknown, 0, 0, -1, 0},
};

// The row of `param`; nullptr for Param::None.
constexpr const ParamInfo* paramInfo(Param param) {
    for (const ParamInfo& info : kParams) {
        if (info.param == param) {
            return &info;
        }
    }
    return nullptr;
}

}  // namespace Wire
