// SPDX-License-Identifier: MIT
#include "ctl/paramset.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>

#include "protocol/convert.h"
#include "protocol/fields.h"

namespace Ctl {

namespace {

using Module1::Param;

// Keeps motor values as the integers the senders take and converts them to and from the other
// forms: the board's record, the operator's words, JSON and frames. Two constant tables drive
// this, kKeys for the names and frames() for which values travel together. Text and JSON come in
// through strict readers, and plain() undoes the step angle's scaling on the way out. To set only
// some values, a caller asks partnersOf() what else is needed, adds those values from a readout
// and passes the full map to settersFor().
struct KeyInfo {
    Key key;
    const char* name;
    const char* words;  // the value's name as the window labels it
};

// The order here is the order of allKeys(), and so the order in which parseMotor() looks for
// missing keys. A key passed to infoOf() must have an entry, because the search result is
// dereferenced; Param::NewId has none.
const KeyInfo kKeys[] = {
    {Key::Microsteps, "microsteps", "细分数"},  {Key::StepAngle, "angle", "步进角"},
    {Key::Distance, "distance", "运行距离"},    {Key::Direction, "direction", "运行方向"},
    {Key::StartFreq, "start", "启动频率"},      {Key::AccFreq, "accel", "加减频率"},
    {Key::Speed, "speed", "运行速度"},          {Key::RunMode, "run_mode", "运行模式"},
    {Key::StopMode, "stop_mode", "停止模式"},   {Key::Homing, "homing", "回零"},
    {Key::Mode5Type, "mode5", "模式5触发方式"},
};

const KeyInfo& infoOf(Key key) {
    return *std::find_if(std::begin(kKeys), std::end(kKeys),
                         [key](const KeyInfo& info) { return info.key == key; });
}

// A double, so that the division in plain() keeps the fraction: 180 gives 1.8, where an integer
// 100 would give 1.
constexpr double kStepAngleScale = 100;
constexpr qint32 kReverse = 0;
constexpr qint32 kForward = 1;

// The value as the operator writes it: the step angle in degrees, the others as they are.
double plain(Key key, qint32 value) {
    return key == Key::StepAngle ? value / kStepAngleScale : value;
}

QString valueText(Key key, qint32 value) {
    if (key == Key::Direction) {
        return directionWord(value);
    }
    return Module1::FormatReal(plain(key, value));
}

// The frames of a motor and the keys each carries, in the order of the window's groups.
struct FrameKeys {
    std::vector<Key> keys;
    Module1::SendResult (*send)(qint16 channel, const Values& values);
};

// Values that share a frame are sent together, so changing the microsteps also resends the step
// angle. The at() calls throw if a value is absent, and the casts to qint16 and quint8 narrow
// without notice, so ranges have to be checked before values get here.
const std::vector<FrameKeys>& frames() {
    static const std::vector<FrameKeys> all{
        {{Key::Microsteps, Key::StepAngle},
         [](qint16 channel, const Values& v) {
             return Module1::SendStepAngle(channel, qint16(v.at(Key::Microsteps)),
                                           qint16(v.at(Key::StepAngle)));
         }},
        {{Key::Direction, Key::StartFreq},
         [](qint16 channel, const Values& v) {
             return Module1::SendStartFreq(channel, qint16(v.at(Key::Direction)),
                                           qint16(v.at(Key::StartFreq)));
         }},
        {{Key::AccFreq, Key::Speed},
         [](qint16 channel, const Values& v) {
             return Module1::SendSpeed(channel, v.at(Key::Speed), qint16(v.at(Key::AccFreq)));
         }},
        {{Key::Distance},
         [](qint16 channel, const Values& v) {
             return Module1::SendDistance(channel, v.at(Key::Distance));
         }},
        // The mode senders address the selected motor, which the setter's channel selects.
        {{Key::RunMode},
         [](qint16, const Values& v) { return Module1::SendRunMode(quint8(v.at(Key::RunMode))); }},
        {{Key::StopMode},
         [](qint16, const Values& v) {
             return Module1::SendStopMode(quint8(v.at(Key::StopMode)));
         }},
        {{Key::Homing},
         [](qint16, const Values& v) {
             return Module1::SendHomingMode(quint8(v.at(Key::Homing)));
         }},
        {{Key::Mode5Type},
         [](qint16, const Values& v) {
             return Module1::SendMode5Type(quint8(v.at(Key::Mode5Type)));
         }},
    };
    return all;
}

// One shared key is enough: {Speed} picks the frame of AccFreq and Speed, while an empty list
// picks none.
bool carries(const FrameKeys& frame, const std::vector<Key>& keys) {
    return std::any_of(frame.keys.begin(), frame.keys.end(), [&](Key key) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    });
}

// Reads one motor's object of a parameter set.
std::optional<Values> parseMotor(const QJsonObject& object, const QString& where, QString* error) {
    // Unknown keys are looked for before missing ones, so that a misspelt key is named as it was
    // written: "sped" in place of "speed" is reported as unknown, not as a missing "speed".
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!keyNamed(it.key())) {
            *error = QStringLiteral("参数集中有未知的键：%1.%2").arg(where, it.key());
            return std::nullopt;
        }
    }
    Values values;
    for (const Key key : allKeys()) {
        const QString name = keyName(key);
        const QString path = QStringLiteral("%1.%2").arg(where, name);
        if (!object.contains(name)) {
            *error = QStringLiteral("参数集缺少键：%1").arg(path);
            return std::nullopt;
        }
        const QJsonValue value = object.value(name);
        std::optional<qint32> read;
        if (key == Key::Direction) {
            // Only the two words are accepted. A direction given as the number 0 or 1 is refused,
            // since toString() does not turn a JSON number into text.
            read = directionFromJson(value.toString());
            if (!read) {
                *error = QStringLiteral("参数集中 %1 的值无效：应为 \"forward\" 或 \"reverse\"")
                             .arg(path);
                return std::nullopt;
            }
        } else {
            if (value.isDouble()) {
                read = Module1::StrictValue(key, value.toDouble());
            }
            if (!read) {
                *error =
                    QStringLiteral("参数集中 %1 的值无效（%2）").arg(path, Module1::Accepts(key));
                return std::nullopt;
            }
        }
        values[key] = *read;
    }
    return values;
}

}  // namespace

