#include "ui/Placement.h"

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace vk47 {

namespace {

qint64 Area(const QRect& r)
{
    return r.isEmpty() ? 0 : static_cast<qint64>(r.width()) * r.height();
}

// An axis's start for a length within [low, high], as near to wanted as fits.
int Clamped(int wanted, int length, int low, int high)
{
    return std::max(low, std::min(wanted, high - length + 1));
}

}  // namespace

QPoint PlaceBeside(const QRect& beside, const QSize& size, const QList<QRect>& screens, int gap)
{
    if (screens.isEmpty()) {
        return {beside.right() + 1 + gap, beside.top()};
    }
    // The screen that holds most of the window; the primary one when none does.
    QRect home = screens.front();
    for (const QRect& s : screens) {
        if (Area(s.intersected(beside)) > Area(home.intersected(beside))) home = s;
    }
    const auto fits = [&](const QRect& room, const QPoint& at) {
        const QRect placed(at, size);
        return room.contains(placed) && !placed.intersects(beside);
    };
    const int top = Clamped(beside.top(), size.height(), home.top(), home.bottom());
    const int left = Clamped(beside.left(), size.width(), home.left(), home.right());
    const QPoint sides[] = {
        {beside.right() + 1 + gap, top},
        {beside.left() - gap - size.width(), top},
        {left, beside.bottom() + 1 + gap},
        {left, beside.top() - gap - size.height()},
    };
    for (const QPoint& at : sides) {
        if (fits(home, at)) return at;
    }
    for (const QRect& s : screens) {
        if (s == home) continue;
        const QPoint at(s.left(), Clamped(beside.top(), size.height(), s.top(), s.bottom()));
        if (fits(s, at)) return at;
    }
    return {Clamped(home.right(), size.width(), home.left(), home.right()), top};
}

QList<QRect> AvailableScreenAreas()
{
    QList<QRect> areas;
    if (QScreen* primary = QGuiApplication::primaryScreen()) areas.append(primary->availableGeometry());
    for (QScreen* s : QGuiApplication::screens()) {
        if (s != QGuiApplication::primaryScreen()) areas.append(s->availableGeometry());
    }
    return areas;
}

QSize FramedSize(const QWidget& window, const QWidget& framed)
{
    const QSize size = window.size().expandedTo(window.isVisible() ? QSize() : window.sizeHint());
    const QSize frame = window.frameGeometry().size() - window.size();
    // Before the window manager has framed it (it does so after the window
    // shows), the other window's frame is the best guess.
    return size + (frame == QSize(0, 0) ? framed.frameGeometry().size() - framed.size() : frame);
}

void MoveBeside(QWidget& window, const QWidget& beside, int gap)
{
    window.move(PlaceBeside(beside.frameGeometry(), FramedSize(window, beside), AvailableScreenAreas(), gap));
}

}  // namespace vk47
