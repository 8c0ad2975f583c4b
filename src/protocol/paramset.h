// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "protocol/catalogue.h"
#include "protocol/fields.h"
#include "protocol/module1.h"

// A motor's parameters as kerv-ctl and the console read, set, write and compare them: each value
// as its sender takes it (the step angle in hundredths, the direction 0 for reverse and 1 for
// forward), named on the command line and in JSON by one English word. The namespace is
// kerv-ctl's, where the parameter sets began.
namespace Ctl {

// The motor parameters, by the protocol layer's names for them.
using Key = Module1::Param;

using Values = std::map<Key, qint32>;

// The keys in the order the window shows them.
const std::vector<Key>& allKeys();
// "microsteps", "angle", "run_mode", ...: the JSON name; `set` takes the first seven.
QString keyName(Key key);
std::optional<Key> keyNamed(QStringView name);
// The keys that `set` takes: the values of the parameter frames (the step angle's, the start
// frequency's, the speed's and the distance's), not the modes.
bool settable(Key key);

// The word for a direction on the command line ("正向", "反向") and in JSON ("forward",
// "reverse"); both words of each are read wherever a direction is.
QString directionWord(qint32 direction);
QString directionJson(qint32 direction);
std::optional<qint32> directionNamed(QStringView word);

// Why a value that `shown` names (e.g. "speed=1.5") is refused, with what its parameter
// accepts: "speed=1.5 无效：不是整数（运行速度：请输入 0 到 32767 之间的数）".
QString refusedValue(Key key, const QString& shown, Module1::ValueFault fault);
// `key=value` of `set`, read strictly; on failure says why in `error`.
std::optional<std::pair<Key, qint32>> parseAssignment(QStringView text, QString* error);

// A motor's values as the readout reports them.
Values valuesOf(const Wire::MotorRecord& record);
// The values in words, for the operator: "细分数 8，步进角 1.8，…".
QString describeValues(const Values& values);
QJsonObject toJson(const Values& values);

// Whether a value as its sender takes it lies within what the window may send.
bool sendable(Key key, qint32 value);

// A frame for a motor with its values bound in: the channel it is for and its builder, given
// the device it goes to when it is built.
using Build = std::function<Module1::Built(const Module1::Addressee&)>;
struct MotorFrame {
    qint16 channel = 0;
    Build build;
};
// The frames that carry `keys` to the motor on `channel`, in the order they are sent (the frames
// whose values `set` takes first), each taking its values from `values`, which must hold every
// value they carry: a value missing from them is refused when the frame is built.
std::vector<MotorFrame> framesFor(const std::vector<Key>& keys, const Values& values,
                                  qint16 channel);
// The keys that those frames carry besides `keys`: what must be read from the board first.
std::vector<Key> partnersOf(const std::vector<Key>& keys);

// A parameter set as `params --json` writes it: both motors' values, the device ID and the
// port it was read from, with the other result fields (ok, status, error) accepted and ignored.
struct ParamSet {
    QString port;                  // empty when the set names none
    std::map<int, Values> motors;  // 1 and 2
    std::optional<qint32> deviceId;
    std::optional<QString> failure;  // "ok": false: what the command that read no set said
};
// A motor's number in a set that is out of range or between units: its text as written, and
// why it is refused.
struct RefusedValue {
    int motor = 0;
    Key key = Key::None;
    QString text;
    QString error;
};
// Reads the sets of a text, one JSON object each, as `params --json` writes them for one port
// or several, every value strictly; on failure says why (where in the text, a key given twice,
// an unknown key by its name, a missing one, a value out of range or between units) in
// `error`. Given `refused`, a motor's number out of range or between units is noted there and
// left out of the motor's values, and the rest is read on, as a window shows each in its field.
std::optional<std::vector<ParamSet>> parseParamSets(const QByteArray& json, QString* error,
                                                    std::vector<RefusedValue>* refused = nullptr);
// A set as `params --json` writes the one it read from `set.port`: one line, both motors, the
// device ID where the set has one.
QByteArray paramSetJson(const ParamSet& set);
// The frames that write a set: each motor's parameter frames, motor 1's first.
std::vector<MotorFrame> writeFrames(const ParamSet& set);
// The bytes of a frame addressed to `address` on its channel; empty when a value is refused.
QByteArray frameOf(const MotorFrame& frame, int address);
// Where `found` differs from `wanted`, in words; empty when they agree.
QStringList differences(const Values& wanted, const Values& found);

}  // namespace Ctl
