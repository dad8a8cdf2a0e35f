/*
 * Reads a label template from JSON, fills its fields with the data of one encoder, and paints the
 * result to a PDF file or a printer. The template is checked completely while it is read, so that
 * painting deals with known fields and sizes in range. Both outputs go through PaintLabel and
 * differ in the device and in how a failed label is discarded. Positions and code sizes are in
 * millimetres, text sizes in points.
 */
#include "paper/Label.h"

#include <algorithm>
#include <optional>

#include <QFile>
#include <QFontMetricsF>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include "device/MemoryProcedures.h"
#include "paper/DataMatrix.h"
#include "records/Record.h"

namespace vk47::paper {

namespace {

// Limits for the label's sides; the lower one is also the smallest side of a code.
constexpr double kMinMm = 5;
constexpr double kMaxMm = 300;

// Filled compares against the same names. One added here alone would pass the check and print as
// nothing.
const char* const kFields[] = {"serial", "product", "version", "date"};

// The first field in braces that is none of kFields, if any.
std::optional<QString> UnknownField(const QString& content)
{
    // Doubled braces come first in the pattern, so "{{serial}}" is read as literal braces around a
    // word and not as a field. A brace that is never closed does not match and is no error here.
    static const QRegularExpression field(QStringLiteral("\\{\\{|\\}\\}|\\{([^{}]*)\\}"));
    for (auto it = field.globalMatch(content); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(0) == QStringLiteral("{{") || m.captured(0) == QStringLiteral("}}")) continue;
        const QString name = m.captured(1);
        if (std::none_of(std::begin(kFields), std::end(kFields),
                         [&name](const char* f) { return name == QLatin1String(f); })) {
            return name;
        }
    }
    return std::nullopt;
}

// Reads a required number, with both limits included. On failure out stays as it was, and where
// goes in front of the message to name the item.
bool Number(const QJsonObject& o, const char* key, double min, double max, double& out, std::string& error,
            const std::string& where)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined()) {
        error = where + "no \"" + key + "\"";
        return false;
    }
    // A number written as a string, such as "12", is refused and not converted.
    if (!v.isDouble() || v.toDouble() < min || v.toDouble() > max) {
        error = where + "\"" + key + "\" must be a number from " + QString::number(min).toStdString() + " to " +
                QString::number(max).toStdString();
        return false;
    }
    out = v.toDouble();
    return true;
}

}  // namespace

// Success is an empty error. After a failure the label may be partly filled, so error must be
// looked at first.
LoadedLabel LabelFromJson(const QJsonObject& json)
{
    LoadedLabel loaded;
    LabelTemplate& label = loaded.label;
    std::string& error = loaded.error;
    // The sides are read before the items, whose limits depend on them.
    if (!Number(json, "width", kMinMm, kMaxMm, label.width, error, "") ||
        !Number(json, "height", kMinMm, kMaxMm, label.height, error, "")) {
        return loaded;
    }
    const QJsonValue items = json.value(QStringLiteral("items"));
    if (!items.isArray() || items.toArray().isEmpty()) {
        error = "\"items\" must be a list of the label's texts and codes";
        return loaded;
    }
    int i = 0;
    for (const QJsonValue& v : items.toArray()) {
        const std::string where = "items[" + std::to_string(i++) + "]: ";
        // An entry that is no object becomes an empty one, has neither key, and is refused by the
        // next check.
        const QJsonObject o = v.toObject();
        LabelItem item;
        const bool text = o.value(QStringLiteral("text")).isString();
        const bool code = o.value(QStringLiteral("code")).isString();
        // Equal means both or neither: an item with two string contents is refused just as one
        // with none.
        if (text == code) {
            error = where + "an item is either {\"text\": ...} or {\"code\": ...}";
            return loaded;
        }
        item.kind = text ? LabelItem::Kind::Text : LabelItem::Kind::Code;
        item.content = o.value(QLatin1String(text ? "text" : "code")).toString();
        if (const auto unknown = UnknownField(item.content)) {
            error = where + "unknown field {" + unknown->toStdString() + "} (fields: {serial}, {product}, {version}, {date})";
            return loaded;
        }
        // The size is in points from 3 to 72 for text, and the side in millimetres for a code: on
        // a 50 by 20 label, from 5 to 20. That range is never empty, since both sides are at least
        // 5. The position is that of the item's top left corner.
        if (!Number(o, "x", 0, label.width, item.x, error, where) ||
            !Number(o, "y", 0, label.height, item.y, error, where) ||
            !Number(o, "size", text ? 3 : kMinMm, text ? 72 : std::min(label.width, label.height), item.size, error,
                    where)) {
            return loaded;
        }
        // A missing "bold", or one that is no boolean, means normal weight.
        item.bold = o.value(QStringLiteral("bold")).toBool(false);
        label.items.push_back(item);
    }
    return loaded;
}

