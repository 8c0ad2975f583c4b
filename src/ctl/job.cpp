// SPDX-License-Identifier: MIT
#include "ctl/job.h"

namespace Ctl {

QString markerError(const QString& what, qint32 address) {
    return QStringLiteral(
               "%1 %2 无效：%3 和 %4 是设定ID和读取ID帧的标记，板子会把这样的帧当作设定ID"
               "或读取ID")
        .arg(what)
        .arg(address)
        .arg(Wire::byte(Wire::IdMarker::Set))
        .arg(Wire::byte(Wire::IdMarker::Read));
}

}  // namespace Ctl
