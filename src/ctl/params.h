// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <vector>

#include "ctl/part.h"

// The commands that read and write a motor's parameters.
namespace Ctl {

// params: both motors' parameters and the device ID.
class ParamsPart : public Part {
public:
    using Part::Part;
    void start() override;
};

// set KEY=VALUE...: the values sent with those that share their frames, and read back.
class SetPart : public Part {
public:
    using Part::Part;
    void start() override;
};

// apply FILE: the port's parameter set written, read back and, if asked, saved.
class ApplyPart : public Part {
public:
    using Part::Part;
    void start() override;
    // Says what was sent and what not.
    void interrupt() override;

private:
    const ParamSet& paramSet() const { return m_job.write.paramSets.at(m_result.port); }
    // 数据保存 on each of `motors`, in order.
    void save(std::vector<int> motors);
};

// The frames apply sends on `port`, in order: the set's parameter frames, the device ID's
// (--with-id), the read-back and, once that agrees, the saves (--save).
QList<QByteArray> applyFrames(const Job& job, const QString& port);

// apply --check on one port: the frames apply would send there, none sent.
Result checkResult(const Job& job, const QString& port);

}  // namespace Ctl