LoadedLabel LoadLabelTemplate(const std::string& path)
{
    LoadedLabel loaded;
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) {
        loaded.error = "cannot read the label template " + path + ": " + f.errorString().toStdString();
        return loaded;
    }
    // A template is a few hundred bytes; anything far larger is not one.
    const QByteArray text = f.read(1 << 20);
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parse);
    // Valid JSON of another kind, such as a list, is refused too, but without a parse position, as
    // there is none to give.
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        loaded.error = "the label template " + path + " is no JSON object" +
                       (parse.error != QJsonParseError::NoError
                            ? " (" + parse.errorString().toStdString() + " at byte " + std::to_string(parse.offset) + ")"
                            : std::string());
        return loaded;
    }
    loaded = LabelFromJson(doc.object());
    // LabelFromJson does not know the file, so its messages get the path here.
    if (!loaded.error.empty()) loaded.error = "the label template " + path + ": " + loaded.error;
    return loaded;
}

LabelFields LabelFieldsOf(const Bytes& memory)
{
    MemoryImage m;
    // A memory that is too short is not used in part: 100 bytes count as a wholly erased encoder.
    TakeMemory(m, memory.size() >= kMemorySize ? memory : Bytes(kMemorySize, 0xFF));
    const records::Tag tag = records::TagOf(m);
    return {tag.serial, tag.product, tag.version, tag.manufactured};
}

LabelFields LabelFieldsOf(const records::Record& r)
{
    if (r.newTag) return {r.newTag->serial, r.newTag->product, r.newTag->version, r.newTag->manufactured};
    // Without a new tag the version and the date are not known, and their fields on the label stay
    // empty.
    return {r.serial, r.product, {}, {}};
}

// Walks the content once from left to right: "S/N {serial}" with serial AB1234 gives "S/N AB1234",
// and "{{x}}" gives "{x}".
QString Filled(const QString& content, const LabelFields& fields)
{
    QString out;
    for (qsizetype i = 0; i < content.size(); ++i) {
        const QChar c = content[i];
        // Must come before the test for a single brace, or "{{" would start a field. The extra
        // step skips the second brace of the pair.
        if ((c == QLatin1Char('{') || c == QLatin1Char('}')) && i + 1 < content.size() && content[i + 1] == c) {
            out += c;
            ++i;
            continue;
        }
        if (c != QLatin1Char('{')) {
            out += c;
            continue;
        }
        const qsizetype end = content.indexOf(QLatin1Char('}'), i);
        // An opening brace without a closing one is printed as it stands, with all that follows
        // it.
        if (end < 0) {
            out += content.mid(i);
            break;
        }
        const QString name = content.mid(i + 1, end - i - 1);
        const std::string* value = name == QLatin1String("serial")    ? &fields.serial
                                   : name == QLatin1String("product") ? &fields.product
                                   : name == QLatin1String("version") ? &fields.version
                                   : name == QLatin1String("date")    ? &fields.date
                                                                      : nullptr;
        // Other names add nothing; LabelFromJson has refused them already. The value is not
        // scanned again, so braces in a serial number print as they are.
        if (value != nullptr) out += QString::fromStdString(*value);
        // On the closing brace; the loop's own step then moves past it.
        i = end;
    }
    return out;
}

