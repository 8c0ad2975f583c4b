// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "receive/recordreader.h"

// kerv-ctl replay: the frames of a recorded session, each with the answer it got then, and
// what of the answers is left out of the comparison (--ignore).
namespace Ctl {

// One frame the record's port sent, and the answer it got: none when the record holds none
// for it in its time (a late answer is none).
struct Recorded {
    QString place;  // where the frame stands in its file, for the operator (placeOf)
    int line = 0;   // of the record, or the capture's packet, from 1
    qint64 msecs = 0;
    QByteArray frame;
    std::optional<QByteArray> answer;
};

// --ignore [COMMAND][@BYTES]: the answers to the frames of COMMAND (its name as decode and the
// record name it, e.g. 数据读取 or 读取IN1\IN2, or its code as 0x0F), or to every frame when
// none is given; all of the answer, or only the byte positions BYTES (N or A-B, several with
// commas, from 0).
struct IgnoreRule {
    QString command;                   // empty: any
    std::optional<quint8> code;        // given as 0xHH
    QList<std::pair<int, int>> bytes;  // empty: the whole answer

    bool covers(const QByteArray& frame) const;
};
std::optional<IgnoreRule> parseIgnore(const QString& text, QString* error);

// The frames that `port` of the record sent (any port where the record names none or one;
// `port` must name one where it names several), each with its answer; `port` becomes the one
// taken. Nothing, with the reason, where there is no frame or the port is not clear.
std::optional<std::vector<Recorded>> recordedFrames(const QList<Receive::ReadRow>& rows,
                                                    bool capture, QString* port, QString* error);

// How an answer compares with the recorded one under the rules.
struct Comparison {
    bool ignored = false;  // a rule leaves the whole answer out
    bool same = true;
    QList<int> differing;  // the positions that differ where both have them
};
Comparison compareAnswers(const std::vector<IgnoreRule>& rules, const QByteArray& frame,
                          const std::optional<QByteArray>& recorded,
                          const std::optional<QByteArray>& replayed);

// What a replay found, frame by frame, for the operator and for --json: each frame whose answer
// differs from the record's.
struct ReplayFindings {
    QJsonArray differences;
    int ignored = 0;     // answers that a rule left out whole
    int unanswered = 0;  // frames answered in the record and not now

    // The answer to the record's frame `number` (from 1), compared under `rules`: what differs,
    // in lines for the operator; none where nothing does.
    QStringList add(const std::vector<IgnoreRule>& rules, int number, const Recorded& recorded,
                    const std::optional<QByteArray>& answer);
    // What the replay of `frames` frames came to, once done.
    QString summary(int frames) const;
};

}  // namespace Ctl
