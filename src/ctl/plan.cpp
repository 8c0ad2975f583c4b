// SPDX-License-Identifier: MIT
#include "ctl/plan.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QLocale>
#include <QStringDecoder>
#include <cmath>
#include <string_view>

#include "ctl/job.h"
#include "ctl/tomlfile.h"
#include "link/systemerror.h"

namespace Ctl {

namespace {

using Kind = PlanStep::Kind;

// The upper bound, in seconds, of the durations read through secondsValue(): seconds, within and
// retry_delay.
constexpr double kMaxSeconds = 3600;
// No hand-written plan or parameter file comes near this.
constexpr qint64 kMaxInputBytes = 1024 * 1024;
// Deeper tables or arrays than any plan needs are refused before the TOML parser recurses into
// them.
constexpr int kMaxNesting = 32;

// The deepest nesting of brackets and braces outside strings and comments, and of the dotted
// keys of a line: what the parser would recurse into.
int nestingOf(const QByteArray& text) {
    // depth counts the brackets open now, dots the dots seen on this line, and deepest the largest
    // sum so far. "[a.b.c]" gives 1 at the bracket, then 1 + 1 and 1 + 2 at the dots, so 3.
    int depth = 0;
    int deepest = 0;
    int dots = 0;
    char quote = 0;
    bool comment = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            // A comment and a dotted key end with their line; brackets may stay open across lines,
            // so depth is kept.
            comment = false;
            dots = 0;
            if (quote == '"' || quote == '\'') {
                quote = 0;  // a one-line string ends here; the parser says what is wrong
            }
            continue;
        }
        if (comment) {
            continue;
        }
        if (quote) {
            // In a double-quoted string a backslash takes the next character with it, so \" does
            // not end the string. Single-quoted TOML strings have no escapes, so there it is an
            // ordinary character.
            if (c == '\\' && quote == '"') {
                ++i;
            } else if (c == quote) {
                quote = 0;
            }
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '#') {
            comment = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            // A closing bracket too many must not take depth below zero, or later openings would
            // be counted too low.
            depth = std::max(0, depth - 1);
        } else if (c == '.') {
            deepest = std::max(deepest, depth + ++dots);
        }
    }
    return deepest;
}

constexpr int kMaxRetries = 100;
// The keys every step may have, whatever its kind.
constexpr std::array<const char*, 4> kCommonStepKeys = {"name", "do", "retry", "retry_delay"};
constexpr int kMaxRetestLimit = 1000;

// One row per kind of step: the word a plan writes after do, and the keys such a step may have.
// Being listed only allows a key; whether it must be present is decided in readKind() and the
// methods it calls.
struct KindInfo {
    Kind kind;
    const char* name;
    std::vector<const char*> keys;  // besides name and do
};

// The one table behind the reader's lookup, the error texts, kindName() and stepKinds(). A new
// kind needs a row here and a case in readKind(): without the row no plan can name it, and
// kindName() would dereference the end of the table. The order here is the order in which the
// kinds are listed to the user.
const std::vector<KindInfo>& kinds() {
    static const std::vector<KindInfo> table{
        {Kind::Apply, "apply", {"file"}},
        {Kind::Set, "set", {"motor", "values"}},
        {Kind::Run, "run", {"motor"}},
        {Kind::Stop, "stop", {"motor"}},
        {Kind::Forward, "forward", {"motor"}},
        {Kind::Reverse, "reverse", {"motor"}},
        {Kind::Led, "led", {"on"}},
        {Kind::Oc1, "oc1", {"on"}},
        {Kind::Read, "read", {"motor", "expect"}},
        {Kind::Inputs, "inputs", {"expect", "within"}},
        {Kind::Id, "id", {"expect"}},
        {Kind::Wait, "wait", {"seconds"}},
        {Kind::Prompt, "prompt", {"text"}},
        {Kind::Judge, "judge", {"question", "picture"}},
        {Kind::Save, "save", {"motor"}},
        {Kind::SetId, "set-id", {"id"}},
    };
    return table;
}

