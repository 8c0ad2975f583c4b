// SPDX-License-Identifier: MIT
#include "station/stationfonts.h"

namespace Station {

// Builds a font in the station's one face, its size allowed to be fractional.
QFont songFont(double points, bool bold) {
    QFont font(QStringLiteral("宋体"));
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

}  // namespace Station
