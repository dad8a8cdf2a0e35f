#pragma once

#include <QIcon>
#include <QPixmap>

namespace vk47 {

// Our own pictures, drawn at run time so that they scale and need no files.
QPixmap LogoPixmap(int width, int height);
QIcon ProgGlyph();  // arrow into a chip: write to the encoder
QIcon ReadGlyph();  // arrow out of a chip: read from the encoder
QIcon PortGlyph();  // a serial connector
QIcon AppIcon();

}  // namespace vk47