QString fromToml(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// A failure of the plan at `line` of its file.
struct Refusal {
    int line;
    QString cause;
};

int lineOf(const toml::node& node) {
    return int(node.source().begin.line);
}

QString kindList() {
    QStringList names;
    for (const KindInfo& info : kinds()) {
        names << QString::fromLatin1(info.name);
    }
    return names.join(QStringLiteral("、"));
}

// A parameter's value in the plan: a whole number as `set` takes it on the command line, a
// direction as its word.
std::optional<qint32> paramValue(Key key, const toml::node& node, QString* cause) {
    const QString name = keyName(key);
    // The direction is the one parameter written as a word. A number here leaves word null, so it
    // is refused with the same text as an unknown word.
    if (key == Key::Direction) {
        const auto* word = node.as_string();
        const auto direction = word ? directionNamed(fromToml(word->get())) : std::nullopt;
        if (!direction) {
            *cause = QStringLiteral("direction 无效：运行方向应为 正向、反向、forward 或 reverse");
        }
        return direction;
    }
    // The number goes back to text because StrictField() judges text, as it is typed on a command
    // line. The shortest form that reads back the same keeps 1.8 as "1.8" and not as a long run of
    // digits.
    QString text;
    if (const auto* whole = node.as_integer()) {
        text = QString::number(whole->get());
    } else if (const auto* real = node.as_floating_point()) {
        text = QString::number(real->get(), 'g', QLocale::FloatingPointShortest);
    } else {
        *cause = QStringLiteral("%1 应为数").arg(name);
        return std::nullopt;
    }
    const std::optional<qint32> value = Module1::StrictField(key, text);
    if (!value) {
        *cause = refusedValue(key, QStringLiteral("%1=%2").arg(name, text),
                              Module1::StrictFault(key, text));
    }
    return value;
}

// Returns whole milliseconds: 2 gives 2000, 0.25 gives 250, and 0.0004 rounds to 0. cause is
// written only when nothing is returned.
std::optional<qint64> secondsValue(const toml::node& node, const char* key, QString* cause) {
    std::optional<double> seconds;
    if (const auto* whole = node.as_integer()) {
        seconds = double(whole->get());
    } else if (const auto* real = node.as_floating_point()) {
        seconds = real->get();
    }
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // along with negative and too large values; TOML allows nan and inf as floats.
    if (!seconds || !(*seconds >= 0 && *seconds <= kMaxSeconds)) {
        *cause = QStringLiteral("%1 无效：应为 0 到 %2 之间的秒数")
                     .arg(QLatin1String(key))
                     .arg(kMaxSeconds);
        return std::nullopt;
    }
    return qint64(std::llround(*seconds * 1000));
}

// Reads one step's table; its error, if any.
class StepReader {
public:
    // Keeps the table and the file map by reference, so both must outlive the reader;
    // readSection() makes a new reader for each step and drops it at once. planDir is the folder
    // that relative paths start from.
    StepReader(const toml::table& table, const QString& planDir,
               std::map<QString, QByteArray>& files)
        : m_table(table), m_dir(planDir), m_files(files) {}

    // Stops at the first fault. The order is name, do, unknown keys, retry, then the keys of the
    // kind, and later checks rely on earlier ones. step may be partly filled when a refusal comes
    // back.
    std::optional<Refusal> read(PlanStep& step) {
        step.line = lineOf(m_table);
        const toml::node* name = m_table.get("name");
        if (!name) {
            return refuse(m_table, QStringLiteral("步骤缺少 name"));
        }
        if (!name->as_string() || fromToml(name->as_string()->get()).trimmed().isEmpty()) {
            return refuse(*name, QStringLiteral("name 应为不空的文字"));
        }
        // Stored trimmed, so that " a " and "a" count as the same name when readPlan() looks for
        // duplicates.
        step.name = fromToml(name->as_string()->get()).trimmed();
        const toml::node* what = m_table.get("do");
        if (!what) {
            return refuse(m_table,
                          QStringLiteral("步骤“%1”缺少 do（%2）").arg(step.name, kindList()));
        }
        // A do that is not text matches no row of kinds(), and the refusal below then says so in
        // place of quoting a word.
        const QString kind = what->as_string() ? fromToml(what->as_string()->get()) : QString();
        const auto info = std::find_if(kinds().begin(), kinds().end(), [&](const KindInfo& each) {
            return kind == QLatin1String(each.name);
        });
        if (info == kinds().end()) {
            return refuse(
                *what, QStringLiteral("未知的步骤：%1（可用：%2）")
                           .arg(what->as_string() ? kind : QStringLiteral("非文字"), kindList()));
        }
        step.kind = info->kind;
        // Each key is checked against the kind, so a misspelt or misplaced one is refused instead
        // of being passed over: expect in a run step, for example, ends here with the list of keys
        // that run does have.
        for (const auto& [key, value] : m_table) {
            const std::string_view text = key.str();
            // One side is a string_view, so this compares the characters and not the addresses;
            // the same holds for the search in info->keys.
            const auto common = [&text](const char* each) { return text == each; };
            if (std::any_of(kCommonStepKeys.begin(), kCommonStepKeys.end(), common)) {
                continue;
            }
            if (std::find(info->keys.begin(), info->keys.end(), text) == info->keys.end()) {
                QStringList allowed = {QStringLiteral("name"), QStringLiteral("do")};
                for (const char* each : info->keys) {
                    allowed << QString::fromLatin1(each);
                }
                allowed << QStringLiteral("retry") << QStringLiteral("retry_delay");
                return refuse(value, QStringLiteral("%1 步骤没有键 %2（可用：%3）")
                                         .arg(kind, fromToml(text), allowed.join(u'、')));
            }
        }
        if (auto refusal = readRetry(step)) {
            return refusal;
        }
        return readKind(step);
    }

private:
    // Points the message at the node at fault, which often stands some lines below the step's own
    // heading.
    static std::optional<Refusal> refuse(const toml::node& node, const QString& cause) {
        return Refusal{lineOf(node), cause};
    }

    // retry = N: a step that did not pass runs again, up to N times, retry_delay seconds after.
    std::optional<Refusal> readRetry(PlanStep& step) const {
        if (const toml::node* retry = m_table.get("retry")) {
            const auto* number = retry->as_integer();
            if (!number || number->get() < 0 || number->get() > kMaxRetries) {
                return refuse(*retry,
                              QStringLiteral("retry 应为 0 到 %1 之间的整数").arg(kMaxRetries));
            }
            step.retry = int(number->get());
        }
        if (const toml::node* delay = m_table.get("retry_delay")) {
            // The test is for the key, not its value: retry = 0 with a retry_delay is accepted, a
            // retry_delay alone is not.
            if (!m_table.get("retry")) {
                return refuse(*delay, QStringLiteral("retry_delay 只与 retry 一起使用"));
            }
            QString cause;
            const auto ms = secondsValue(*delay, "retry_delay", &cause);
            if (!ms) {
                return refuse(*delay, cause);
            }
            step.retryDelayMs = *ms;
        }
        return std::nullopt;
    }

    // The key that the step must have.
    const toml::node* required(const char* key, std::optional<Refusal>& refusal) const {
        // A null return and a filled refusal go together: callers test the pointer and then return
        // the refusal as it stands. A missing key has no line of its own, so the step's line is
        // given.
        const toml::node* node = m_table.get(key);
        if (!node) {
            refusal =
                Refusal{lineOf(m_table), QStringLiteral("步骤缺少 %1").arg(QLatin1String(key))};
        }
        return node;
    }

    // A table of at least one entry under key; shape says what it should be.
    const toml::table* requiredTable(const char* key, const QString& shape,
                                     std::optional<Refusal>& refusal) const {
        const toml::node* node = required(key, refusal);
        if (!node) {
            return nullptr;
        }
        const toml::table* table = node->as_table();
        // An empty table is refused like a wrong type, so callers can count on at least one entry
        // to loop over.
        if (!table || table->empty()) {
            refusal = refuse(*node, shape);
            return nullptr;
        }
        return table;
    }

    // motor may be left out wherever it is allowed; step.motor then keeps its default, and that is
    // no refusal.
    std::optional<Refusal> readMotor(PlanStep& step) const {
        const toml::node* motor = m_table.get("motor");
        if (!motor) {
            return std::nullopt;
        }
        const auto* number = motor->as_integer();
        if (!number || (number->get() != 1 && number->get() != 2)) {
            return refuse(*motor, QStringLiteral("motor 应为 1 或 2"));
        }
        step.motor = int(number->get());
        return std::nullopt;
    }

    std::optional<Refusal> readKind(PlanStep& step) {
        // Called for every kind: read() has already refused motor where the kind does not list it,
        // so there this finds nothing.
        std::optional<Refusal> refusal = readMotor(step);
        if (refusal) {
            return refusal;
        }
        // Without a default label a compiler can warn of a kind that has no case here.
        switch (step.kind) {
            case Kind::Apply:
                return readApply(step);
            case Kind::Set:
                return readValues(step);
            case Kind::Led:
            case Kind::Oc1: {
                const toml::node* on = required("on", refusal);
                if (!on) {
                    return refusal;
                }
                if (!on->as_boolean()) {
                    return refuse(*on, QStringLiteral("on 应为 true 或 false"));
                }
                step.on = on->as_boolean()->get();
                return std::nullopt;
            }
            case Kind::Read:
                return readLimits(step);
            case Kind::Inputs:
                return readInputs(step);
            case Kind::Id:
                return readId(step);
            case Kind::Wait: {
                const toml::node* seconds = required("seconds", refusal);
                if (!seconds) {
                    return refusal;
                }
                QString cause;
                const auto ms = secondsValue(*seconds, "seconds", &cause);
                if (!ms) {
                    return refuse(*seconds, cause);
                }
                step.waitMs = *ms;
                return std::nullopt;
            }
            case Kind::Prompt: {
                const toml::node* text = required("text", refusal);
                if (!text) {
                    return refusal;
                }
                // Only the test uses the trimmed text: a prompt of nothing but spaces is refused,
                // yet the text is stored as written, outer spaces and line breaks included.
                // readJudge() stores its question trimmed.
                if (!text->as_string() || fromToml(text->as_string()->get()).trimmed().isEmpty()) {
                    return refuse(*text, QStringLiteral("text 应为不空的文字"));
                }
                step.text = fromToml(text->as_string()->get());
                return std::nullopt;
            }
            case Kind::Judge:
                return readJudge(step);
            case Kind::SetId: {
                const toml::node* id = required("id", refusal);
                if (!id) {
                    return refusal;
                }
                const auto* number = id->as_integer();
                if (!number || number->get() < 0 || number->get() > 255) {
                    return refuse(*id, QStringLiteral("id 应为 0 到 255 之间的整数"));
                }
                // Being within 0 to 255 is not enough: a number that Wire::isIdMarker() reports is
                // refused too, with its own message. The range test comes first, so the cast to
                // int loses nothing.
                if (Wire::isIdMarker(int(number->get()))) {
                    return refuse(*id, markerError(QStringLiteral("id"), int(number->get())));
                }
                step.newId = int(number->get());
                return std::nullopt;
            }
            // These kinds have no key of their own but motor, which is already read.
            case Kind::Run:
            case Kind::Stop:
            case Kind::Forward:
            case Kind::Reverse:
            case Kind::Save:
                return std::nullopt;
        }
        return std::nullopt;
    }

    std::optional<Refusal> readJudge(PlanStep& step) const {
        std::optional<Refusal> refusal;
        const toml::node* question = required("question", refusal);
        if (!question) {
            return refusal;
        }
        if (!question->as_string() || fromToml(question->as_string()->get()).trimmed().isEmpty()) {
            return refuse(*question,
                          QStringLiteral("question 应为不空的文字，如 \"LED 亮了吗？\""));
        }
        // The question shares the field text with a prompt's text; step.kind tells the two apart.
        step.text = fromToml(question->as_string()->get()).trimmed();
        if (const toml::node* picture = m_table.get("picture")) {
            if (!picture->as_string()) {
                return refuse(*picture, QStringLiteral("picture 应为图片文件的路径"));
            }
            const QString given = fromToml(picture->as_string()->get());
            // A relative path starts at the plan's folder, an absolute one is kept as it is. The
            // file is looked up while the plan is read, so a missing picture refuses the whole
            // plan and does not surface in the middle of a run.
            const QFileInfo file(QDir(m_dir).filePath(given));
            if (!file.isFile() || !file.isReadable()) {
                return refuse(*picture, QStringLiteral("图片 %1 不存在或无法读取").arg(given));
            }
            step.picture = file.filePath();
        }
        return std::nullopt;
    }

    // Reads the parameter file along with the plan and keeps its content in step.paramSet, so the
    // step holds the values as they were at that time. The checks go from file to bytes to text to
    // sets, and each failure is reported at the plan's line, not at a line of the parameter file.
    std::optional<Refusal> readApply(PlanStep& step) const {
        std::optional<Refusal> refusal;
        const toml::node* node = required("file", refusal);
        if (!node) {
            return refusal;
        }
        if (!node->as_string()) {
            return refuse(*node, QStringLiteral("file 应为参数集文件的路径"));
        }
        const QString given = fromToml(node->as_string()->get());
        const QString path = QDir(m_dir).filePath(given);
        QString error;
        const std::optional<QByteArray> bytes =
            readInputFile(path, QStringLiteral("参数集"), &error);
        if (!bytes) {
            return refuse(*node, QStringLiteral("无法读取参数集 %1：%2").arg(given, error));
        }
        const std::optional<QByteArray> text = utf8Text(*bytes, &error);
        if (!text) {
            return refuse(*node, QStringLiteral("%1：%2").arg(given, error));
        }
        // The hash is of the bytes as read, before utf8Text() drops a byte order mark or converts,
        // so it matches what a SHA-256 tool gives for the file. The map is keyed by the path as
        // the plan writes it: two steps with the same path share one entry.
        m_files[given] = QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256).toHex();
        const auto sets = parseParamSets(*text, &error);
        if (!sets) {
            return refuse(*node, QStringLiteral("%1：%2").arg(given, error));
        }
        // The exact count is what makes front() below valid: an empty list is refused here as well
        // as one with two sets.
        if (sets->size() != 1) {
            return refuse(
                *node,
                QStringLiteral("%1 中有 %2 个参数集，步骤只写一个").arg(given).arg(sets->size()));
        }
        const ParamSet& set = sets->front();
        // Tested ahead of the motors, so that the operator sees the recorded failure and not a
        // complaint about missing keys.
        if (set.failure) {
            return refuse(
                *node,
                QStringLiteral("%1：这是一次失败的读取，没有参数（%2）").arg(given, *set.failure));
        }
        // An apply step has no motor key, so the set must hold both motors; with only motors.1
        // present, the message names motors.2.
        for (const int motor : {1, 2}) {
            if (!set.motors.count(motor)) {
                return refuse(*node,
                              QStringLiteral("%1：参数集缺少键：motors.%2").arg(given).arg(motor));
            }
        }
        step.paramSet = set;
        return std::nullopt;
    }

    std::optional<Refusal> readValues(PlanStep& step) const {
        std::optional<Refusal> refusal;
        const toml::table* values = requiredTable(
            "values", QStringLiteral("values 应为至少一个参数的表，如 { speed = 300 }"), refusal);
        if (!values) {
            return refusal;
        }
        for (const auto& [name, value] : *values) {
            const std::optional<Key> key = keyNamed(fromToml(name.str()));
            // A name can be a known parameter and still not be settable; both cases get the same
            // message, which lists what set accepts.
            if (!key || !settable(*key)) {
                return refuse(value, QStringLiteral("无法设定“%1”：set 接受 microsteps、angle、"
                                                    "direction、start、accel、speed、distance")
                                         .arg(fromToml(name.str())));
            }
            QString cause;
            const auto number = paramValue(*key, value, &cause);
            if (!number) {
                return refuse(value, cause);
            }
            step.values[*key] = *number;
        }
        return std::nullopt;
    }

    // A value, or [lowest, highest].
    static std::optional<Refusal> readRange(
        const toml::node& node,
        const std::function<std::optional<qint32>(const toml::node&, QString*)>& value,
        std::pair<qint32, qint32>& range) {
        QString cause;
        // For an id step, [3, 7] gives {3, 7} and a plain 5 gives {5, 5}, so later code has a
        // single form to deal with. Equal ends are accepted, [7, 3] is refused.
        if (const toml::array* pair = node.as_array()) {
            if (pair->size() != 2) {
                return refuse(node, QStringLiteral("限值应为一个数，或 [最小值, 最大值]"));
            }
            const auto low = value(*pair->get(0), &cause);
            // The upper value is read only if the lower one was, so cause still holds the first
            // fault when either fails.
            const auto high = low ? value(*pair->get(1), &cause) : std::nullopt;
            if (!high) {
                return refuse(node, cause);
            }
            if (*low > *high) {
                return refuse(
                    node, QStringLiteral("限值 [%1, %2]：最小值大于最大值").arg(*low).arg(*high));
            }
            range = {*low, *high};
            return std::nullopt;
        }
        const auto exact = value(node, &cause);
        if (!exact) {
            return refuse(node, cause);
        }
        range = {*exact, *exact};
        return std::nullopt;
    }

    std::optional<Refusal> readLimits(PlanStep& step) const {
        std::optional<Refusal> refusal;
        const toml::table* expect = requiredTable(
            "expect", QStringLiteral("expect 应为至少一个参数的表，如 { speed = [290, 310] }"),
            refusal);
        if (!expect) {
            return refusal;
        }
        for (const auto& [name, value] : *expect) {
            const std::optional<Key> key = keyNamed(fromToml(name.str()));
            // Unlike in a set step, the parameter need not be settable, which is why the names
            // offered come from allKeys().
            if (!key) {
                QStringList names;
                for (const Key each : allKeys()) {
                    names << keyName(each);
                }
                return refuse(value, QStringLiteral("未知的参数：%1（可用：%2）")
                                         .arg(fromToml(name.str()), names.join(u'、')));
            }
            // Directions are words with no order between them, so a range would mean nothing. A
            // single word still goes through readRange() and becomes a pair of equal ends.
            if (*key == Key::Direction && value.as_array()) {
                return refuse(value, QStringLiteral("direction 只能给出一个方向"));
            }
            // readRange() writes straight into the map's entry, which is created here even when
            // the value is then refused; the refusal ends the reading of the plan, so that entry
            // is not used.
            if (refusal = readRange(
                    value,
                    [key = *key](const toml::node& each, QString* cause) {
                        return paramValue(key, each, cause);
                    },
                    step.limits[*key]);
                refusal) {
                return refusal;
            }
        }
        return std::nullopt;
    }

    std::optional<Refusal> readInputs(PlanStep& step) const {
        std::optional<Refusal> refusal;
        const toml::table* expect = requiredTable(
            "expect", QStringLiteral("expect 应为至少一个输入的表，如 { in1 = true }"), refusal);
        if (!expect) {
            return refusal;
        }
        for (const auto& [name, value] : *expect) {
            const QString input = fromToml(name.str());
            int number = 0;
            // number stays 0 when no name fits: "in3" gives 3, while "in0", "in5" and "IN1" are
            // refused.
            for (int each = 1; each <= 4; ++each) {
                if (input == QStringLiteral("in%1").arg(each)) {
                    number = each;
                }
            }
            if (number == 0) {
                return refuse(
                    value, QStringLiteral("未知的输入：%1（可用：in1、in2、in3、in4）").arg(input));
            }
            if (!value.as_boolean()) {
                return refuse(value,
                              QStringLiteral("%1 应为 true（有效）或 false（无效）").arg(input));
            }
            step.inputs[number] = value.as_boolean()->get();
        }
        // Optional: without it step.withinMs keeps its default.
        if (const toml::node* within = m_table.get("within")) {
            QString cause;
            const auto ms = secondsValue(*within, "within", &cause);
            if (!ms) {
                return refuse(*within, cause);
            }
            step.withinMs = *ms;
        }
        return std::nullopt;
    }

    std::optional<Refusal> readId(PlanStep& step) const {
        std::optional<Refusal> refusal;
        const toml::node* node = required("expect", refusal);
        if (!node) {
            return refusal;
        }
        std::pair<qint32, qint32> range;
        // The same range reading as for parameters, with a plain integer test from 0 to 255 in
        // place of paramValue().
        refusal = readRange(
            *node,
            [](const toml::node& each, QString* cause) -> std::optional<qint32> {
                const auto* number = each.as_integer();
                if (!number || number->get() < 0 || number->get() > 255) {
                    *cause = QStringLiteral("设备ID应为 0 到 255 之间的整数");
                    return std::nullopt;
                }
                return qint32(number->get());
            },
            range);
        // limitsText() and stepLimits() dereference idLimits without a test, so an id step must
        // not get through without it; with expect required and this assignment on success, none
        // does.
        if (!refusal) {
            step.idLimits = range;
        }
        return refusal;
    }

    const toml::table& m_table;
    QString m_dir;
    std::map<QString, QByteArray>& m_files;
};

