#pragma once

// Where a window of the program goes beside another: the demo panel beside
// the main window, the guide beside the window that asked for it. Beside, not
// over it, and whole on a screen.

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace vk47 {

// The top left corner for a window of frame size `size` beside the frame
// `beside`: right of it, else left, below or above it, on the screen that
// holds most of it, the first place where it fits whole without covering
// it; else on another screen; else at that screen's right edge (a window
// that fills its screen leaves no room beside it). screens: their available
// areas, the first the primary one.
QPoint PlaceBeside(const QRect& beside, const QSize& size, const QList<QRect>& screens, int gap);

// The available areas of the screens the desktop has now.
QList<QRect> AvailableScreenAreas();

// The window's size with its frame; before the window manager has framed it,
// with the frame `framed` has.
QSize FramedSize(const QWidget& window, const QWidget& framed);

// Moves window beside `beside`, as their frames are now.
void MoveBeside(QWidget& window, const QWidget& beside, int gap);

}  // namespace vk47