const std::vector<Key>& allKeys() {
    static const std::vector<Key> keys = [] {
        std::vector<Key> all;
        for (const KeyInfo& info : kKeys) {
            all.push_back(info.key);
        }
        return all;
    }();
    return keys;
}

QString keyName(Key key) {
    return QString::fromLatin1(infoOf(key).name);
}

std::optional<Key> keyNamed(QStringView name) {
    for (const KeyInfo& info : kKeys) {
        if (name == QLatin1String(info.name)) {
            return info.key;
        }
    }
    return std::nullopt;
}

// The four mode keys are refused for `set` only; parseMotor() still requires them and frames() can
// send them.
bool settable(Key key) {
    return key != Key::RunMode && key != Key::StopMode && key != Key::Homing &&
           key != Key::Mode5Type;
}

QString directionWord(qint32 direction) {
    return direction == kReverse ? QStringLiteral("反向") : QStringLiteral("正向");
}

QString directionJson(qint32 direction) {
    return direction == kReverse ? QStringLiteral("reverse") : QStringLiteral("forward");
}

std::optional<qint32> directionFromWord(QStringView word) {
    if (word == QStringLiteral("反向")) {
        return kReverse;
    }
    if (word == QStringLiteral("正向")) {
        return kForward;
    }
    return std::nullopt;
}

std::optional<qint32> directionFromJson(QStringView word) {
    if (word == QLatin1String("reverse")) {
        return kReverse;
    }
    if (word == QLatin1String("forward")) {
        return kForward;
    }
    return std::nullopt;
}

