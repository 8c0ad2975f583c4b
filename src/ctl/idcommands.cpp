// SPDX-License-Identifier: MIT
#include "ctl/idcommands.h"

namespace Ctl {

// Runs the two ID commands: each start() passes the operation a callback, and report() ends the
// part either with the operation's failure or with the ID and one line of text about it.
void IdCommand::report(const OpResult& result, const QString& said) {
    if (!result.ok()) {
        finish(result.status, result.error);
        return;
    }
    m_result.id = result.id;
    m_result.lines << said.arg(result.id);
    finish(kOk);
}

void ReadIdPart::start() {
    readId(m_exchange,
           [this](const OpResult& result) { report(result, QStringLiteral("设备ID：%1")); });
}

void SetIdPart::start() {
    setId(m_exchange, m_job.frame.byteValue,
          [this](const OpResult& result) { report(result, QStringLiteral("设备ID已设为 %1")); });
}

}  // namespace Ctl
