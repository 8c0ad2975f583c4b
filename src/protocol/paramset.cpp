// SPDX-License-Identifier: MIT
#include "protocol/paramset.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>

#include "protocol/convert.h"
#include "protocol/describe.h"
#include "protocol/fields.h"
#include "protocol/jsonwalk.h"
#include "protocol/params.h"

namespace Ctl {

namespace {

using Module1::Param;

// The two values a direction takes in Values: directionNamed and valuesOf give no others, and
// sendable refuses the rest.
constexpr qint32 kReverse = 0;
constexpr qint32 kForward = 1;

// The value as the operator writes it, in the parameter's own unit: the step angle in degrees.
double plain(Key key, qint32 value) {
    // A step angle of 180 hundredths gives 1.8. The scale is a double, so the division keeps the
    // fraction.
    return value / Wire::paramInfo(key)->scale;
}

QString valueText(Key key, qint32 value) {
    if (key == Key::Direction) {
        return directionWord(value);
    }
    return Module1::FormatReal(plain(key, value));
}

// The frames whose values `set` takes, in the order they are sent.
constexpr Wire::Command kParameterFrames[] = {Wire::Command::SetStepAngle,
                                              Wire::Command::SetStartFreq, Wire::Command::SetSpeed,
                                              Wire::Command::SetDistance};

// The frames that set a motor's values, in the order they are sent: the parameter frames, then
// every other frame that carries a key, in the order of the protocol's table (the modes).
const std::vector<Wire::Command>& settingFrames() {
    // Built on the first call and shared afterwards, so the reference stays valid for callers.
    static const std::vector<Wire::Command> all = [] {
        std::vector<Wire::Command> frames(std::begin(kParameterFrames), std::end(kParameterFrames));
        for (const Wire::ParamInfo& info : Wire::kParams) {
            // Rows without a key, such as the new ID, add no frame, and a command already listed
            // isn't added again. The result is the four parameter frames, then SetRunMode,
            // SetStopMode, SetHoming and SetMode5Type.
            if (info.key && std::find(frames.begin(), frames.end(), info.command) == frames.end()) {
                frames.push_back(info.command);
            }
        }
        return frames;
    }();
    return all;
}

// The keys a frame carries: its command's parameters in the protocol's table.
std::vector<Key> keysOf(Wire::Command command) {
    std::vector<Key> keys;
    for (const Wire::ParamSlot& slot : Wire::paramsOf(command)) {
        keys.push_back(slot.param);
    }
    return keys;
}

// One shared key is enough: a frame goes out whole, so asking for the speed picks the frame that
// also holds the acceleration frequency.
bool carries(Wire::Command command, const std::vector<Key>& keys) {
    const std::vector<Key> carried = keysOf(command);
    return std::any_of(carried.begin(), carried.end(), [&](Key key) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    });
}

QString parseErrorText(QJsonParseError::ParseError error) {
    // The switch has no default label, so a compiler that warns about unhandled enumerators can
    // point out a new parser error. NoError and unknown values end in the general word below.
    switch (error) {
        case QJsonParseError::UnterminatedObject:
            return QStringLiteral("对象没有结束（缺少 } 或逗号）");
        case QJsonParseError::MissingNameSeparator:
            return QStringLiteral("键的后面缺少冒号");
        case QJsonParseError::UnterminatedArray:
            return QStringLiteral("数组没有结束（缺少 ] 或逗号）");
        case QJsonParseError::MissingValueSeparator:
            return QStringLiteral("缺少逗号");
        case QJsonParseError::IllegalValue:
            return QStringLiteral("无效的值");
        case QJsonParseError::TerminationByNumber:
            return QStringLiteral("文本在数字处意外结束");
        case QJsonParseError::IllegalNumber:
            return QStringLiteral("无效的数字");
        case QJsonParseError::IllegalEscapeSequence:
            return QStringLiteral("无效的转义序列");
        case QJsonParseError::IllegalUTF8String:
            return QStringLiteral("无效的 UTF-8 字符");
        case QJsonParseError::UnterminatedString:
            return QStringLiteral("字符串没有结束（缺少 \"）");
        case QJsonParseError::MissingObject:
            return QStringLiteral("缺少值");
        case QJsonParseError::DeepNesting:
            return QStringLiteral("嵌套太深");
        case QJsonParseError::DocumentTooLarge:
            return QStringLiteral("文档太大");
        case QJsonParseError::GarbageAtEnd:
            return QStringLiteral("文档结束后还有多余的内容");
        case QJsonParseError::NoError:
            break;
    }
    return QStringLiteral("无效");
}

// "第 2 行第 14 列" of the byte at `offset`, columns counted in characters. The parser's offset
// of a fault lies just past the character it stopped at, which is the one named.
QString placeOf(const QByteArray& text, qsizetype offset) {
    int line = 1;
    int column = 1;
    for (qsizetype i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((quint8(text[i]) & 0xC0) != 0x80) {
            // UTF-8 continuation bytes (binary 10xxxxxx) don't count, so a Chinese character of
            // three bytes moves the column by one.
            ++column;
        }
    }
    return QStringLiteral("第 %1 行第 %2 列").arg(line).arg(column);
}

// A number of a parameter set, from its text as written.
std::optional<qint32> readNumber(Key key, const QJsonValue& value, const QString& path,
                                 const JsonWalk& walk, QString* error) {
    // A quoted number such as "120" gets its own message, which shows the string and says that a
    // number belongs there.
    if (value.isString()) {
        *error = QStringLiteral("参数集中 %1 的值 \"%2\" 是字符串，应为数字（%3）")
                     .arg(path, value.toString(), Module1::Accepts(key));
        return std::nullopt;
    }
    // `path` must be spelled as JsonWalk joins it, for example motors.1.speed, or the number isn't
    // found.
    const auto text = walk.numbers.find(path);
    if (!value.isDouble() || text == walk.numbers.end()) {
        *error = QStringLiteral("参数集中 %1 的值应为数字（%2）").arg(path, Module1::Accepts(key));
        return std::nullopt;
    }
    // The written text is judged, not the parsed double: 1.00000000000000000001 would already be 1
    // there, while its text still shows the fraction.
    if (const auto read = Module1::StrictField(key, text->second)) {
        return read;
    }
    *error = QStringLiteral("参数集中 %1")
                 .arg(refusedValue(key, QStringLiteral("%1 的值 %2").arg(path, text->second),
                                   Module1::StrictFault(key, text->second)));
    return std::nullopt;
}

// Reads one motor's object of a parameter set.
std::optional<Values> parseMotor(const QJsonObject& object, const QString& where, int motor,
                                 const JsonWalk& walk, QString* error,
                                 std::vector<RefusedValue>* refused) {
    // Unknown keys are looked for first, so a misspelt "sped" is reported as unknown and not as a
    // missing "speed".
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
        // A motor's object must be complete: one key of allKeys() left out fails the whole read.
        if (!object.contains(name)) {
            *error = QStringLiteral("参数集缺少键：%1").arg(path);
            return std::nullopt;
        }
        const QJsonValue value = object.value(name);
        std::optional<qint32> read;
        if (key == Key::Direction) {
            // toString() gives an empty string for a value that isn't a string, so a direction
            // written as 0 or 1 is refused here too.
            read = directionNamed(value.toString());
            if (!read) {
                *error = QStringLiteral(
                             "参数集中 %1 的值无效：应为 \"forward\"、\"reverse\"、\"正向\" 或 "
                             "\"反向\"")
                             .arg(path);
                return std::nullopt;
            }
        } else {
            read = readNumber(key, value, path, walk, error);
            // With a `refused` list, a number that fails its check is collected and reading goes
            // on, so one pass can report several. A string, null or other non-number still ends
            // the read.
            if (!read && refused && value.isDouble() && walk.numbers.count(path)) {
                // The message is copied into the entry because the next refusal overwrites *error.
                refused->push_back({motor, key, walk.numbers.at(path), *error});
                // The refused key stays out of `values`, yet the motor is still returned. A caller
                // that passes `refused` must look at the list before it uses the values as
                // complete.
                continue;
            }
            if (!read) {
                return std::nullopt;
            }
        }
        values[key] = *read;
    }
    return values;
}

