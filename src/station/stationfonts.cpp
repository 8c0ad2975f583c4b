// SPDX-License-Identifier: MIT
#include "station/stationfonts.h"

#include <QStringList>

namespace Station {

void mapSongFont() {
#ifdef Q_OS_LINUX
    QFont::insertSubstitutions(QStringLiteral("宋体"), {QStringLiteral("AR PL UMing CN"),
                                                        QStringLiteral("Noto Serif CJK SC")});
#endif
}

QFont songFont(double points, bool bold) {
    QFont font(QStringLiteral("宋体"));
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

}  // namespace Station
