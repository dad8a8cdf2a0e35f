#pragma once

// Reading back what paper made, with the standard tools a customer would
// use: poppler's pdftotext, pdfinfo and pdftoppm, and libdmtx's dmtxread for
// the DataMatrix code. A test without them skips, saying which is missing
// (scripts/setup installs them).

#include <string>
#include <vector>

#include <QString>

namespace vk47::test {

// The tool's path, or empty.
QString PaperTool(const char* name);
// The tools missing of those named, as one line; empty when all are there.
std::string MissingPaperTools(const std::vector<const char*>& names);

// The text of a PDF (pdftotext -layout), its page count and page size in
// points (pdfinfo), and the DataMatrix codes read from its first page
// rendered at dpi (pdftoppm, dmtxread).
std::string PdfText(const QString& pdf);
int PdfPages(const QString& pdf);
QString PdfPageSize(const QString& pdf);  // "595.276 x 841.89"
std::vector<std::string> PdfCodes(const QString& pdf, int dpi);
// How much two PDFs' first pages differ as pdftoppm draws them in grey at
// dpi, then halved in size and smoothed: the mean difference of their pixels,
// 0 (the same) to 1 (black against white), and 1 when the pages' sizes
// differ by more than a printer's rounding. A printer's PDF that
// went through PostScript keeps its text only as shapes: this tells whether
// it still shows what was sent.
double RenderedDifference(const QString& a, const QString& b, int dpi);
// The codes dmtxread finds in an image file.
std::vector<std::string> ImageCodes(const QString& image);

}  // namespace vk47::test