// One object of a parameter set's text.
std::optional<ParamSet> parseOne(const QJsonObject& top, const JsonWalk& walk, QString* error,
                                 std::vector<RefusedValue>* refused) {
    // paramSetJson writes these three, so they have to be accepted here for its output to be read
    // back.
    static const QStringList kIgnored{QStringLiteral("ok"), QStringLiteral("status"),
                                      QStringLiteral("error")};
    for (auto it = top.begin(); it != top.end(); ++it) {
        if (!kIgnored.contains(it.key()) && it.key() != QLatin1String("port") &&
            it.key() != QLatin1String("id") && it.key() != QLatin1String("motors")) {
            *error = QStringLiteral("参数集中有未知的键：%1").arg(it.key());
            return std::nullopt;
        }
    }
    ParamSet set;
    // Read before the test of "ok", so a set that reports a failure still tells its port. Without
    // the key the port is empty.
    set.port = top.value(QStringLiteral("port")).toString();
    // A plain false is needed: a set without "ok", as one written by hand may be, goes on to its
    // values. For a failed set, neither "id" nor "motors" is looked at.
    if (top.value(QStringLiteral("ok")) == QJsonValue(false)) {
        set.failure = top.value(QStringLiteral("error")).toString();
        return set;
    }
    if (top.contains(QStringLiteral("id"))) {
        // The `refused` list isn't passed on, so a bad ID ends the read at once, unlike a motor's
        // bad number.
        set.deviceId = readNumber(Param::NewId, top.value(QStringLiteral("id")),
                                  QStringLiteral("id"), walk, error);
        if (!set.deviceId) {
            return std::nullopt;
        }
    }
    const QJsonValue motors = top.value(QStringLiteral("motors"));
    // An absent key reads as undefined, which is no object either, so one test covers both cases.
    // An empty object passes and gives a set without motors, for which writeFrames returns no
    // frames.
    if (!motors.isObject()) {
        *error = QStringLiteral("参数集缺少键：motors");
        return std::nullopt;
    }
    const QJsonObject byMotor = motors.toObject();
    for (auto it = byMotor.begin(); it != byMotor.end(); ++it) {
        const QString where = QStringLiteral("motors.%1").arg(it.key());
        // Once the key is known to be "1" or "2", the toInt() calls below can't fail.
        if (it.key() != QLatin1String("1") && it.key() != QLatin1String("2")) {
            *error = QStringLiteral("参数集中有未知的键：%1").arg(where);
            return std::nullopt;
        }
        if (!it.value().isObject()) {
            *error = QStringLiteral("参数集中 %1 应为一个 JSON 对象").arg(where);
            return std::nullopt;
        }
        const std::optional<Values> values =
            parseMotor(it.value().toObject(), where, it.key().toInt(), walk, error, refused);
        if (!values) {
            return std::nullopt;
        }
        set.motors[it.key().toInt()] = *values;
    }
    return set;
}

}  // namespace

