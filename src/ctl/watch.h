// SPDX-License-Identifier: MIT
#pragma once

#include "ctl/part.h"
#include "receive/framer.h"

namespace Ctl {

// watch: every answer, every other master's frame and every other run of bytes on the line, a
// line each as they come, until interrupted.
class WatchPart : public Part {
public:
    WatchPart(Exchange& exchange, const Job& job, Result& result);
    void start() override {}
    // The bytes that wait for the rest of a frame are given out; watch ends as it should.
    void interrupt() override;

private:
    void row(const Receive::RecordRow& row);
    void bytes(const QByteArray& bytes, bool flush);
    void line(const QByteArray& bytes, const QString& meaning);

    Receive::Framer m_framer{Receive::Framer::Stream::Frames};
};

}  // namespace Ctl
