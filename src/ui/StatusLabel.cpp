#include "ui/StatusLabel.h"

#include <algorithm>

#include <QFontMetrics>

namespace vk47 {

namespace {

QString Compose(const std::vector<StatusPart>& parts, const QFontMetrics& fm, int portWidth)
{
    QString text;
    for (const StatusPart& p : parts) {
        text += p.portName && portWidth >= 0 ? fm.elidedText(p.text, Qt::ElideMiddle, portWidth) : p.text;
    }
    return text;
}

}  // namespace

StatusLabel::StatusLabel(QWidget* parent) : QLabel(parent)
{
    // The status bar gives the panel its width; a long text must not ask for more.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void StatusLabel::setParts(std::vector<StatusPart> parts, const QString& more)
{
    parts_ = std::move(parts);
    setToolTip(more.isEmpty() ? fullText() : fullText() + QLatin1Char('\n') + more);
    fit();
}

QString StatusLabel::fullText() const
{
    QString text;
    for (const StatusPart& p : parts_) text += p.text;
    return text;
}

void StatusLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    fit();
}

void StatusLabel::fit()
{
    const QString full = fullText();
    const QFontMetrics fm = fontMetrics();
    const int room = contentsRect().width();
    if (room <= 0 || fm.horizontalAdvance(full) <= room) {
        setText(full);
        return;
    }
    // The widest port names that let the whole text fit; below a few
    // characters a name says nothing, and the end of the text goes instead.
    int low = fm.horizontalAdvance(QStringLiteral("/dev/…0"));
    int high = 0;
    for (const StatusPart& p : parts_) {
        if (p.portName) high = std::max(high, fm.horizontalAdvance(p.text));
    }
    if (high == 0 || fm.horizontalAdvance(Compose(parts_, fm, low)) > room) {
        setText(fm.elidedText(Compose(parts_, fm, high == 0 ? -1 : low), Qt::ElideRight, room));
        return;
    }
    while (low < high) {
        const int mid = (low + high + 1) / 2;
        if (fm.horizontalAdvance(Compose(parts_, fm, mid)) <= room) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    setText(Compose(parts_, fm, low));
}

}  // namespace vk47