const std::vector<Key>& allKeys() {
    static const std::vector<Key> keys = [] {
        std::vector<Key> all;
        for (const Wire::ParamInfo& info : Wire::kParams) {
            // Rows whose key is nullptr, such as the port number, are no part of a parameter set.
            // Eleven keys remain, from microsteps to mode5, in the order of the table.
            if (info.key) {
                all.push_back(info.param);
            }
        }
        return all;
    }();
    return keys;
}

QString keyName(Key key) {
    // The key must have a row in kParams: for Param::None paramInfo returns nullptr. A row without
    // a name gives a null string.
    return QString::fromLatin1(Wire::paramInfo(key)->key);
}

std::optional<Key> keyNamed(QStringView name) {
    for (const Wire::ParamInfo& info : Wire::kParams) {
        // The match is exact and case counts: "speed" is found, "Speed" isn't. Testing info.key
        // first keeps nameless rows out of the comparison.
        if (info.key && name == QLatin1String(info.key)) {
            return info.param;
        }
    }
    return std::nullopt;
}

bool settable(Key key) {
    // Follows from the parameter frames alone: speed qualifies through SetSpeed, while run_mode
    // doesn't, as SetRunMode isn't among them.
    return std::any_of(std::begin(kParameterFrames), std::end(kParameterFrames),
                       [key](Wire::Command command) { return carries(command, {key}); });
}

