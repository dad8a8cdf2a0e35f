#pragma once

#include <QIcon>
#include <QPalette>
#include <QPixmap>

namespace vk47 {

// Our own pictures, drawn at run time so that they scale and need no files.
QPixmap LogoPixmap(int width, int height);
// The button glyphs for the buttons of a palette: as designed on a light
// one; on a dark one the dark strokes take the palette's button text colour,
// so that they stay visible.
QIcon ProgGlyph(const QPalette& palette);  // arrow into a chip: write to the encoder
QIcon ReadGlyph(const QPalette& palette);  // arrow out of a chip: read from the encoder
QIcon PortGlyph(const QPalette& palette);  // a serial connector
// Whether the palette's buttons are dark.
bool DarkButtons(const QPalette& palette);
QIcon AppIcon();

}  // namespace vk47