// Splits at the first equals sign, so "speed=1=2" has the value "1=2", which is left to the strict
// reader to judge. Without an equals sign the whole text is taken as the name and refused, even if
// it is a known key.
std::optional<std::pair<Key, qint32>> parseAssignment(QStringView text, QString* error) {
    const qsizetype equals = text.indexOf(u'=');
    const QStringView name = equals < 0 ? text : text.left(equals);
    const std::optional<Key> key = keyNamed(name);
    if (equals < 0 || !key || !settable(*key)) {
        *error = QStringLiteral(
                     "无法识别“%1”：set 接受 microsteps=、angle=、direction=、start=、"
                     "accel=、speed=、distance=")
                     .arg(text);
        return std::nullopt;
    }
    const QStringView value = text.mid(equals + 1);
    // The command line takes the Chinese words and JSON the English ones, so "direction=forward"
    // is refused here although a parameter set accepts it.
    if (*key == Key::Direction) {
        if (const auto direction = directionFromWord(value)) {
            return std::make_pair(*key, *direction);
        }
        *error = QStringLiteral("direction=%1 无效：运行方向应为“正向”或“反向”").arg(value);
        return std::nullopt;
    }
    if (const auto number = Module1::StrictField(*key, value)) {
        return std::make_pair(*key, *number);
    }
    *error = QStringLiteral("%1=%2 无效：%3").arg(name, value, Module1::Accepts(*key));
    return std::nullopt;
}

// Any nonzero direction becomes kForward, so that differences(), which compares plain integers,
// does not report two ways of saying forward as a mismatch.
Values valuesOf(const Wire::MotorRecord& record) {
    return {
        {Key::Microsteps, record.microsteps},
        {Key::StepAngle, record.stepAngle100},
        {Key::Distance, qint32(record.distance)},
        {Key::Direction, record.direction == 0 ? kReverse : kForward},
        {Key::StartFreq, record.startFreq},
        {Key::AccFreq, record.accFreq},
        {Key::Speed, record.speed},
        {Key::RunMode, record.runMode},
        {Key::StopMode, record.stopMode},
        {Key::Homing, record.homing},
        {Key::Mode5Type, record.mode5Type},
    };
}

// The parts follow the map's order, that of the enum's values, not the order of kKeys. A direction
// stands without a label, as its word already says what it is.
QString describeValues(const Values& values) {
    QStringList parts;
    for (const auto& [key, value] : values) {
        parts << (key == Key::Direction
                      ? valueText(key, value)
                      : QStringLiteral("%1 %2").arg(QString::fromUtf8(infoOf(key).words),
                                                    valueText(key, value)));
    }
    return parts.join(QStringLiteral("，"));
}

// Writes the forms that parseMotor() reads back: a step angle held as 180 is written as 1.8, a
// direction as its English word.
QJsonObject toJson(const Values& values) {
    QJsonObject object;
    for (const auto& [key, value] : values) {
        if (key == Key::Direction) {
            object.insert(keyName(key), directionJson(value));
        } else {
            object.insert(keyName(key), plain(key, value));
        }
    }
    return object;
}

bool sendable(Key key, qint32 value) {
    if (key == Key::Direction) {
        return value == kReverse || value == kForward;
    }
    // Asks the strict reader to take the value in its written form and checks that the same
    // integer comes back: 180 is tried as 1.8 and must return 180. A refused value gives an empty
    // optional, which equals no integer, so the result is false.
    return Module1::StrictValue(key, plain(key, value)) == value;
}

// Walks the frames, not the keys, so a frame is sent once even when both its values are asked for:
// {Speed, AccFreq} gives one setter. Each setter holds its own copy of `values` and may outlive
// the caller's map. A partner value left out of `values` does not show here; at() throws only when
// the setter is run.
std::vector<Setter> settersFor(const std::vector<Key>& keys, const Values& values, qint16 channel) {
    std::vector<Setter> setters;
    for (const FrameKeys& frame : frames()) {
        if (carries(frame, keys)) {
            const auto send = frame.send;
            setters.push_back({channel, [send, channel, values] { return send(channel, values); }});
        }
    }
    return setters;
}

