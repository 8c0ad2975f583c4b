// SPDX-License-Identifier: MIT
#include "ctl/boardops.h"

#include <memory>

#include "ctl/exchange.h"
#include "ctl/job.h"
#include "protocol/catalogue.h"
#include "protocol/describe.h"

namespace Ctl {

namespace {

// What the line carried in the device-ID frame's turn, from the first answer header on: one ID
// answer (FF EF, the read-ID marker, the ID, code 0), or proof of more than one board.
OpResult idFromTurn(QByteArray bytes, qint64 waitedMs) {
    // Works in two passes: whole answers of other commands are cut out first, then the first
    // header that is left is judged.
    const QByteArray header =
        QByteArray(1, char(Wire::kAnswerHeader0)) + char(Wire::kAnswerHeader1);
    // A whole answer of another command (its code in byte 4) is a late answer left on the line
    // by an earlier request, no board of this turn.
    for (qsizetype at = bytes.indexOf(header); at >= 0; at = bytes.indexOf(header, at)) {
        // Bytes after a removed answer move up to the same position, so the search goes on from
        // there; otherwise it moves one byte further, which lets the loop end. Answers with code 0
        // or the ReadData code stay in and are judged below, as does a header with too few bytes
        // behind it.
        if (bytes.size() - at >= Wire::kAnswerSize && bytes[at + Wire::AnswerPos::kCode] != 0 &&
            bytes[at + Wire::AnswerPos::kCode] != char(Wire::byte(Wire::Code::ReadData))) {
            bytes.remove(at, Wire::kAnswerSize);
        } else {
            ++at;
        }
    }
    const qsizetype at = bytes.indexOf(header);
    // Bytes before the header are passed over. A header without a whole answer behind it counts as
    // no answer.
    if (at >= 0 && bytes.size() - at >= Wire::kAnswerSize) {
        const QByteArray answer = bytes.mid(at, Wire::kAnswerSize);
        // Boards answering at once blend their answers; one board sends exactly one.
        if (bytes.size() > at + Wire::kAnswerSize) {
            // Even one byte beyond the first answer is taken as a sign of another board. The -1
            // stands for no ID, the true for several boards, which setId asks about.
            return {kCheckFailed, moreBoardsText(), -1, true};
        }
        // A single whole answer without the read-ID marker falls through to the error, which then
        // lists its bytes.
        if (quint8(answer[Wire::AnswerPos::kIdMarker]) == Wire::byte(Wire::IdMarker::Read)) {
            // Through quint8, as a plain char may be signed: an ID of 200 would come out as -56.
            return {kOk, {}, quint8(answer[Wire::AnswerPos::kDeviceId])};
        }
    }
    QString error = QStringLiteral("无应答：%1 毫秒内没有收到“读取ID”的应答").arg(waitedMs);
    // Sets a silent line apart from one that carried something else. Answers already cut out above
    // are not listed.
    if (!bytes.isEmpty()) {
        error += QStringLiteral("（只收到了不是读取ID应答的字节：%1）").arg(Wire::hexBytes(bytes));
    }
    return {kNoAnswer, error};
}

}  // namespace

QString severalBoardsSetIdText() {
    return QStringLiteral(
        "线上不止一块板子应答读取ID：设定ID的帧不带地址，线上每块板子都会改用新的ID。已拒绝，"
        "没有发送设定ID；请只接一块板子再试");
}

void readParams(Exchange& exchange, qint16 channel, std::function<void(const QByteArray&)> then) {
    exchange.send({channel, Module1::SendReadData}, Wait::Step, [then](const Answer& answer) {
        // The continuation runs only when there is a readout, so callers need not handle a missing
        // one.
        if (answer) {
            then(*answer);
        }
    });
}

void writeValues(Exchange& exchange, int motor, const Values& values, bool verify, OpThen then) {
    const qint16 channel = Wire::motorChannel(motor);
    // Only the keys the caller gave. Setters are chosen by these even when the values passed along
    // hold more.
    std::vector<Key> keys;
    for (const auto& [key, value] : values) {
        keys.push_back(key);
    }
    // Runs from a later callback on one of the two paths, after this function has returned, so
    // everything but the exchange is captured by copy. The exchange is held by reference and must
    // outlive the operation.
    const auto send = [&exchange, keys, channel, motor, values, verify, then](const Values& whole) {
        exchange.sendAll(
            settersFor(keys, whole, channel), verify ? Wait::Step : Wait::Last,
            [&exchange, channel, motor, values, verify, then] {
                // Without verification success is reported once the setters are through, and
                // nothing is read back.
                if (!verify) {
                    then({});
                    return;
                }
                readParams(exchange, channel, [motor, values, then](const QByteArray& readout) {
                    // Compared against the values asked for and not against the whole set, so what
                    // was merely carried along from the board is not checked.
                    const QStringList differ =
                        differences(values, valuesOf(*Wire::motorRecord(readout, motor)));
                    if (!differ.isEmpty()) {
                        then({kCheckFailed, QStringLiteral("读回的参数与设定的不同：电机%1的%2")
                                                .arg(motor)
                                                .arg(differ.join(QStringLiteral("；")))});
                        return;
                    }
                    then({});
                });
            });
    };
    // Partners are values that have to be sent along with the given ones. When there are some, the
    // board's present values are read first, so that the write puts them back as they were.
    const std::vector<Key> partners = partnersOf(keys);
    if (partners.empty()) {
        send(values);
        return;
    }
    readParams(exchange, channel, [motor, values, partners, send, then](const QByteArray& readout) {
        Values whole = valuesOf(*Wire::motorRecord(readout, motor));
        for (const Key key : partners) {
            // Tested before the first setter goes out, so a refusal leaves the board's parameters
            // untouched. The operator is asked to give the partner's value as well.
            if (!sendable(key, whole.at(key))) {
                then({kCheckFailed, QStringLiteral("板子上的%1无法原样发回（%2）：请一并给出 %3")
                                        .arg(describeValues({{key, whole.at(key)}}),
                                             Module1::Accepts(key), keyName(key))});
                return;
            }
        }
        // Laid over the readout last, so a given value wins over the one the board had.
        for (const auto& [key, value] : values) {
            whole[key] = value;
        }
        send(whole);
    });
}

void writeSet(Exchange& exchange, const ParamSet& set, qint16 channel, bool withId, OpThen then,
              std::function<void(quint8 id)> idSet) {
    // The last step of both paths, with and without a new ID, so it is written once and handed on
    // by copy.
    const auto readBack = [&exchange, set, channel, withId, then] {
        readParams(exchange, channel, [set, withId, then](const QByteArray& readout) {
            QStringList differ;
            // One readout serves all motors, and the differences are gathered instead of stopping
            // at the first, so a single message names them all.
            for (const auto& [motor, values] : set.motors) {
                for (const QString& difference :
                     differences(values, valuesOf(*Wire::motorRecord(readout, motor)))) {
                    differ << QStringLiteral("电机%1的%2").arg(motor).arg(difference);
                }
            }
            // The ID is taken from motor 1's record, whichever motors the set holds, and compared
            // only when it was to be written.
            const int id = Wire::motorRecord(readout, 1)->deviceId;
            if (withId && id != *set.deviceId) {
                differ << QStringLiteral("设备ID 为 %1，应为 %2").arg(id).arg(*set.deviceId);
            }
            if (!differ.isEmpty()) {
                then({kCheckFailed, QStringLiteral("读回的参数与参数集不同：%1")
                                        .arg(differ.join(QStringLiteral("；")))});
                return;
            }
            then({});
        });
    };
    // The parameters go out first, while the board still has its old address; the ID follows last
    // because it changes the address later frames need.
    exchange.sendAll(
        writeSetters(set), Wait::Step, [&exchange, set, channel, withId, readBack, idSet] {
            if (!withId) {
                readBack();
                return;
            }
            // With withId the set must hold a device ID; it is read here without a further test.
            const quint8 id = quint8(*set.deviceId);
            exchange.send(
                {channel, [id](const Module1::Target& to) { return Module1::SendSetId(to, id); }},
                Wait::Step, [&exchange, id, readBack, idSet](const Answer&) {
                    // The board goes by the new ID from now on. The address has to change before
                    // the read-back, whose request would otherwise still go to the old one.
                    exchange.setAddress(id);
                    // Optional, and called before the read-back, so the caller learns of the new
                    // ID even when the comparison then fails.
                    if (idSet) {
                        idSet(id);
                    }
                    readBack();
                });
        });
}

void readInputs(Exchange& exchange, qint16 channel, std::function<void(const Inputs&)> then) {
    const auto read = [&exchange, channel](Wire::IoFunction function,
                                           std::function<void(const QByteArray&)> next) {
        exchange.send(
            {channel,
             [function](const Module1::Target& to) { return Module1::SendIo(to, function); }},
            Wait::Step, [next](const Answer& answer) {
                if (answer) {
                    next(*answer);
                }
            });
    };
    // The second request is sent from the first one's answer, so the two are never under way
    // together. `read` is copied into the callback because this function has returned by then.
    read(Wire::IoFunction::ReadIn1In2, [read, then](const QByteArray& first) {
        read(Wire::IoFunction::ReadIn3In4, [first, then](const QByteArray& second) {
            Inputs inputs{first, second, {}, std::nullopt};
            // The number beside each answer is the lower of the two inputs it reports: 1 stands
            // for inputs 1 and 2, 3 for inputs 3 and 4.
            for (const auto& [answer, input] :
                 {std::make_pair(first, 1), std::make_pair(second, 3)}) {
                const quint8 bits = quint8(answer.at(Wire::AnswerPos::kInputState));
                const auto state = Wire::InputState(bits);
                if (state != Wire::InputState::None && state != Wire::InputState::First &&
                    state != Wire::InputState::Second && state != Wire::InputState::Both &&
                    !inputs.undefined) {
                    // Keeps the first answer whose state is none of the four defined ones; a
                    // second such answer does not replace it. The two input bits are still taken
                    // from it.
                    inputs.undefined = answer;
                }
                // Indexed by the input's number, so entry 0 is not used. A second answer with only
                // the First bit set gives active[3] true and active[4] false.
                inputs.active[size_t(input)] = (bits & Wire::byte(Wire::InputState::First)) != 0;
                inputs.active[size_t(input + 1)] =
                    (bits & Wire::byte(Wire::InputState::Second)) != 0;
            }
            then(inputs);
        });
    });
}

void readId(Exchange& exchange, OpThen then) {
    // Shared between the slot and the callbacks, which run after this function has returned.
    auto turn = std::make_shared<QByteArray>();
    // Held by pointer so that the last callback can end a connection made before it. The
    // connection stands before the frame is sent, or the first bytes of the turn could be missed.
    auto watching = std::make_shared<QMetaObject::Connection>();
    // Every byte the board side sends from the frame on, but its echo and the answers credited
    // to an earlier request (a set-id's acknowledgement handed over late): an answer taken,
    // bytes that are none, an answer cut short.
    *watching = QObject::connect(
        &exchange, &Exchange::rowTaken, &exchange, [turn](const Receive::RecordRow& row) {
            using Row = Receive::RecordRow::Kind;
            const bool answer = row.kind == Row::Answer || row.kind == Row::LateAnswer;
            // The size is tested first, as the request may be empty. A read-ID frame is known by
            // the marker in its address byte.
            const bool ofReadId =
                row.request.size() > Wire::FramePos::kAddress &&
                quint8(row.request[Wire::FramePos::kAddress]) == Wire::byte(Wire::IdMarker::Read);
            // Takes answers without a request or to a read-ID frame, and also skipped and dropped
            // bytes, as blended answers may arrive as such. A late answer to any other request is
            // left out.
            if ((answer && (row.request.isEmpty() || ofReadId)) || row.kind == Row::Skipped ||
                row.kind == Row::Dropped) {
                turn->append(row.bytes);
            }
        });
    // Probed: no answer is an outcome of its own here, told apart from more than one board.
    exchange.send({0, Module1::SendReadId}, Wait::Probe,
                  [&exchange, turn, watching, then](const Answer&) {
                      // One more turn, in which a second board's answer would still come.
                      exchange.listen([&exchange, turn, watching, then] {
                          // Disconnected before the result is handed on: setId goes straight on to
                          // send its own frame from there, and the rows of that must not be added
                          // to this turn.
                          QObject::disconnect(*watching);
                          then(idFromTurn(*turn, exchange.answerTimeout()));
                      });
                  });
}

void setId(Exchange& exchange, quint8 newId, OpThen then) {
    // Read before anything is changed, as the set-ID frame may go out only when exactly one board
    // has answered.
    readId(exchange, [&exchange, newId, then](const OpResult& before) {
        if (!before.ok()) {
            // Several boards get the refusal worded for setting an ID; any other failure is passed
            // on as it is.
            then(before.severalBoards ? OpResult{kCheckFailed, severalBoardsSetIdText(), -1, true}
                                      : before);
            return;
        }
        exchange.send(
            {0, [newId](const Module1::Target& to) { return Module1::SendSetId(to, newId); }},
            Wait::Step, [&exchange, newId, then](const Answer&) {
                // The acknowledgement's content is not looked at. What counts is the ID the board
                // gives when asked again.
                readId(exchange, [&exchange, newId, then](const OpResult& after) {
                    if (!after.ok()) {
                        then(after);
                        return;
                    }
                    // The ID found goes into the failed result too, so the caller can tell which
                    // one the board has.
                    if (after.id != newId) {
                        then({kCheckFailed,
                              QStringLiteral("设定后读回的设备ID是 %1，而不是 %2")
                                  .arg(after.id)
                                  .arg(newId),
                              after.id});
                        return;
                    }
                    // Changed only after the read-back has shown the new ID. The request that
                    // follows then uses the new address, and success is reported only once it is
                    // answered.
                    exchange.setAddress(newId);
                    confirmPresent(exchange, [then, newId] { then({kOk, {}, newId}); });
                });
            });
    });
}

void save(Exchange& exchange, qint16 channel, OpThen then) {
    exchange.send({channel, Module1::SendSaveData}, Wait::Step, [then](const Answer& answer) {
        // The empty result stands for success; it is handed on only when the board has answered.
        if (answer) {
            then({});
        }
    });
}

void confirmPresent(Exchange& exchange, std::function<void()> then) {
    // The input states that come back are ignored: any answer shows that a board responds at the
    // exchange's present address.
    exchange.send({0,
                   [](const Module1::Target& to) {
                       return Module1::SendIo(to, Wire::IoFunction::ReadIn1In2);
                   }},
                  Wait::Step, [then](const Answer& answer) {
                      if (answer) {
                          then();
                      }
                  });
}

}  // namespace Ctl