QString directionWord(qint32 direction) {
    // A value other than kReverse reads as forward, so a caller that must tell bad values apart
    // has to ask sendable first.
    return direction == kReverse ? QStringLiteral("反向") : QStringLiteral("正向");
}

QString directionJson(qint32 direction) {
    return direction == kReverse ? QStringLiteral("reverse") : QStringLiteral("forward");
}

// Takes the words of both directionWord and directionJson, so what either gives can be read back.
// Other spellings, and the numbers 0 and 1, give nullopt.
std::optional<qint32> directionNamed(QStringView word) {
    if (word == QStringLiteral("反向") || word == QLatin1String("reverse")) {
        return kReverse;
    }
    if (word == QStringLiteral("正向") || word == QLatin1String("forward")) {
        return kForward;
    }
    return std::nullopt;
}

QString refusedValue(Key key, const QString& shown, Module1::ValueFault fault) {
    QString cause;
    switch (fault) {
        case Module1::ValueFault::NoNumber:
            cause = QStringLiteral("不是数字");
            break;
        case Module1::ValueFault::FullWidth:
            cause = QStringLiteral("用的是全角字符，请用半角数字");
            break;
        // At scale 1 the fault is "not a whole number". For the step angle the message names the
        // smallest step instead, plain(key, 1), which is 0.01 for hundredths.
        case Module1::ValueFault::NotWhole:
            cause =
                Wire::paramInfo(key)->scale == 1
                    ? QStringLiteral("不是整数")
                    : QStringLiteral("不是 %1 的整数倍").arg(Module1::FormatReal(plain(key, 1)));
            break;
        // None shares the range message, so the text has a cause even when the caller passes no
        // particular fault.
        case Module1::ValueFault::None:
        case Module1::ValueFault::OutOfRange:
            cause = QStringLiteral("超出范围");
            break;
    }
    return QStringLiteral("%1 无效：%2（%3）").arg(shown, cause, Module1::Accepts(key));
}

std::optional<std::pair<Key, qint32>> parseAssignment(QStringView text, QString* error) {
    const qsizetype equals = text.indexOf(u'=');
    // Without '=' the whole text serves as the name, so "speed" alone finds its key and is turned
    // down by the test of `equals` below.
    const QStringView name = equals < 0 ? text : text.left(equals);
    const std::optional<Key> key = keyNamed(name);
    if (equals < 0 || !key || !settable(*key)) {
        QStringList names;
        // The accepted names come from the same frames that settable() tests, so the message and
        // the check stay in step.
        for (const Wire::Command command : kParameterFrames) {
            for (const Key each : keysOf(command)) {
                names << keyName(each) + u'=';
            }
        }
        *error = QStringLiteral("无法识别“%1”：set 接受 %2").arg(text, names.join(u'、'));
        return std::nullopt;
    }
    // The value is all that follows the first '=': "speed=120" gives "120", and "speed==5" gives
    // "=5".
    const QStringView value = text.mid(equals + 1);
    if (*key == Key::Direction) {
        if (const auto direction = directionNamed(value)) {
            return std::make_pair(*key, *direction);
        }
        *error = QStringLiteral("direction=%1 无效：运行方向应为 正向、反向、forward 或 reverse")
                     .arg(value);
        return std::nullopt;
    }
    if (const auto number = Module1::StrictField(*key, value)) {
        return std::make_pair(*key, *number);
    }
    *error = refusedValue(*key, text.toString(), Module1::StrictFault(*key, value));
    return std::nullopt;
}

