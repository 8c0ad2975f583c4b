#pragma once

class QWidget;

// The layout's unit: twips, 15 to a pixel on the window.
constexpr int kTwipsPerPixel = 15;

// Places every control of the window Monitorfrm on `window`, with its object name, text,
// place, colours and font, and sets the keyboard order.
void buildLayout(QWidget& window);

// The layout asks for "宋体"; Linux has no font of that name, so it is mapped to the
// installed Song-style faces. Idempotent.
void mapSongFont();
