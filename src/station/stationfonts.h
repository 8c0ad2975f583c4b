// SPDX-License-Identifier: MIT
#pragma once

#include <QFont>

// The station window's face is the console's: "宋体", mapped on Linux to an installed Song-style
// CJK font.
namespace Station {

void mapSongFont();
QFont songFont(double points, bool bold);

}  // namespace Station
