/*
 * Turns text into a matrix of dark and light modules and paints such a matrix with QPainter. The
 * library's bitmap is used just to read the modules off; DrawCode then draws them as rectangles at
 * whatever size the area allows. Callers check error between the two steps.
 */
#include "paper/DataMatrix.h"

#include <algorithm>
#include <memory>

#include <QPainter>
#include <QRectF>

#include <zint.h>

namespace vk47::paper {

EncodedCode EncodeDataMatrix(const std::string& text)
{
    EncodedCode code;
    // The deleter frees the symbol on every return path, so errtxt and the bitmap must be copied
    // out before then.
    const std::unique_ptr<zint_symbol, void (*)(zint_symbol*)> symbol(ZBarcode_Create(), ZBarcode_Delete);
    if (!symbol) {
        code.error = "the 2-D code could not be made: out of memory";
        return code;
    }
    symbol->symbology = BARCODE_DATAMATRIX;
    symbol->input_mode = DATA_MODE;  // the bytes as they are
    // One pixel a module and no margins: the bitmap is the module matrix.
    symbol->scale = 0.5f;
    symbol->whitespace_width = 0;
    symbol->border_width = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const int result = ZBarcode_Encode(symbol.get(), data, static_cast<int>(text.size()));
    // Results below ZINT_ERROR are warnings and are accepted. The bitmap is made only when the
    // encoding succeeded.
    if (result >= ZINT_ERROR || ZBarcode_Buffer(symbol.get(), 0) >= ZINT_ERROR) {
        code.error = std::string("the 2-D code could not be made: ") + symbol->errtxt;
        return code;
    }
    const int rows = symbol->rows;
    const int columns = symbol->width;
    const int w = symbol->bitmap_width;
    const int h = symbol->bitmap_height;
    // With fewer pixels than modules, neighbouring modules would be sampled from the same pixel.
    if (rows <= 0 || columns <= 0 || w < columns || h < rows || symbol->bitmap == nullptr) {
        code.error = "the 2-D code could not be made: the library gave no modules";
        return code;
    }
    // Sampled at each module's centre, whatever size the library drew it.
    CodeModules& m = code.modules;
    m.rows = rows;
    m.columns = columns;
    m.dark.resize(static_cast<std::size_t>(rows * columns));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // With 10 columns in 20 pixels, column 0 samples pixel 1 and column 9 pixel 19; at one
            // pixel a module, x is simply c.
            const int x = (2 * c + 1) * w / (2 * columns);
            const int y = (2 * r + 1) * h / (2 * rows);
            // The bitmap has three bytes a pixel; in black on white, red alone tells dark from
            // light.
            const unsigned char red = symbol->bitmap[static_cast<std::size_t>((y * w + x) * 3)];
            m.dark[static_cast<std::size_t>(r * columns + c)] = red < 128;
        }
    }
    return code;
}

void DrawCode(QPainter& painter, const QRectF& area, const CodeModules& modules)
{
    // The matrix of a failed encoding is empty and draws nothing.
    if (modules.rows == 0 || modules.columns == 0) return;
    // The added 2 is the quiet zone on both sides. Ten modules in a side of 30 get 2.5 each. The
    // smaller quotient keeps them square, and spare room stays at the right or the bottom.
    const qreal module =
        std::min(area.width() / (modules.columns + 2), area.height() / (modules.rows + 2));
    const QPointF origin = area.topLeft() + QPointF(module, module);
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    for (int r = 0; r < modules.rows; ++r) {
        // Runs of dark modules as one rectangle each: no hairline gaps between them.
        for (int c = 0; c < modules.columns;) {
            if (!modules.at(r, c)) {
                ++c;
                continue;
            }
            int end = c;
            while (end + 1 < modules.columns && modules.at(r, end + 1)) ++end;
            painter.drawRect(QRectF(origin.x() + c * module, origin.y() + r * module, (end - c + 1) * module, module));
            // Continues behind the run: dark, dark, light, dark gives one rectangle two modules
            // wide and one of a single module.
            c = end + 1;
        }
    }
    painter.restore();
}

}  // namespace vk47::paper
