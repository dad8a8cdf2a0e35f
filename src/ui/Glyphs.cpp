/*
 * Draws the program's icons and logo with QPainter. The button glyphs share one path:
 * TwoStateGlyph picks the colours from the palette and calls a small drawing function for each
 * state and scale. Those functions work in a square of 16 by 16 units and take their colours as
 * arguments, so they need to know neither state nor scale. The logo and the application icon take
 * no palette.
 */
#include "ui/Glyphs.h"

#include <functional>

#include <QPainter>
#include <QPainterPath>

#include "ui/UiStyle.h"

namespace vk47 {

namespace {

constexpr int kGlyphSize = 16;
const QColor kDark(60, 60, 60);

// A glyph in its normal colours, and greyed for the disabled state.
QIcon TwoStateGlyph(const QPalette& palette,
                    const std::function<void(QPainter&, const QColor& ink, const QColor& accent)>& draw)
{
    const bool dark = DarkButtons(palette);
    const QColor ink = dark ? palette.color(QPalette::Active, QPalette::ButtonText) : kDark;
    const QColor greyed = dark ? palette.color(QPalette::Disabled, QPalette::ButtonText) : QColor(170, 170, 170);
    const QColor greyedAccent = dark ? greyed : QColor(200, 200, 200);
    QIcon icon;
    for (const bool enabled : {true, false}) {
        for (const int scale : {1, 2}) {
            QPixmap pm(kGlyphSize * scale, kGlyphSize * scale);
            pm.fill(Qt::transparent);
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            // At scale 2 the pixmap has 32 by 32 pixels; scaling the painter lets the same drawing
            // in 16 units fill it.
            p.scale(scale, scale);
            draw(p, enabled ? ink : greyed, enabled ? HeaderOrange() : greyedAccent);
            p.end();
            icon.addPixmap(pm, enabled ? QIcon::Normal : QIcon::Disabled);
        }
    }
    return icon;
}

void Chip(QPainter& p, const QColor& ink, const QRectF& body)
{
    p.setPen(QPen(ink, 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(body, 1.5, 1.5);
    for (int i = 0; i < 3; ++i) {
        // The outer pins stand 2 units in from the sides: a body 9 wide that starts at 3.5 has
        // pins at 5.5, 8 and 10.5.
        const qreal x = body.left() + 2 + i * (body.width() - 4) / 2.0;
        p.drawLine(QPointF(x, body.bottom()), QPointF(x, body.bottom() + 2));
    }
}

void Arrow(QPainter& p, const QColor& color, QPointF from, QPointF to)
{
    p.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(from, to);
    // y grows downwards, so the head of a downward arrow opens upwards: from y 1 to y 8, dir is -1
    // and the back corners lie at y 4.5. The head is not turned, so it fits vertical arrows.
    const qreal dir = to.y() > from.y() ? -1 : 1;
    QPainterPath head;
    head.moveTo(to);
    head.lineTo(to.x() - 3.5, to.y() + dir * 3.5);
    head.lineTo(to.x() + 3.5, to.y() + dir * 3.5);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(head);
}

}  // namespace

bool DarkButtons(const QPalette& palette)
{
    // Lightness runs from 0 to 255, so this splits it in the middle.
    return palette.color(QPalette::Active, QPalette::Button).lightness() < 128;
}

QPixmap LogoPixmap(int width, int height)
{
    const int scale = 2;
    QPixmap pm(width * scale, height * scale);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    // A ring with a notch: the magnetic pole wheel that the encoder reads.
    const qreal r = height / 2.0 - 3;
    // The text below starts clear of the ring: at height 40, r is 17, the ring with its pen ends
    // at x 39.5 and the text begins at 44.
    const QPointF c(r + 4, height / 2.0);
    p.setPen(QPen(HeaderOrange(), 3));
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. From 30
    // degrees over 300 leaves a notch of 60 degrees on the right.
    p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 30 * 16, 300 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(kDark);
    p.drawEllipse(c, 2.5, 2.5);
    QFont f(QStringLiteral("Sans Serif"));
    f.setPixelSize(height - 10);
    f.setBold(true);
    p.setFont(f);
    p.setPen(kDark);
    p.drawText(QRectF(2 * r + 10, 0, width - 2 * r - 10, height), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("VK47"));
    p.end();
    // Set after painting, so that the painter's own scaling is not doubled; the pixmap then shows
    // at width by height logical pixels.
    pm.setDevicePixelRatio(scale);
    return pm;
}

QIcon ProgGlyph(const QPalette& palette)
{
    return TwoStateGlyph(palette, [](QPainter& p, const QColor& ink, const QColor& accent) {
        Chip(p, ink, QRectF(3.5, 9.5, 9, 4));
        Arrow(p, accent, QPointF(8, 1), QPointF(8, 8));
    });
}

QIcon ReadGlyph(const QPalette& palette)
{
    return TwoStateGlyph(palette, [](QPainter& p, const QColor& ink, const QColor& accent) {
        Chip(p, ink, QRectF(3.5, 9.5, 9, 4));
        Arrow(p, accent, QPointF(8, 8), QPointF(8, 1));
    });
}

QIcon PortGlyph(const QPalette& palette)
{
    return TwoStateGlyph(palette, [](QPainter& p, const QColor& ink, const QColor& accent) {
        // A nine-pin connector shell with its two rows of pins.
        QPainterPath shell;
        shell.moveTo(1.5, 4.5);
        shell.lineTo(14.5, 4.5);
        shell.lineTo(12.5, 11.5);
        shell.lineTo(3.5, 11.5);
        shell.closeSubpath();
        p.setPen(QPen(ink, 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shell);
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        for (int i = 0; i < 5; ++i) p.drawEllipse(QPointF(4 + i * 2, 6.8), 0.9, 0.9);
        // Shifted by one unit, the pins at x 5 to 11 stand between those of the upper row at 4 to
        // 12.
        for (int i = 0; i < 4; ++i) p.drawEllipse(QPointF(5 + i * 2, 9.3), 0.9, 0.9);
    });
}

QIcon AppIcon()
{
    QPixmap pm(64, 64);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(HeaderOrange(), 8));
    p.drawArc(QRectF(8, 8, 48, 48), 30 * 16, 300 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(kDark);
    p.drawEllipse(QPointF(32, 32), 7, 7);
    p.end();
    return QIcon(pm);
}

}  // namespace vk47
