#pragma once

// What the certificate and the lot report share: the paper size the locale
// uses, a PDF written whole or not at all, and a page laid out top down in
// millimetres with real (searchable) text.

#include <functional>
#include <memory>
#include <string>

#include <QFont>
#include <QLocale>
#include <QPageSize>
#include <QPainter>
#include <QString>

class QPdfWriter;
class QSaveFile;

namespace vk47::paper {

// A4, or Letter where the locale's country prints on it (the Americas'
// Letter countries and the Philippines).
QPageSize::PageSizeId PaperFor(const QLocale& locale);

// A painter on one A4 or Letter page of a PDF file, with a cursor that moves
// down the page as lines are added. Coordinates are millimetres from the
// page's top left corner.
class PdfPage {
public:
    // Paints into a new PDF at path: the file appears only once finished().
    PdfPage(const QString& path, const QString& title, QPageSize::PageSizeId paper);
    ~PdfPage();
    PdfPage(const PdfPage&) = delete;
    PdfPage& operator=(const PdfPage&) = delete;

    // False with error when the file could not be begun.
    bool ok(std::string& error) const;
    QPainter& painter() { return painter_; }
    // Device units a millimetre.
    qreal unit() const { return unit_; }
    QRectF mm(qreal x, qreal y, qreal w, qreal h) const;
    qreal pageWidth() const { return widthMm_; }
    qreal pageHeight() const { return heightMm_; }
    qreal margin() const { return 20; }
    qreal contentWidth() const { return widthMm_ - 2 * margin(); }

    // The cursor: where the next line goes, in mm from the top.
    qreal y = 20;
    void heading(const QString& text, qreal points = 18);
    void section(const QString& text);
    // A label and its value in two columns; a long value wraps between
    // words, in valuePoints (smaller for a long word that must stay whole).
    void field(const QString& label, const QString& value, qreal labelWidth = 45, qreal valuePoints = 10);
    // Text in the given font size at x, y (mm), left aligned, not moving the cursor.
    void text(qreal x, qreal yMm, const QString& text, qreal points, bool bold = false);
    QFont font(qreal points, bool bold = false) const;
    // The line at y that says which tool made the page, when, and from which record store.
    void madeFrom(const std::string& source);
    // Goes on at the top of a new page.
    void newPage();
    // Starts a new page unless h mm still fit above the bottom margin.
    void keepRoom(qreal h);

    // Ends the painting and puts the file in place; false with error.
    bool finish(std::string& error);

private:
    std::unique_ptr<QSaveFile> file_;
    std::unique_ptr<QPdfWriter> writer_;
    QPainter painter_;
    qreal unit_ = 1;
    qreal widthMm_ = 210;
    qreal heightMm_ = 297;
    std::string error_;
};

}  // namespace vk47::paper
