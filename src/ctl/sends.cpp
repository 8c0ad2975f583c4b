// SPDX-License-Identifier: MIT
#include "ctl/sends.h"

namespace Ctl {

namespace {

// Sends a command's single frame, built by the given FrameSender, and finishes with kOk whether or
// not an answer came; sendPart wraps this in a factory.
class SendOne : public Part {
public:
    SendOne(Exchange& exchange, const Job& job, Result& result, FrameSender sender)
        : Part(exchange, job, result), m_sender(std::move(sender)) {}

    void start() override {
        echoFrames();
        m_exchange.send(
            {m_job.channel(), [this](const Module1::Target& to) { return m_sender(to, m_job); }},
            Wait::Last, [this](const Answer&) { finish(kOk); });
    }

private:
    FrameSender m_sender;
};

}  // namespace

MakePart sendPart(FrameSender sender) {
    // The lambda keeps its own copy of the sender, for each part it makes.
    return [sender](Exchange& exchange, const Job& job, Result& result) -> std::unique_ptr<Part> {
        return std::make_unique<SendOne>(exchange, job, result, sender);
    };
}

}  // namespace Ctl
