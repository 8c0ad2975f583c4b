// SPDX-License-Identifier: MIT
#include "ctl/idcommands.h"

#include "ctl/boardops.h"

namespace Ctl {

void ReadIdPart::start() {
    readId(m_exchange, [this](const OpResult& result) {
        if (!result.ok()) {
            finish(result.status, result.error);
            return;
        }
        m_result.id = result.id;
        m_result.lines << QStringLiteral("设备ID：%1").arg(result.id);
        finish(kOk);
    });
}

void SetIdPart::start() {
    setId(m_exchange, m_job.frame.byteValue, [this](const OpResult& result) {
        if (!result.ok()) {
            finish(result.status, result.error);
            return;
        }
        m_result.id = result.id;
        m_result.lines << QStringLiteral("设备ID已设为 %1").arg(result.id);
        finish(kOk);
    });
}

}  // namespace Ctl