// mmUnit is the number of device units in a millimetre, about 47.24 at 1200 dpi. Items are painted
// in the template's order, later ones over earlier ones. After a failure the items before it are
// already painted, so the caller has to discard the output.
bool PaintLabel(QPainter& painter, double mmUnit, const LabelTemplate& label, const LabelFields& fields,
                std::string& error)
{
    for (const LabelItem& item : label.items) {
        const QString content = Filled(item.content, fields);
        if (item.kind == LabelItem::Kind::Code) {
            const EncodedCode code = EncodeDataMatrix(content.toStdString());
            if (!code.error.empty()) {
                error = code.error;
                return false;
            }
            DrawCode(painter, QRectF(item.x * mmUnit, item.y * mmUnit, item.size * mmUnit, item.size * mmUnit),
                     code.modules);
            continue;
        }
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setStyleHint(QFont::SansSerif, QFont::PreferNoShaping);  // no ligatures: searchable text
        // Not multiplied by mmUnit: Qt converts points with the resolution of the device painted
        // on.
        font.setPointSizeF(item.size);
        font.setBold(item.bold);
        painter.setFont(font);
        painter.setPen(Qt::black);
        const QFontMetricsF metrics(font, painter.device());
        // drawText takes the baseline, so the ascent is added to make y the top of the text. The
        // metrics are made for this device, as those of a screen would be in other units.
        painter.drawText(QPointF(item.x * mmUnit, item.y * mmUnit + metrics.ascent()), content);
    }
    return true;
}

bool WriteLabelPdf(const LabelTemplate& label, const LabelFields& fields, const QString& path, std::string& error)
{
    // QSaveFile writes to a temporary file and replaces path at commit. A return before that
    // leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = "cannot write " + path.toStdString() + ": " + file.errorString().toStdString();
        return false;
    }
    {
        // This block ends the painter and the writer before the commit, so that the PDF is
        // complete in the file by then.
        QPdfWriter writer(&file);
        writer.setTitle(QStringLiteral("Label %1").arg(QString::fromStdString(fields.serial)));
        writer.setResolution(1200);
        writer.setPageSize(QPageSize(QSizeF(label.width, label.height), QPageSize::Millimeter));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
        // Declared after the writer and therefore destroyed before it, also on the early returns;
        // a painter must not outlive its device.
        QPainter painter;
        if (!painter.begin(&writer)) {
            error = "cannot write " + path.toStdString() + ": the PDF could not be begun";
            return false;
        }
        if (!PaintLabel(painter, writer.resolution() / 25.4, label, fields, error)) return false;
        painter.end();
    }
    if (!file.commit()) {
        error = "cannot write " + path.toStdString() + ": " + file.errorString().toStdString();
        return false;
    }
    return true;
}

bool PrintLabel(const LabelTemplate& label, const LabelFields& fields, const std::string& printer,
                std::string& error)
{
    const QString name = QString::fromStdString(printer);
    const QPrinterInfo info = QPrinterInfo::printerInfo(name);
    // An unknown name gives a null info; the message lists the installed printers so that the
    // right name can be picked.
    if (info.isNull()) {
        error = "no printer named " + printer + " (the system knows " +
                (QPrinterInfo::availablePrinterNames().isEmpty()
                     ? std::string("none")
                     : QPrinterInfo::availablePrinterNames().join(QStringLiteral(", ")).toStdString()) +
                ")";
        return false;
    }
    if (info.state() == QPrinter::Error) {
        error = "the printer " + printer + " is stopped or in error";
        return false;
    }
    QPrinter device(info, QPrinter::HighResolution);
    device.setDocName(QStringLiteral("VK47 label %1").arg(QString::fromStdString(fields.serial)));
    // Puts the origin at the paper's corner instead of the printable area's, so that template
    // positions count from the label's edge.
    device.setFullPage(true);
    // ExactMatch keeps Qt from replacing the label's size with a standard paper size close to it.
    device.setPageSize(QPageSize(QSizeF(label.width, label.height), QPageSize::Millimeter, QString(),
                                 QPageSize::ExactMatch));
    device.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    QPainter painter;
    if (!painter.begin(&device)) {
        error = "the printer " + printer + " did not take the label";
        return false;
    }
    if (!PaintLabel(painter, device.resolution() / 25.4, label, fields, error)) {
        // Drops the job while the painter is still active; ending it normally would send a partly
        // painted label.
        device.abort();
        return false;
    }
    // Ending the painter closes the job, so a failure may show up only now. True means that the
    // print system took the label, not that it has left the printer.
    if (!painter.end() || device.printerState() == QPrinter::Error) {
        error = "the printer " + printer + " did not take the label";
        return false;
    }
    return true;
}

}  // namespace vk47::paper