Values valuesOf(const Wire::MotorRecord& record) {
    Values values;
    for (const Key key : allKeys()) {
        const quint32 value = record.value(key);
        // A nonzero direction in the record becomes kForward, so Direction holds one of its two
        // values. The other values are taken in the units of the record.
        values[key] = key == Key::Direction ? (value == 0 ? kReverse : kForward) : qint32(value);
    }
    return values;
}

QString describeValues(const Values& values) {
    QStringList parts;
    for (const auto& [key, value] : values) {
        // The direction's word speaks for itself and stands alone; the others follow the word of
        // their parameter.
        parts << (key == Key::Direction
                      ? valueText(key, value)
                      : QStringLiteral("%1 %2").arg(Wire::paramWord(key), valueText(key, value)));
    }
    return parts.join(QStringLiteral("，"));
}

QJsonObject toJson(const Values& values) {
    QJsonObject object;
    for (const auto& [key, value] : values) {
        // Written as a word because parseMotor takes no number for a direction. The other values
        // go out in the operator's units, as readNumber expects them.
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
    // The value is turned into the operator's unit and must come back from StrictValue as the same
    // number. This applies the check for typed values to one that was never typed.
    return Module1::StrictValue(key, plain(key, value)) == value;
}

// The order of the frames is that of settingFrames(), whatever the order of `keys`. `values` must
// also hold the partners of the keys: for Speed alone the SetSpeed frame needs AccFreq too, and
// BuildSetting refuses a frame with a value missing.
std::vector<MotorFrame> framesFor(const std::vector<Key>& keys, const Values& values,
                                  qint16 channel) {
    std::vector<MotorFrame> frames;
    for (const Wire::Command command : settingFrames()) {
        if (carries(command, keys)) {
            // The lambda holds its own copy of `values`, so a MotorFrame may outlive the arguments
            // given here. The frame is built when the address is known, and a value out of range
            // shows up then, not now.
            frames.push_back({channel, [command, channel, values](const Module1::Addressee& to) {
                                  return Module1::BuildSetting(to, channel, command, values);
                              }});
        }
    }
    return frames;
}

// The keys that would be sent along with `keys` without being asked for, whose values the caller
// must supply to framesFor. Speed gives AccFreq; Speed and AccFreq together give nothing.
std::vector<Key> partnersOf(const std::vector<Key>& keys) {
    std::vector<Key> partners;
    for (const Wire::Command command : settingFrames()) {
        if (!carries(command, keys)) {
            continue;
        }
        for (const Key key : keysOf(command)) {
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
                partners.push_back(key);
            }
        }
    }
    return partners;
}