std::optional<Refusal> readSection(const toml::node& node, const char* section,
                                   const QString& planDir, std::vector<PlanStep>& steps,
                                   std::map<QString, QByteArray>& files) {
    const toml::array* array = node.as_array();
    // [step] in single brackets gives a table and not an array, and is refused here with a message
    // showing the double ones. toml++ also answers false for an empty array, so step = [] does not
    // pass as a section.
    if (!array || !array->is_array_of_tables()) {
        return Refusal{lineOf(node),
                       QStringLiteral("%1 应写作 [[%1]] 开头的表").arg(QLatin1String(section))};
    }
    for (const toml::node& each : *array) {
        PlanStep step;
        // as_table() cannot be null here, since all elements were found to be tables above. A step
        // is added only once it was read in full, and the steps keep the file's order.
        if (auto refusal = StepReader(*each.as_table(), planDir, files).read(step)) {
            return refusal;
        }
        steps.push_back(step);
    }
    return std::nullopt;
}

// Fills plan piece by piece and may leave it half filled when it returns a refusal; loadPlan()
// then drops it.
std::optional<Refusal> readPlan(const toml::table& root, const QString& planDir, Plan& plan) {
    // Unknown keys come first: a misspelt retest_limit or [[end]] would otherwise go unnoticed and
    // the plan would be taken with the defaults.
    for (const auto& [key, value] : root) {
        const std::string_view text = key.str();
        if (text != "name" && text != "step" && text != "end" && text != "retest_limit") {
            return Refusal{
                lineOf(value),
                QStringLiteral("计划没有键 %1（可用：name、retest_limit、[[step]]、[[end]]）")
                    .arg(fromToml(text))};
        }
    }
    if (const toml::node* limit = root.get("retest_limit")) {
        const auto* number = limit->as_integer();
        if (!number || number->get() < 0 || number->get() > kMaxRetestLimit) {
            return Refusal{
                lineOf(*limit),
                QStringLiteral("retest_limit 应为 0 到 %1 之间的整数").arg(kMaxRetestLimit)};
        }
        plan.retestLimit = int(number->get());
    }
    if (const toml::node* name = root.get("name")) {
        if (!name->as_string()) {
            return Refusal{lineOf(*name), QStringLiteral("name 应为文字")};
        }
        plan.name = fromToml(name->as_string()->get());
    }
    const toml::node* steps = root.get("step");
    if (!steps) {
        // There is no node to point at when step is missing, so the message names the first line.
        return Refusal{1, QStringLiteral("计划中没有步骤（[[step]]）")};
    }
    if (auto refusal = readSection(*steps, "step", planDir, plan.steps, plan.parameterFiles)) {
        return refusal;
    }
    if (const toml::node* end = root.get("end")) {
        if (auto refusal = readSection(*end, "end", planDir, plan.end, plan.parameterFiles)) {
            return refusal;
        }
        // Whatever else the end section does, the motors stop.
        for (const int motor : {1, 2}) {
            // Each motor needs a stop step of its own: an end section that stops only motor 1 is
            // refused over motor 2. Where in the section the stops stand is not checked.
            if (std::none_of(plan.end.begin(), plan.end.end(), [motor](const PlanStep& step) {
                    return step.kind == Kind::Stop && step.motor == motor;
                })) {
                return Refusal{
                    lineOf(*end),
                    QStringLiteral("结束段没有停止电机%1的步骤（do = \"stop\"，motor = %1）")
                        .arg(motor)};
            }
        }
    } else {
        // The defaults come in only when [[end]] is absent; a plan with its own end section gets
        // none of them added.
        plan.end = endDefaults();
    }
    // Names must be unique over both sections together, so a step of [[end]] cannot repeat one of
    // [[step]]. The map keeps the line where each name was first used.
    QHash<QString, int> lines;
    for (const auto* section : {&plan.steps, &plan.end}) {
        for (const PlanStep& step : *section) {
            if (!lines.contains(step.name)) {
                lines.insert(step.name, step.line);
            } else if (step.line == 0) {
                return Refusal{lines.value(step.name),
                               QStringLiteral("步骤名“%1”是默认结束段的步骤名，请换一个，"
                                              "或写出自己的 [[end]]")
                                   .arg(step.name)};
            } else {
                return Refusal{step.line, QStringLiteral("步骤名“%1”用了两次").arg(step.name)};
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// Goes through toJson() so that the text shows the same value as the JSON form, then through a
// variant, which turns numbers and strings alike into text.
QString plainText(Key key, qint32 value) {
    return toJson({{key, value}}).value(keyName(key)).toVariant().toString();
}

// The end section counts as well: a step there that asks the operator needs someone to answer just
// as one in the main section does.
bool Plan::hasPrompt() const {
    return std::any_of(steps.begin(), steps.end(),
                       [](const PlanStep& step) { return step.asksOperator(); }) ||
           std::any_of(end.begin(), end.end(),
                       [](const PlanStep& step) { return step.asksOperator(); });
}

std::optional<QByteArray> readInputFile(const QString& path, const QString& what, QString* error) {
    // Tested before opening, since opening a named pipe can block until something writes to it. A
    // path that does not exist passes this test and fails at open(), which supplies the system's
    // reason.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        *error = QStringLiteral("不是普通文件（管道、设备或文件夹不能作为%1）").arg(what);
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = systemErrorText(file.errorString(), QStringLiteral("无法打开"));
        return std::nullopt;
    }
    // One byte more than the limit is asked for: getting 1048577 bytes proves the file too large
    // without reading all of it, and a file of exactly 1 MiB still passes.
    QByteArray bytes = file.read(kMaxInputBytes + 1);
    if (bytes.size() > kMaxInputBytes) {
        *error = QStringLiteral("文件大于 %1 KiB，不是%2").arg(kMaxInputBytes / 1024).arg(what);
        return std::nullopt;
    }
    return bytes;
}

// Returns the text as UTF-8 without its byte order mark. The result can differ from the input, so
// a hash of the file has to be taken from the original bytes, as readApply() and loadPlan() do.
std::optional<QByteArray> utf8Text(const QByteArray& bytes, QString* error) {
    const auto startsWith = [&bytes](const char* mark, int size) {
        return bytes.startsWith(QByteArray(mark, size));
    };
    if (startsWith("\xEF\xBB\xBF", 3)) {
        return utf8Text(bytes.mid(3), error);
    }
    if (startsWith("\xFF\xFE", 2) || startsWith("\xFE\xFF", 2)) {
        const bool little = bytes[0] == '\xFF';
        QString text;
        for (qsizetype i = 2; i + 1 < bytes.size(); i += 2) {
            // After FF FE the bytes 41 00 give low 0x41 and high 0x00, so "A"; after FE FF the
            // same letter is 00 41. A character above U+FFFF arrives as two units, which toUtf8()
            // joins.
            const quint16 low = quint8(bytes[little ? i : i + 1]);
            const quint16 high = quint8(bytes[little ? i + 1 : i]);
            text += QChar(char16_t(low | (high << 8)));
        }
        return text.toUtf8();
    }
    // Stateless makes a sequence cut off at the end of the file count as an error; otherwise the
    // decoder would keep it and wait for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    // ASCII text saved as UTF-16 without a mark is valid UTF-8 with a zero byte beside each
    // letter, so the decoder alone would accept it; the test for zeros catches it.
    if (decoder.hasError() || bytes.contains('\0')) {
        *error = QStringLiteral(
            "文件不是 UTF-8 编码（记事本的“ANSI”即 GBK，或没有字节顺序标记的 UTF-16）：请用"
            "“另存为”选择 UTF-8 编码保存后再试");
        return std::nullopt;
    }
    return bytes;
}

std::vector<PlanStep> endDefaults() {
    std::vector<PlanStep> steps;
    for (const int motor : {1, 2}) {
        PlanStep stop;
        stop.kind = Kind::Stop;
        stop.motor = motor;
        stop.name = QStringLiteral("停止电机%1").arg(motor);
        steps.push_back(stop);
    }
    // on is not set for this step or for the OC1 step below, so both depend on PlanStep's default
    // for it.
    PlanStep led;
    led.kind = Kind::Led;
    led.name = QStringLiteral("LED熄灭");
    steps.push_back(led);
    PlanStep oc1;
    oc1.kind = Kind::Oc1;
    oc1.name = QStringLiteral("OC1断开");
    steps.push_back(oc1);
    return steps;
}

// On success table and bytes are set; on a failure error is filled and table stays empty, which is
// what loadPlan() tests.
TomlFile readTomlFile(const QString& path, const QString& what) {
    TomlFile file;
    QString cause;
    const std::optional<QByteArray> bytes = readInputFile(path, what, &cause);
    if (!bytes) {
        file.error = QStringLiteral("无法读取%1 %2：%3").arg(what, path, cause);
        return file;
    }
    const std::optional<QByteArray> utf8 = utf8Text(*bytes, &cause);
    if (!utf8) {
        file.error = QStringLiteral("%1 %2：%3").arg(what, path, cause);
        return file;
    }
    const QByteArray& text = *utf8;
    // Has to stand before toml::parse(), the call it guards, and to work on the converted text,
    // since the brackets of a UTF-16 file are not single bytes. 32 levels still pass, 33 do not.
    if (nestingOf(text) > kMaxNesting) {
        file.error = QStringLiteral("%1 %2：表或数组嵌套超过 %3 层，不是%1")
                         .arg(what, path)
                         .arg(kMaxNesting);
        return file;
    }
    const std::string source = QFileInfo(path).fileName().toStdString();
    toml::parse_result parsed = toml::parse(std::string_view(text.constData(), size_t(text.size())),
                                            std::string_view(source));
    if (!parsed) {
        file.error = QStringLiteral("%1:%2：TOML 语法错误（%3）")
                         .arg(path)
                         .arg(parsed.error().source().begin.line)
                         .arg(fromToml(parsed.error().description()));
        return file;
    }
    // bytes takes the file's content as read, not the converted text, so that loadPlan() hashes
    // what is on disk.
    file.table = std::move(parsed).table();
    file.bytes = *bytes;
    return file;
}

std::optional<Plan> loadPlan(const QString& path, QString* error) {
    const TomlFile file = readTomlFile(path, QStringLiteral("测试计划"));
    if (!file.table) {
        *error = file.error;
        return std::nullopt;
    }
    Plan plan;
    plan.path = path;
    plan.sha256 = QCryptographicHash::hash(file.bytes, QCryptographicHash::Sha256).toHex();
    // The folder is made absolute, so files named in the plan are found from the plan's place
    // whatever the working directory is.
    if (const auto refusal = readPlan(*file.table, QFileInfo(path).absolutePath(), plan)) {
        *error = QStringLiteral("%1:%2：%3").arg(path).arg(refusal->line).arg(refusal->cause);
        return std::nullopt;
    }
    return plan;
}

// Expects a kind that has a row in kinds(): the result of the search is used without a test for
// the end.
QString kindName(PlanStep::Kind kind) {
    const auto info = std::find_if(kinds().begin(), kinds().end(),
                                   [kind](const KindInfo& each) { return each.kind == kind; });
    return QString::fromLatin1(info->name);
}

// Lists only the keys in KindInfo: name, do, retry and retry_delay, which any step may have, are
// not among them.
std::vector<std::pair<QString, QStringList>> stepKinds() {
    std::vector<std::pair<QString, QStringList>> listed;
    for (const KindInfo& info : kinds()) {
        QStringList keys;
        for (const char* key : info.keys) {
            keys << QString::fromLatin1(key);
        }
        listed.emplace_back(QString::fromLatin1(info.name), keys);
    }
    return listed;
}

// Inputs 1 = true and 3 = false give "in1 on, in3 off"; an id range {3, 7} gives "id 3..7" and {5,
// 5} gives "id 5". Kinds without limits give an empty text.
QString limitsText(const PlanStep& step) {
    QStringList parts;
    const auto range = [](const std::pair<qint32, qint32>& limits,
                          const std::function<QString(qint32)>& shown) {
        return limits.first == limits.second
                   ? shown(limits.first)
                   : QStringLiteral("%1..%2").arg(shown(limits.first), shown(limits.second));
    };
    switch (step.kind) {
        case Kind::Read:
            for (const auto& [key, limits] : step.limits) {
                parts << QStringLiteral("%1 %2").arg(
                    keyName(key),
                    range(limits, [key = key](qint32 value) { return plainText(key, value); }));
            }
            break;
        case Kind::Inputs:
            for (const auto& [input, active] : step.inputs) {
                parts << QStringLiteral("in%1 %2").arg(input).arg(active ? QStringLiteral("on")
                                                                         : QStringLiteral("off"));
            }
            break;
        case Kind::Id:
            parts << QStringLiteral("id %1").arg(
                range(*step.idLimits, [](qint32 value) { return QString::number(value); }));
            break;
        default:
            break;
    }
    return parts.join(QStringLiteral(", "));
}

namespace {

// The unit a parameter's plain value is in.
QString unitOf(Key key) {
    // Parameters without a case, such as the direction, get an empty text for their unit.
    switch (key) {
        case Key::StepAngle:
            return QStringLiteral("°");
        case Key::StartFreq:
        case Key::AccFreq:
            return QStringLiteral("Hz");
        case Key::Speed:
            return QStringLiteral("RPM");
        case Key::Distance:
            return QStringLiteral("pulses");
        default:
            return {};
    }
}

}  // namespace

// Covers the same kinds as limitsText(), but gives name, lowest, highest and unit as separate
// values. A new kind with limits needs a case in both switches, or it shows up in one form and not
// in the other.
std::vector<StepLimit> stepLimits(const PlanStep& step) {
    std::vector<StepLimit> limits;
    switch (step.kind) {
        case Kind::Read:
            for (const auto& [key, range] : step.limits) {
                const QString name = keyName(key);
                // Each end is converted by toJson() under the parameter's name and taken out
                // again, so a limit has the same form as a value that toJson() writes.
                limits.push_back({name, toJson({{key, range.first}}).value(name),
                                  toJson({{key, range.second}}).value(name), unitOf(key)});
            }
            break;
        case Kind::Inputs:
            for (const auto& [input, active] : step.inputs) {
                // An input has one expected state, so it stands as both lowest and highest.
                limits.push_back({QStringLiteral("in%1").arg(input), active, active, {}});
            }
            break;
        case Kind::Id:
            limits.push_back(
                {QStringLiteral("id"), step.idLimits->first, step.idLimits->second, {}});
            break;
        default:
            break;
    }
    return limits;
}

}  // namespace Ctl
