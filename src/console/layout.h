#pragma once

class QWidget;

// Places every control of the window Monitorfrm on `window`, with its object name, text,
// place, colours and font, and sets the keyboard order. Twips become pixels at 15 to 1.
void buildLayout(QWidget& window);

// The layout asks for "宋体"; Linux has no font of that name, so it is mapped to the
// installed Song-style faces. Idempotent.
void mapSongFont();