// {Speed} gives {AccFreq}, while {Speed, AccFreq} and {Distance} give nothing, so no readout is
// needed for them. No partner is listed twice, because each key belongs to one frame.
std::vector<Key> partnersOf(const std::vector<Key>& keys) {
    std::vector<Key> partners;
    for (const FrameKeys& frame : frames()) {
        if (!carries(frame, keys)) {
            continue;
        }
        for (const Key key : frame.keys) {
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
                partners.push_back(key);
            }
        }
    }
    return partners;
}

std::optional<ParamSet> parseParamSet(const QByteArray& json, QString* error) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // Catches two cases: text that does not parse, which leaves the document empty, and valid JSON
    // with an array at the top. Only the first has an error and an offset to report.
    if (!document.isObject()) {
        *error = parseError.error != QJsonParseError::NoError
                     ? QStringLiteral("参数集不是有效的 JSON：%1（第 %2 个字符）")
                           .arg(parseError.errorString())
                           .arg(parseError.offset)
                     : QStringLiteral("参数集应为一个 JSON 对象");
        return std::nullopt;
    }
    static const QStringList kIgnored{QStringLiteral("port"), QStringLiteral("ok"),
                                      QStringLiteral("status"), QStringLiteral("error")};
    const QJsonObject top = document.object();
    for (auto it = top.begin(); it != top.end(); ++it) {
        if (!kIgnored.contains(it.key()) && it.key() != QLatin1String("id") &&
            it.key() != QLatin1String("motors")) {
            *error = QStringLiteral("参数集中有未知的键：%1").arg(it.key());
            return std::nullopt;
        }
    }
    ParamSet set;
    // The ID is optional, and deviceId stays empty without it; applyFrames() needs it when withId
    // is set. An ID that is present but not a number is an error, not an absent one.
    if (top.contains(QStringLiteral("id"))) {
        const QJsonValue id = top.value(QStringLiteral("id"));
        set.deviceId =
            id.isDouble() ? Module1::StrictValue(Param::NewId, id.toDouble()) : std::nullopt;
        if (!set.deviceId) {
            *error =
                QStringLiteral("参数集中 id 的值无效（%1）").arg(Module1::Accepts(Param::NewId));
            return std::nullopt;
        }
    }
    const QJsonValue motors = top.value(QStringLiteral("motors"));
    if (!motors.isObject()) {
        *error = QStringLiteral("参数集缺少键：motors");
        return std::nullopt;
    }
    const QJsonObject byMotor = motors.toObject();
    // Neither motor is required: a set with only "1" is accepted and leaves motors without an
    // entry for 2. The names are matched exactly, so "01" is refused and toInt() below can yield
    // only 1 or 2.
    for (auto it = byMotor.begin(); it != byMotor.end(); ++it) {
        const QString where = QStringLiteral("motors.%1").arg(it.key());
        if (it.key() != QLatin1String("1") && it.key() != QLatin1String("2")) {
            *error = QStringLiteral("参数集中有未知的键：%1").arg(where);
            return std::nullopt;
        }
        if (!it.value().isObject()) {
            *error = QStringLiteral("参数集中 %1 应为一个 JSON 对象").arg(where);
            return std::nullopt;
        }
        const std::optional<Values> values = parseMotor(it.value().toObject(), where, error);
        if (!values) {
            // parseMotor() has already written the reason to `error`, with the path of the key.
            return std::nullopt;
        }
        set.motors[it.key().toInt()] = *values;
    }
    return set;
}

// Goes through the wanted keys only, so further values in `found` are ignored, and a wanted one
// that is absent counts as a difference. The integers are compared and only the message uses the
// written form: 180 wanted and 90 found reads as 0.9 where 1.8 was due.
QStringList differences(const Values& wanted, const Values& found) {
    QStringList said;
    for (const auto& [key, value] : wanted) {
        const auto it = found.find(key);
        if (it == found.end() || it->second != value) {
            said << QStringLiteral("%1 为 %2，应为 %3")
                        .arg(QString::fromUtf8(infoOf(key).words),
                             it == found.end() ? QStringLiteral("（未读到）")
                                               : valueText(key, it->second),
                             valueText(key, value));
        }
    }
    return said;
}

}  // namespace Ctl
