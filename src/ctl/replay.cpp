// SPDX-License-Identifier: MIT
#include "ctl/replay.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include "ctl/decode.h"
#include "protocol/catalogue.h"
#include "protocol/describe.h"

namespace Ctl {

namespace {

using Kind = Receive::RecordRow::Kind;

// Every name a frame can have, as the record names it.
QStringList commandNames() {
    QStringList names;
    for (const Wire::CommandInfo& info : Wire::kCommands) {
        // Io is left out because its frames are named by their function; the loop below adds those
        // names. parseIgnore both checks against this list and prints it in its error.
        if (info.command != Wire::Command::Io) {
            names << QString::fromUtf8(info.name);
        }
    }
    for (const Wire::IoFunctionInfo& io : Wire::kIoFunctions) {
        names << QString::fromUtf8(io.name);
    }
    return names;
}

// Position ranges count both ends, and the rules add up: one covering rule that holds the position
// is enough. A rule without positions has no effect here, as compareAnswers deals with such rules
// before it looks at single bytes.
bool ignoredAt(const std::vector<IgnoreRule>& rules, const QByteArray& frame, int position) {
    for (const IgnoreRule& rule : rules) {
        if (!rule.covers(frame)) {
            continue;
        }
        for (const auto& [first, last] : rule.bytes) {
            if (position >= first && position <= last) {
                return true;
            }
        }
    }
    return false;
}

// An answer for the operator: its bytes and what it says, or that there was none.
QString answerWords(const QByteArray& frame, const std::optional<QByteArray>& answer) {
    return answer ? QStringLiteral("%1（%2）")
                        .arg(Wire::hexBytes(*answer), Wire::describeAnswerTo(*answer, frame))
                  : QStringLiteral("无应答");
}

// The fields of the recorded answer that hold a differing byte, each with the replayed
// answer's words for the same bytes.
QStringList differingFields(const QByteArray& recorded, const QByteArray& replayed,
                            const QList<int>& differing) {
    // The answer's fields are matched by place, not by words. A differing byte that lies in no
    // field of the recorded answer gets no line here; add() still lists its position.
    QStringList lines;
    const std::vector<Wire::Field> now = Wire::answerFields(replayed);
    for (const Wire::Field& field : Wire::answerFields(recorded)) {
        // A field spans first up to, but not including, first + count: with first 4 and count 2 it
        // holds positions 4 and 5.
        const bool differs = std::any_of(differing.begin(), differing.end(), [&](int position) {
            return position >= field.first && position < field.first + field.count;
        });
        if (!differs) {
            continue;
        }
        // The replayed answer may be split into other fields than the recorded one. Only a field
        // with the same start and length is comparable in words; otherwise the raw bytes of that
        // span are shown.
        const auto same = std::find_if(now.begin(), now.end(), [&](const Wire::Field& other) {
            return other.first == field.first && other.count == field.count;
        });
        lines << QStringLiteral("    %1：%2 → %3")
                     .arg(field.count == 1 ? QString::number(field.first)
                                           : QStringLiteral("%1-%2")
                                                 .arg(field.first)
                                                 .arg(field.first + field.count - 1),
                          field.words,
                          same == now.end() ? Wire::hexBytes(replayed.mid(field.first, field.count))
                                            : same->words);
    }
    return lines;
}

QJsonValue answerJson(const QByteArray& frame, const std::optional<QByteArray>& answer) {
    // No answer becomes a JSON null, so a reader of the output can tell it from an answer object.
    if (!answer) {
        return QJsonValue::Null;
    }
    return QJsonObject{{QStringLiteral("hex"), Wire::hexBytes(*answer)},
                       {QStringLiteral("meaning"), Wire::describeAnswerTo(*answer, frame)}};
}

}  // namespace

// A code takes precedence over a name. A frame too short to have a code byte is not covered by a
// code rule, and the size test must come first to keep the index in range.
bool IgnoreRule::covers(const QByteArray& frame) const {
    if (code) {
        return frame.size() > Wire::FramePos::kCode &&
               quint8(frame[Wire::FramePos::kCode]) == *code;
    }
    // A rule with neither code nor name covers every frame. The name is worked out from the whole
    // frame, so a rule can name a single Io function.
    return command.isEmpty() || Wire::commandName(Wire::commandOf(frame), frame) == command;
}

// Splits the text at the first @. Before it stands a code, a name or nothing; after it the
// positions. For example, 0x0F@3,5-6 gives code 15 and the ranges (3,3) and (5,6).
std::optional<IgnoreRule> parseIgnore(const QString& text, QString* error) {
    const auto failed = [&](const QString& why) {
        *error = QStringLiteral("--ignore %1 无效：%2").arg(text, why);
        return std::nullopt;
    };
    IgnoreRule rule;
    const qsizetype at = text.indexOf(u'@');
    const QString what = at < 0 ? text : text.left(at);
    static const QRegularExpression code(QStringLiteral("^0[xX]([0-9A-Fa-f]{1,2})$"));
    // The pattern allows one or two hexadecimal digits, so the value fits in the quint8.
    if (const QRegularExpressionMatch match = code.match(what); match.hasMatch()) {
        rule.code = quint8(match.captured(1).toUInt(nullptr, 16));
    } else if (!what.isEmpty()) {
        if (!commandNames().contains(what)) {
            return failed(QStringLiteral("没有这个命令（命令名如 %1，或命令码如 0x0F）")
                              .arg(commandNames().join(QStringLiteral("、"))));
        }
        rule.command = what;
    }
    // Without @ the rule leaves out the whole answer, which is why an empty text is refused: it
    // would match every frame and compare nothing.
    if (at < 0) {
        if (what.isEmpty()) {
            return failed(QStringLiteral("应为 命令、命令@字节位置 或 @字节位置"));
        }
        return rule;
    }
    static const QRegularExpression range(QStringLiteral("^(\\d{1,2})(?:-(\\d{1,2}))?$"));
    // Empty parts are kept by the split and fail the pattern, so a bare @ or a doubled comma is an
    // error. A rule written with @ therefore has at least one range and can't turn into one for
    // the whole answer.
    for (const QString& part : text.mid(at + 1).split(u',')) {
        const QRegularExpressionMatch match = range.match(part);
        const int first = match.captured(1).toInt();
        // A single position N becomes the range N to N.
        const int last = match.hasCaptured(2) ? match.captured(2).toInt() : first;
        if (!match.hasMatch() || first > last || last >= Wire::kReadoutSize) {
            return failed(QStringLiteral("字节位置“%1”应为 N 或 A-B，0 ≤ A ≤ B ≤ %2")
                              .arg(part)
                              .arg(Wire::kReadoutSize - 1));
        }
        rule.bytes << std::make_pair(first, last);
    }
    return rule;
}

// Works in two passes: the first checks the sent frames of all ports and settles which port is
// meant, the second collects that port's frames. A sent row that is no frame fails the whole
// record, even on a port that would not be chosen.
std::optional<std::vector<Recorded>> recordedFrames(const QList<Receive::ReadRow>& rows,
                                                    bool capture, QString* port, QString* error) {
    QStringList ports;
    for (const Receive::ReadRow& row : rows) {
        if (row.row.kind != Kind::Sent) {
            continue;
        }
        // The host sends whole frames only: anything else was changed after it was written, and
        // is sent to no board.
        if (!Wire::isFrame(row.row.bytes)) {
            *error = QStringLiteral("%1发送的字节不是一帧：%2")
                         .arg(placeOf(row, capture), row.row.bytes.isEmpty()
                                                         ? QStringLiteral("（没有字节）")
                                                         : Wire::hexBytes(row.row.bytes));
            return std::nullopt;
        }
        if (!ports.contains(row.port)) {
            ports << row.port;
        }
    }
    if (ports.isEmpty()) {
        *error = QStringLiteral("记录中没有发送的帧");
        return std::nullopt;
    }
    // A port that appears in the record only with received rows counts as absent, since it has
    // nothing to replay.
    if (!port->isEmpty() && !ports.contains(*port)) {
        *error = QStringLiteral("记录中没有串口 %1 发送的帧（记录中的串口：%2）")
                     .arg(*port, shownText(ports.join(QStringLiteral("、"))));
        return std::nullopt;
    }
    if (port->isEmpty() && ports.size() > 1) {
        *error = QStringLiteral("记录中有 %1 个串口发送的帧（%2）：请用 --from 选择一个")
                     .arg(ports.size())
                     .arg(shownText(ports.join(QStringLiteral("、"))));
        return std::nullopt;
    }
    if (port->isEmpty()) {
        *port = ports.first();
    }
    // From here the chosen port has sent at least one frame, so the returned list is not empty.
    std::vector<Recorded> frames;
    for (const Receive::ReadRow& row : rows) {
        if (row.port != *port) {
            continue;
        }
        if (row.row.kind == Kind::Sent) {
            frames.push_back(
                {placeOf(row, capture), row.line, row.row.msecs, row.row.bytes, std::nullopt});
        } else if (row.row.kind == Kind::Answer && !frames.empty() && !frames.back().answer &&
                   row.row.request == frames.back().frame) {
            frames.back().answer = row.row.bytes;
        }
    }
    return frames;
}

Comparison compareAnswers(const std::vector<IgnoreRule>& rules, const QByteArray& frame,
                          const std::optional<QByteArray>& recorded,
                          const std::optional<QByteArray>& replayed) {
    Comparison comparison;
    // Whole-answer rules are tried first, so they also cover an answer missing on either side.
    for (const IgnoreRule& rule : rules) {
        if (rule.bytes.isEmpty() && rule.covers(frame)) {
            comparison.ignored = true;
            return comparison;
        }
    }
    // Two missing answers are the same; one missing is a difference. Rules with byte positions
    // don't excuse it.
    if (!recorded || !replayed) {
        comparison.same = recorded.has_value() == replayed.has_value();
        return comparison;
    }
    const qsizetype common = qMin(recorded->size(), replayed->size());
    for (int i = 0; i < common; ++i) {
        if ((*recorded)[i] != (*replayed)[i] && !ignoredAt(rules, frame, i)) {
            comparison.differing << i;
        }
    }
    // Lengths count too: 8 bytes against 10 with the first 8 equal gives no differing position,
    // yet the answers are not the same.
    comparison.same = comparison.differing.isEmpty() && recorded->size() == replayed->size();
    return comparison;
}

// Call once for each replayed frame, since every call adds to the counts that summary() reports.
QStringList ReplayFindings::add(const std::vector<IgnoreRule>& rules, int number,
                                const Recorded& recorded, const std::optional<QByteArray>& answer) {
    const Comparison comparison = compareAnswers(rules, recorded.frame, recorded.answer, answer);
    if (comparison.ignored) {
        ++ignored;
        return {};
    }
    if (comparison.same) {
        return {};
    }
    // Counted in this direction only; an answer that is new in the replay is a difference but not
    // an unanswered frame.
    if (recorded.answer && !answer) {
        ++unanswered;
    }
    QStringList lines;
    lines << QStringLiteral("第 %1 帧（%2）%3")
                 .arg(number)
                 .arg(recorded.place, Wire::describeFrame(recorded.frame));
    lines << QStringLiteral("  记录中的应答：%1").arg(answerWords(recorded.frame, recorded.answer));
    lines << QStringLiteral("  重放时的应答：%1").arg(answerWords(recorded.frame, answer));
    QStringList positions;
    QJsonArray bytes;
    for (const int position : comparison.differing) {
        positions << QString::number(position);
        bytes.append(position);
    }
    // Positions exist only when both answers do, so both can be dereferenced here.
    if (!positions.isEmpty()) {
        lines << QStringLiteral("  不同的字节：%1").arg(positions.join(QStringLiteral("、")));
        lines << differingFields(*recorded.answer, *answer, comparison.differing);
    }
    // One entry for each differing frame, so the array's size is their count. Its bytes stay empty
    // when only presence or length differs.
    differences.append(
        QJsonObject{{QStringLiteral("frame"), number},
                    {QStringLiteral("line"), recorded.line},
                    {QStringLiteral("request"),
                     QJsonObject{{QStringLiteral("hex"), Wire::hexBytes(recorded.frame)},
                                 {QStringLiteral("meaning"), Wire::describeFrame(recorded.frame)}}},
                    {QStringLiteral("recorded"), answerJson(recorded.frame, recorded.answer)},
                    {QStringLiteral("replayed"), answerJson(recorded.frame, answer)},
                    {QStringLiteral("bytes"), bytes}});
    return lines;
}

QString ReplayFindings::summary(int frames) const {
    const int differing = int(differences.size());
    QString text = QStringLiteral("重放 %1 帧：").arg(frames);
    text += differing == 0 ? QStringLiteral("应答与记录全部相同")
                           : QStringLiteral("%1 帧的应答与记录不同").arg(differing);
    // Ignored frames are part of the total but not of the differing ones, so they are named
    // separately.
    if (ignored > 0) {
        text += QStringLiteral("（%1 帧的应答按 --ignore 未比较）").arg(ignored);
    }
    return text;
}

}  // namespace Ctl
