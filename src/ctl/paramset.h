// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "protocol/catalogue.h"
#include "protocol/module1.h"

// A motor's parameters as kerv-ctl reads, sets, writes and compares them: each value as its
// sender takes it (the step angle in hundredths, the direction 0 for reverse and 1 for
// forward), named on the command line and in JSON by one English word.
namespace Ctl {

// The motor parameters, by the protocol layer's names for them.
using Key = Module1::Param;

using Values = std::map<Key, qint32>;

// The keys in the order the window shows them.
const std::vector<Key>& allKeys();
// "microsteps", "angle", "run_mode", ...: the JSON name; `set` takes the first seven.
QString keyName(Key key);
std::optional<Key> keyNamed(QStringView name);
// The keys that `set` takes: the values of the four parameter frames.
bool settable(Key key);

// The word for a direction on the command line ("正向", "反向") and in JSON ("forward",
// "reverse").
QString directionWord(qint32 direction);
QString directionJson(qint32 direction);
std::optional<qint32> directionFromWord(QStringView word);
std::optional<qint32> directionFromJson(QStringView word);

// `key=value` of `set`, read strictly; on failure says why in `error`.
std::optional<std::pair<Key, qint32>> parseAssignment(QStringView text, QString* error);

// A motor's values as the readout reports them.
Values valuesOf(const Wire::MotorRecord& record);
// The values in words, for the operator: "细分数 8，步进角 1.8，…".
QString describeValues(const Values& values);
QJsonObject toJson(const Values& values);

// Whether a value as its sender takes it lies within what the window may send.
bool sendable(Key key, qint32 value);

// One frame that sets values of a motor: the channel it is for and its sender, the values
// bound in.
struct Setter {
    qint16 channel = 0;
    std::function<Module1::SendResult()> send;
};
// The frames that carry `keys` to the motor on `channel`, in the order the window's groups
// stand, each taking its values from `values` (which must hold every value they carry).
std::vector<Setter> settersFor(const std::vector<Key>& keys, const Values& values, qint16 channel);
// The keys that those frames carry besides `keys`: what must be read from the board first.
std::vector<Key> partnersOf(const std::vector<Key>& keys);

// A parameter set as `params --json` writes it: both motors' values and the device ID, with
// the result fields (port, ok, status, error) accepted and ignored.
struct ParamSet {
    std::map<int, Values> motors;  // 1 and 2
    std::optional<qint32> deviceId;
};
// Reads a parameter set, every value strictly; on failure says why (an unknown key by its
// name, a missing one, a value out of range) in `error`.
std::optional<ParamSet> parseParamSet(const QByteArray& json, QString* error);
// Where `found` differs from `wanted`, in words; empty when they agree.
QStringList differences(const Values& wanted, const Values& found);

}  // namespace Ctl
