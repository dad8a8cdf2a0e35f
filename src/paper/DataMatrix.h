#pragma once

// The serial number as a DataMatrix code (ECC 200), encoded by libzint and
// drawn as vector squares, so that it stays sharp at any printer resolution.

#include <string>
#include <vector>

class QPainter;
class QRectF;

namespace vk47::paper {

// The modules of a code: rows of dark (true) and light squares.
struct CodeModules {
    int rows = 0;
    int columns = 0;
    std::vector<bool> dark;  // row by row
    bool at(int row, int column) const { return dark[static_cast<std::size_t>(row * columns + column)]; }
};

// The code of text, or nothing with error saying why (text too long).
struct EncodedCode {
    CodeModules modules;
    std::string error;  // empty when encoded
};
EncodedCode EncodeDataMatrix(const std::string& text);

// Draws the modules in black, square, as large as fits in area, with a quiet
// zone of one module around them inside the area.
void DrawCode(QPainter& painter, const QRectF& area, const CodeModules& modules);

}  // namespace vk47::paper
