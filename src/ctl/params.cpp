// SPDX-License-Identifier: MIT
#include "ctl/params.h"

#include <QJsonArray>

#include "ctl/boardops.h"
#include "protocol/describe.h"

namespace Ctl {

// Carries out the parameter commands on one port: each start() hands an operation on the exchange
// a callback, which fills m_result and ends the part with finish(). ApplyPart chains further, from
// the write and its read-back to one save after another. applyFrames() lays out that same run as a
// plain list without sending; checkResult() shows the list and interrupt() measures the sent
// frames against it, so its order has to stay that of the real run.
void ParamsPart::start() {
    readParams(m_exchange, m_job.channel(), [this](const QByteArray& readout) {
        QJsonObject motors;
        for (const int motor : {1, 2}) {
            const Values values = valuesOf(*Wire::motorRecord(readout, motor));
            motors.insert(QString::number(motor), toJson(values));
            m_result.lines << QStringLiteral("电机%1：%2").arg(motor).arg(describeValues(values));
        }
        m_result.id = Wire::motorRecord(readout, 1)->deviceId;
        m_result.lines << QStringLiteral("设备ID：%1").arg(m_result.id);
        m_result.values.insert(QStringLiteral("motors"), motors);
        finish(kOk);
    });
}

void SetPart::start() {
    // The readouts are its checks, not its result.
    echoFrames([](const QByteArray& frame) {
        // The cast matters where char is signed: a code of 0x80 or above would otherwise widen to
        // a negative int.
        return quint8(frame[Wire::FramePos::kCode]) != Wire::byte(Wire::Code::ReadData);
    });
    writeValues(m_exchange, m_job.motor, m_job.write.values, m_job.write.verify,
                [this](const OpResult& result) {
                    if (!result.ok()) {
                        finish(result.status, result.error);
                        return;
                    }
                    // Without verification nothing was compared, so the line about the read-back
                    // is left out.
                    if (m_job.write.verify) {
                        m_result.lines << QStringLiteral("读回核对无误");
                    }
                    finish(kOk);
                });
}

// The board must now hold exactly the set; only then is it saved, if asked.
void ApplyPart::start() {
    writeSet(
        m_exchange, paramSet(), m_job.channel(), m_job.write.withId,
        [this](const OpResult& result) {
            if (!result.ok()) {
                finish(result.status, result.error);
                return;
            }
            QStringList motors;
            for (const auto& [motor, values] : paramSet().motors) {
                motors << QStringLiteral("电机%1").arg(motor);
            }
            m_result.lines << QStringLiteral("参数集已写入%1并读回核对无误")
                                  .arg(motors.join(QStringLiteral("、")));
            if (!m_job.write.save) {
                finish(kOk);
                return;
            }
            std::vector<int> saved;
            // The map iterates by ascending motor number, so 1 is saved before 2, the order in
            // which applyFrames() lists the saves.
            for (const auto& [motor, values] : paramSet().motors) {
                saved.push_back(motor);
            }
            save(saved);
        },
        [this](quint8 id) { m_result.id = id; });
}

// Saves one motor per call and is called again from the callback with the rest. The callback keeps
// its own copy of the shortened list, since the parameter does not outlive this call: {1, 2} saves
// 1 with {2} left, then 2 with nothing left, and the empty list finishes the part.
void ApplyPart::save(std::vector<int> motors) {
    if (motors.empty()) {
        m_result.lines << QStringLiteral("已在板子上保存");
        finish(kOk);
        return;
    }
    const qint16 channel = Wire::motorChannel(motors.front());
    motors.erase(motors.begin());
    Ctl::save(m_exchange, channel, [this, motors](const OpResult&) { save(motors); });
}

// What an interrupted apply had written and what not: the frames it sent, and those it would
// have sent after them.
void ApplyPart::interrupt() {
    const QList<QByteArray> plan = applyFrames(m_job, m_result.port);
    const auto said = [](const QList<QByteArray>& frames) {
        QStringList words;
        for (const QByteArray& frame : frames) {
            words << Wire::describeFrame(frame);
        }
        return words.join(QStringLiteral("；"));
    };
    // Drops as many frames from the front of the plan as were sent, which is right only while
    // sent() matches the plan frame for frame. With 6 planned and 2 sent, the last 4 remain; with
    // all sent the list is empty and the unsent clause is left out.
    const QList<QByteArray> unsent = plan.mid(m_exchange.sent().size());
    QString text = QStringLiteral("已中断：");
    text += m_exchange.sent().isEmpty() ? QStringLiteral("什么也没有发送")
                                        : QStringLiteral("已发送 %1 帧（%2）")
                                              .arg(m_exchange.sent().size())
                                              .arg(said(m_exchange.sent()));
    if (m_exchange.awaitingAnswer()) {
        text += QStringLiteral("，最后一帧的应答还没有收到");
    }
    if (!unsent.isEmpty()) {
        text += QStringLiteral("；未发送 %1 帧（%2）").arg(unsent.size()).arg(said(unsent));
    }
    finish(kInterrupted, text);
}

// The port must have an entry in paramSets, since at() throws otherwise, and with withId the set
// must carry a deviceId.
QList<QByteArray> applyFrames(const Job& job, const QString& port) {
    const ParamSet& set = job.write.paramSets.at(port);
    QList<QByteArray> frames;
    for (const MotorFrame& frame : writeFrames(set)) {
        frames << frameOf(frame, job.idFor(port));
    }
    int address = job.idFor(port);
    if (job.write.withId) {
        const quint8 id = quint8(*set.deviceId);
        frames << frameOf(
            {job.channel(),
             [id](const Module1::Addressee& to) { return Module1::BuildSetId(to, id); }},
            address);
        // The ID frame itself still goes to the old address; what follows must use the new one.
        // With a port address of 1 and a deviceId of 5, the parameter frames and the ID frame go
        // to 1, the read-back and the saves to 5.
        address = id;
    }
    frames << frameOf({job.channel(), Module1::BuildReadData}, address);
    if (job.write.save) {
        for (const auto& [motor, values] : set.motors) {
            frames << frameOf({Wire::motorChannel(motor), Module1::BuildSaveData}, address);
        }
    }
    return frames;
}

Result checkResult(const Job& job, const QString& port) {
    Result result;
    result.port = port;
    result.id = job.idFor(port);
    const QList<QByteArray> frames = applyFrames(job, port);
    result.lines << QStringLiteral(
                        "只检查：参数集无误，apply 将发送以下 %1 帧（现在什么也没有发送）")
                        .arg(frames.size());
    QJsonArray list;
    for (const QByteArray& frame : frames) {
        const QString hex = Wire::hexBytes(frame);
        const QString meaning = Wire::describeFrame(frame);
        result.lines << QStringLiteral("%1\t%2").arg(hex, meaning);
        list.append(
            QJsonObject{{QStringLiteral("hex"), hex}, {QStringLiteral("meaning"), meaning}});
    }
    result.values.insert(QStringLiteral("frames"), list);
    return result;
}

}  // namespace Ctl
