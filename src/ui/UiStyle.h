#pragma once

// What the tool's windows share in look: the font and the frame of a
// fixed-size dialog window.

#include <QFont>
#include <QString>
#include <Qt>

namespace vk47 {

inline QFont UiFont(int pixels, bool bold = false)
{
    QFont f(QStringLiteral("MS Reference Sans Serif"));  // falls back to the desktop's sans serif
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// Title bar with a close box; no resizing, no minimise or maximise box.
inline constexpr Qt::WindowFlags kFixedDialogFrame = Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                                                     Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                                                     Qt::CustomizeWindowHint;

}  // namespace vk47
