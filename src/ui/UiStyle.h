#pragma once

// What the tool's windows share: the application's title, the font, the
// header's colours, the frame of a fixed-size dialog window, and the hint
// timing that the program entry installs for the whole process.

#include <QColor>
#include <QFont>
#include <QString>
#include <Qt>

namespace vk47 {

// The application's title, also the title of the boxes of its own errors.
inline constexpr const char* kTitleApplication = "VK47_Configurator";

inline QFont UiFont(int pixels, bool bold = false)
{
    QFont f(QStringLiteral("MS Reference Sans Serif"));  // falls back to the desktop's sans serif
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// The bar under the header, and the accent of the glyphs.
inline QColor HeaderOrange()
{
    return {247, 147, 30};
}
// The thin line under the bar.
inline QColor HeaderLine()
{
    return {204, 204, 204};
}

// Title bar with a close box; no resizing, no minimise or maximise box.
inline constexpr Qt::WindowFlags kFixedDialogFrame = Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                                                     Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                                                     Qt::CustomizeWindowHint;

// How long the pointer rests before a hint shows.
inline constexpr int kHintPauseMs = 100;
// Installs kHintPauseMs for the whole application: in Qt it is a style hint.
void InstallHintTiming();

}  // namespace vk47
