// SPDX-License-Identifier: MIT
#pragma once

#include <QFont>

// The station window's face is the console's: "宋体" (mapped on Linux by the console's
// mapSongFont).
namespace Station {

QFont songFont(double points, bool bold);

}  // namespace Station
