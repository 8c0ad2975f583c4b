// SPDX-License-Identifier: MIT
#include "ctl/replay.h"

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
        if (info.command != Wire::Command::Io) {
            names << QString::fromUtf8(info.name);
        }
    }
    for (const Wire::IoFunctionInfo& io : Wire::kIoFunctions) {
        names << QString::fromUtf8(io.name);
    }
    return names;
}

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

}  // namespace

bool IgnoreRule::covers(const QByteArray& frame) const {
    if (code) {
        return frame.size() > Wire::FramePos::kCode &&
               quint8(frame[Wire::FramePos::kCode]) == *code;
    }
    return command.isEmpty() || Wire::commandName(Wire::commandOf(frame), frame) == command;
}

std::optional<IgnoreRule> parseIgnore(const QString& text, QString* error) {
    const auto failed = [&](const QString& why) {
        *error = QStringLiteral("--ignore %1 无效：%2").arg(text, why);
        return std::nullopt;
    };
    IgnoreRule rule;
    const qsizetype at = text.indexOf(u'@');
    const QString what = at < 0 ? text : text.left(at);
    static const QRegularExpression code(QStringLiteral("^0[xX]([0-9A-Fa-f]{1,2})$"));
    if (const QRegularExpressionMatch match = code.match(what); match.hasMatch()) {
        rule.code = quint8(match.captured(1).toUInt(nullptr, 16));
    } else if (!what.isEmpty()) {
        if (!commandNames().contains(what)) {
            return failed(QStringLiteral("没有这个命令（命令名如 %1，或命令码如 0x0F）")
                              .arg(commandNames().join(QStringLiteral("、"))));
        }
        rule.command = what;
    }
    if (at < 0) {
        if (what.isEmpty()) {
            return failed(QStringLiteral("应为 命令、命令@字节位置 或 @字节位置"));
        }
        return rule;
    }
    static const QRegularExpression range(QStringLiteral("^(\\d{1,2})(?:-(\\d{1,2}))?$"));
    for (const QString& part : text.mid(at + 1).split(u',')) {
        const QRegularExpressionMatch match = range.match(part);
        const int first = match.captured(1).toInt();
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
    for (const IgnoreRule& rule : rules) {
        if (rule.bytes.isEmpty() && rule.covers(frame)) {
            comparison.ignored = true;
            return comparison;
        }
    }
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
    comparison.same = comparison.differing.isEmpty() && recorded->size() == replayed->size();
    return comparison;
}

}  // namespace Ctl
