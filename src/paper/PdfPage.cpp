/*
 * Paints text and lines given in millimetres into a PDF that replaces its target only on success.
 * The constructor chains a save file, a PDF writer and a painter, and keeps a failure in error_,
 * so ok must be asked before anything is drawn. The drawing methods scale by unit_, and most
 * layout follows the cursor y; finish ends the painting and commits the file.
 */
#include "paper/PdfPage.h"

#include <QFontMetricsF>
#include <QPdfWriter>
#include <QSaveFile>

#include "records/Record.h"
#include "version.h"

namespace vk47::paper {

QPageSize::PageSizeId PaperFor(const QLocale& locale)
{
    switch (locale.territory()) {
    case QLocale::UnitedStates:
    case QLocale::Canada:
    case QLocale::Mexico:
    case QLocale::Chile:
    case QLocale::Colombia:
    case QLocale::Venezuela:
    case QLocale::CostaRica:
    case QLocale::Guatemala:
    case QLocale::PuertoRico:
    case QLocale::Philippines:
        return QPageSize::Letter;
    default:
        break;
    }
    // Countries not listed get Letter only if they measure in US units; the UK's imperial system
    // is a separate value and falls to A4.
    return locale.measurementSystem() == QLocale::ImperialUSSystem ? QPageSize::Letter : QPageSize::A4;
}

PdfPage::PdfPage(const QString& path, const QString& title, QPageSize::PageSizeId paper)
    : file_(std::make_unique<QSaveFile>(path))
{
    if (!file_->open(QIODevice::WriteOnly)) {
        error_ = "cannot write " + path.toStdString() + ": " + file_->errorString().toStdString();
        return;
    }
    writer_ = std::make_unique<QPdfWriter>(file_.get());
    writer_->setTitle(title);
    writer_->setCreator(QStringLiteral("VK47 Configurator " VK47_VERSION));
    writer_->setResolution(1200);
    // The page's size and margins are set before the painter begins, since that starts the first
    // page. With zero margins the painter's origin is the paper's corner, and margin() alone keeps
    // the border.
    writer_->setPageSize(QPageSize(paper));
    writer_->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    const QSizeF size = QPageSize(paper).size(QPageSize::Millimeter);
    widthMm_ = size.width();
    heightMm_ = size.height();
    if (!painter_.begin(writer_.get())) {
        error_ = "cannot write " + path.toStdString() + ": the PDF could not be begun";
        return;
    }
    unit_ = writer_->resolution() / 25.4;
}

// The painter has to end while its writer still exists; after a finish that got that far it is
// already inactive.
PdfPage::~PdfPage()
{
    // A file not finished is not left behind half written: the save file
    // is dropped uncommitted.
    if (painter_.isActive()) painter_.end();
}

bool PdfPage::ok(std::string& error) const
{
    error = error_;
    return error_.empty();
}

QRectF PdfPage::mm(qreal x, qreal yMm, qreal w, qreal h) const
{
    return QRectF(x * unit_, yMm * unit_, w * unit_, h * unit_);
}

QFont PdfPage::font(qreal points, bool bold) const
{
    QFont f(QStringLiteral("DejaVu Sans"));
    // No ligatures: "fi" stays two letters that a search of the text finds.
    f.setStyleHint(QFont::SansSerif, QFont::PreferNoShaping);
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

void PdfPage::text(qreal x, qreal yMm, const QString& s, qreal points, bool bold)
{
    painter_.setFont(font(points, bold));
    painter_.setPen(Qt::black);
    // drawText places the baseline, so the ascent is added to make yMm the top of the line.
    // Measuring for the painter's device gives the ascent in the same units as unit_.
    const QFontMetricsF metrics(painter_.font(), painter_.device());
    painter_.drawText(QPointF(x * unit_, yMm * unit_ + metrics.ascent()), s);
}

void PdfPage::heading(const QString& s, qreal points)
{
    text(margin(), y, s, points, true);
    y += points * 0.3528 * 1.6;  // a point is 0.3528 mm
}

void PdfPage::section(const QString& s)
{
    y += 3;
    text(margin(), y, s, 12, true);
    y += 6;
    painter_.setPen(QPen(Qt::gray, 0.2 * unit_));
    painter_.drawLine(QPointF(margin() * unit_, (y - 1) * unit_), QPointF((margin() + contentWidth()) * unit_, (y - 1) * unit_));
}

void PdfPage::field(const QString& label, const QString& value, qreal labelWidth, qreal valuePoints)
{
    constexpr qreal kPoints = 10;
    painter_.setPen(Qt::black);
    painter_.setFont(font(kPoints));
    text(margin(), y, label, kPoints);
    // Set after the label is drawn, because text() leaves its own font on the painter.
    painter_.setFont(font(valuePoints));
    // A smaller value starts lower, nearer the label's baseline: at 7 points by 3 * 0.3528 * 0.8,
    // about 0.85 mm.
    const QRectF area = mm(margin() + labelWidth, y + (kPoints - valuePoints) * 0.3528 * 0.8,
                           contentWidth() - labelWidth, 200);
    QRectF used;
    painter_.drawText(area, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, value, &used);
    // An empty or small value still takes the label's line, 4.2 mm, plus the gap of 1.5 mm; a
    // wrapped one takes its measured height.
    y += std::max(used.height() / unit_, kPoints * 0.3528 * 1.2) + 1.5;
}

void PdfPage::madeFrom(const std::string& source)
{
    text(margin(), y,
         QStringLiteral("Made by VK47 Configurator %1 on %2 from the records of %3")
             .arg(QStringLiteral(VK47_VERSION), QString::fromStdString(records::TimeText(records::RecordTime())),
                  QString::fromStdString(source)),
         7);
}

void PdfPage::newPage()
{
    writer_->newPage();
    y = margin();
}

void PdfPage::keepRoom(qreal h)
{
    // On A4 the limit is 297 - 20 = 277 mm: with y at 272, 5 mm still fit exactly; at 273 a new
    // page starts.
    if (y + h > pageHeight() - margin()) newPage();
}

bool PdfPage::finish(std::string& error)
{
    if (!ok(error)) return false;
    // Ending the painter writes out the rest of the PDF, so it must come before the commit, which
    // also fails if an earlier write to the file did.
    painter_.end();
    if (!file_->commit()) {
        error = "cannot write " + file_->fileName().toStdString() + ": " + file_->errorString().toStdString();
        return false;
    }
    return true;
}

}  // namespace vk47::paper
