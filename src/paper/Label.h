#pragma once

// A unit's label: a small template of text fields and the 2-D code, printed
// through the system's printing (CUPS, the Windows spooler) or written as PDF.
//
// A template is one JSON object, the label's size in millimetres and its
// items; a profile can hold the same object as its label section:
//
//   {"width": 50, "height": 25,
//    "items": [{"text": "{product} {version}", "x": 2, "y": 2, "size": 7},
//              {"text": "{serial}", "x": 2, "y": 8, "size": 10, "bold": true},
//              {"text": "{date}", "x": 2, "y": 15, "size": 7},
//              {"code": "{serial}", "x": 30, "y": 2, "size": 20}]}
//
// Text items: x, y of the top left corner (mm), size in points. Code items:
// a DataMatrix of size by size mm. Fields in braces: {serial}, {product},
// {version}, {date} (the manufacture date); {{ and }} are braces.

#include <string>
#include <vector>

#include <QJsonObject>
#include <QString>

#include "records/Record.h"
#include "seams/Bytes.h"

class QPainter;

namespace vk47::paper {

struct LabelItem {
    enum class Kind { Text, Code };
    Kind kind = Kind::Text;
    QString content;  // with its fields in braces
    double x = 0;
    double y = 0;
    double size = 8;  // points for text, mm for a code
    bool bold = false;
};

struct LabelTemplate {
    double width = 50;  // mm
    double height = 25;
    std::vector<LabelItem> items;
};

// A template, or why not: error names the first fault ("items[2]: unknown
// field {lot}").
struct LoadedLabel {
    LabelTemplate label;
    std::string error;  // empty when loaded
};
LoadedLabel LabelFromJson(const QJsonObject& json);
// From a file: name is the path, for messages.
LoadedLabel LoadLabelTemplate(const std::string& path);

// What a label shows of one unit. UTF-8.
struct LabelFields {
    std::string serial;
    std::string product;
    std::string version;
    std::string date;  // YYYY-MM-DD
};
// The fields of the memory written into a unit.
LabelFields LabelFieldsOf(const Bytes& memory);
// The fields of a unit as a record of its write names them: its new tag when
// the write gave it one; the serial number and product alone otherwise.
LabelFields LabelFieldsOf(const records::Record& r);
// An item's text with its fields filled in.
QString Filled(const QString& content, const LabelFields& fields);

// Paints the label at the painter's origin, mmUnit device units a millimetre.
// False with error when a code cannot be made.
bool PaintLabel(QPainter& painter, double mmUnit, const LabelTemplate& label, const LabelFields& fields,
                std::string& error);
// The label as a one-page PDF of its own size, whole or not at all.
bool WriteLabelPdf(const LabelTemplate& label, const LabelFields& fields, const QString& path, std::string& error);
// Prints one label on the named printer (a CUPS queue, a Windows printer).
// False with error when the printer is unknown or stopped, or the job could
// not be handed to it.
bool PrintLabel(const LabelTemplate& label, const LabelFields& fields, const std::string& printer,
                std::string& error);

}  // namespace vk47::paper
