// SPDX-License-Identifier: MIT
#include "ctl/inputs.h"

#include "ctl/boardops.h"
#include "protocol/describe.h"

namespace Ctl {

// Reads the inputs of the job's channel and finishes from the callback. An undefined state fails
// the check and leaves no values; otherwise both answers are joined into one line of text and in1
// to in4 go into a JSON object.
void InputsPart::start() {
    readInputs(m_exchange, m_job.channel(), [this](const Inputs& read) {
        if (read.undefined) {
            finish(kCheckFailed, QStringLiteral("板子报告的输入状态不是约定的值：%1")
                                     .arg(Wire::describeAnswer(*read.undefined)));
            return;
        }
        QJsonObject inputs;
        for (int input = 1; input <= 4; ++input) {
            inputs.insert(QStringLiteral("in%1").arg(input), read.active[size_t(input)]);
        }
        m_result.lines << Wire::describeAnswer(read.first) + QStringLiteral("；") +
                              Wire::describeAnswer(read.second);
        m_result.values.insert(QStringLiteral("inputs"), inputs);
        finish(kOk);
    });
}

}  // namespace Ctl