std::optional<std::vector<ParamSet>> parseParamSets(const QByteArray& json, QString* error,
                                                    std::vector<RefusedValue>* refused) {
    std::vector<ParamSet> sets;
    // These four characters are JSON's own whitespace, the same ones JsonWalk::space skips.
    const auto blank = [&](qsizetype i) {
        return json[i] == ' ' || json[i] == '\t' || json[i] == '\n' || json[i] == '\r';
    };
    qsizetype begin = 0;
    while (true) {
        while (begin < json.size() && blank(begin)) {
            ++begin;
        }
        // Must come before documentEnd, which reads the byte at `begin` without a check.
        if (begin == json.size()) {
            break;
        }
        // Sets may follow one another with or without space between them, but QJsonDocument reads
        // one document and faults what follows it. The text is therefore cut into documents first.
        const qsizetype end = documentEnd(json, begin);
        const QByteArray text = json.mid(begin, end - begin);
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
        // The parser counts from the start of `text`, so `begin` is added to name the place in the
        // whole input. One is taken off because its offset lies just past the fault, and qMax
        // keeps an offset of 0 from going negative.
        if (parseError.error != QJsonParseError::NoError) {
            *error = QStringLiteral("参数集不是有效的 JSON：%1：%2")
                         .arg(placeOf(json, begin + qMax(0, parseError.offset - 1)),
                              parseErrorText(parseError.error));
            return std::nullopt;
        }
        const QString place = placeOf(json, begin);
        if (!document.isObject()) {
            *error = QStringLiteral("%1：参数集应为一个 JSON 对象").arg(place);
            return std::nullopt;
        }
        // Runs after the parser has accepted the text, since the walk itself checks no syntax. It
        // keeps a view, so `text` must live as long as `walk`.
        const JsonWalk walk(text);
        if (!walk.duplicate.isEmpty()) {
            *error = QStringLiteral("参数集中的键 %1 出现了两次").arg(walk.duplicate);
        }
        // A repeated key stops the set before its values are read, because the parsed object holds
        // just the last of the two and would hide the clash.
        const std::optional<ParamSet> set = walk.duplicate.isEmpty()
                                                ? parseOne(document.object(), walk, error, refused)
                                                : std::nullopt;
        if (!set) {
            const QString port = document.object().value(QStringLiteral("port")).toString();
            // When anything stands outside this document, even a final line break, the message
            // starts with where the set begins and its port, if it names one.
            if (begin > 0 || end < json.size()) {
                *error =
                    (port.isEmpty() ? place : QStringLiteral("%1（串口 %2）").arg(place, port)) +
                    QStringLiteral("：") + *error;
            }
            // One bad set fails the whole input; the sets read before it aren't returned.
            return std::nullopt;
        }
        sets.push_back(*set);
        // documentEnd returns a place past `begin`, so the loop moves on with each document.
        begin = end;
    }
    if (sets.empty()) {
        *error = QStringLiteral("参数集是空的");
        return std::nullopt;
    }
    return sets;
}

QByteArray paramSetJson(const ParamSet& set) {
    QJsonObject motors;
    for (const auto& [motor, values] : set.motors) {
        motors.insert(QString::number(motor), toJson(values));
    }
    QJsonObject object{{QStringLiteral("motors"), motors},
                       {QStringLiteral("port"), set.port},
                       {QStringLiteral("ok"), true},
                       {QStringLiteral("status"), 0},
                       {QStringLiteral("error"), QJsonValue(QJsonValue::Null)}};
    // Left out when unknown, not written as null: parseOne accepts a missing "id" but refuses one
    // that isn't a number.
    if (set.deviceId) {
        object.insert(QStringLiteral("id"), *set.deviceId);
    }
    // One compact line with a line break, so the outputs for several sets can be put together and
    // read by parseParamSets.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::vector<MotorFrame> writeFrames(const ParamSet& set) {
    std::vector<MotorFrame> frames;
    for (const auto& [motor, values] : set.motors) {
        const std::vector<MotorFrame> more =
            framesFor(allKeys(), values, Wire::motorChannel(motor));
        frames.insert(frames.end(), more.begin(), more.end());
    }
    return frames;
}

QByteArray frameOf(const MotorFrame& frame, int address) {
    // The cast keeps the low eight bits, so 256 would become address 0; the caller must keep
    // `address` within 0 to 255.
    const Module1::Built built = frame.build({quint8(address), frame.channel});
    // An empty array means the builder refused the frame; which parameter it refused isn't passed
    // on.
    return built.frame ? Module1::FrameBytes(*built.frame) : QByteArray();
}

QStringList differences(const Values& wanted, const Values& found) {
    QStringList said;
    // Goes by the wanted values: a key that stands in `found` alone isn't reported, and one
    // missing from it counts as a difference. An empty list means that all wanted values were
    // found.
    for (const auto& [key, value] : wanted) {
        const auto it = found.find(key);
        if (it == found.end() || it->second != value) {
            said << QStringLiteral("%1 为 %2，应为 %3")
                        .arg(Wire::paramWord(key),
                             it == found.end() ? QStringLiteral("（未读到）")
                                               : valueText(key, it->second),
                             valueText(key, value));
        }
    }
    return said;
}

}  // namespace Ctl
