/*
 * Picks the record that describes a unit's last programming and lays it out as a one-page PDF.
 * UnitSerial decides which serial number a record stands for, both when the record is looked up
 * and when the page is printed, so the two agree. The page is filled from top to bottom along
 * page.y, with the code beside the title, and the first failure ends the work with a message in
 * error.
 */
#include "paper/Certificate.h"

#include <QDateTime>

#include "paper/DataMatrix.h"
#include "paper/PdfPage.h"

namespace vk47::paper {

namespace {

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// For rows that stay on the page even without a value; version, manufacture date, lot and profile
// are left out instead.
QString OrUnknown(const std::string& s)
{
    return s.empty() ? QStringLiteral("not recorded") : Q(s);
}

// Records of the first schema name no operator and keep no image: then
// "not recorded".
std::string RecordOperator(const records::Record& r)
{
    return r.operatorName;
}

// The 128 bytes the write left (as written), by their SHA-256.
std::string RecordImageHash(const records::Record& r)
{
    // An empty memory gives no hash at all, since the hash of zero bytes would look like a real
    // one on the page.
    return r.memoryAfter.empty() ? std::string() : records::ContentHash(r.memoryAfter);
}

// A write that ended in some other failure still counts, because the encoder may have changed; the
// certificate then shows it as not verified.
bool Programmed(const records::Record& r)
{
    return !IsLabelRecord(r) && r.outcome != records::Outcome::Refused &&
           r.outcome != records::Outcome::NothingWritten;
}

}  // namespace

bool IsLabelRecord(const records::Record& r)
{
    return r.operation == records::Operation::Label || r.operation == records::Operation::Reprint;
}

// A refused write, or one that wrote nothing, may carry a new tag that never reached the encoder,
// so the old serial number holds.
std::string UnitSerial(const records::Record& r)
{
    return r.newTag && r.outcome != records::Outcome::Refused && r.outcome != records::Outcome::NothingWritten
               ? r.newTag->serial
               : r.serial;
}

std::optional<records::Record> CertificateRecord(const std::vector<records::Record>& unitRecords,
                                                 const std::string& serial)
{
    std::optional<records::Record> last;
    for (const records::Record& r : unitRecords) {
        // The last match in the vector's order wins and times are not compared, so the records
        // must come oldest first. A write that renamed a unit from A to B is found under B.
        if (Programmed(r) && UnitSerial(r) == serial) last = r;
    }
    return last;
}

bool WriteCertificate(const records::Record& r, const std::string& source, const QString& path,
                      const QLocale& locale, std::string& error)
{
    const std::string serial = UnitSerial(r);
    // Encoded before the page is created, so a serial number that cannot be encoded ends here
    // without a PDF being started.
    const EncodedCode code = EncodeDataMatrix(serial);
    if (!code.error.empty()) {
        error = code.error;
        return false;
    }
    PdfPage page(path, QStringLiteral("Certificate of configuration %1").arg(Q(serial)), PaperFor(locale));
    if (!page.ok(error)) return false;

    const qreal codeSize = 30;
    DrawCode(page.painter(), page.mm(page.margin() + page.contentWidth() - codeSize, page.y, codeSize, codeSize),
             code.modules);
    page.heading(QStringLiteral("Certificate of configuration"));
    page.text(page.margin(), page.y, QStringLiteral("VK47 magnetic encoder %1").arg(Q(serial)), 12);
    // Continues below whichever reaches further down, the title lines or the code with a gap of 2;
    // otherwise the rows could run into the code.
    page.y = std::max(page.y + 8, page.margin() + codeSize + 2);

    // Without a new tag, one is made from the record's product and serial number. Its version and
    // date are empty, so those two rows drop out below.
    const records::Tag tag = r.newTag.value_or(records::Tag{r.product, {}, r.serial, {}});
    page.section(QStringLiteral("Unit"));
    page.field(QStringLiteral("Serial number"), Q(serial));
    page.field(QStringLiteral("Product"), Q(tag.product.empty() ? r.product : tag.product));
    if (!tag.version.empty()) page.field(QStringLiteral("Product version"), Q(tag.version));
    if (!tag.manufactured.empty()) page.field(QStringLiteral("Manufactured"), Q(tag.manufactured));
    page.field(QStringLiteral("Signature"), OrUnknown(r.signature));

    page.section(QStringLiteral("Settings written"));
    page.field(QStringLiteral("Resolution"), OrUnknown(r.newSettings.resolution));
    page.field(QStringLiteral("Edge separation"), OrUnknown(r.newSettings.edge));
    page.field(QStringLiteral("Direction"), OrUnknown(r.newSettings.direction));

    page.section(QStringLiteral("Programming"));
    page.field(QStringLiteral("Date and time"), Q(records::TimeText(r.time)));
    page.field(QStringLiteral("Operation"), QString::fromLatin1(records::OperationWord(r.operation)));
    page.field(QStringLiteral("Station"), OrUnknown(r.station));
    page.field(QStringLiteral("Operator"), OrUnknown(RecordOperator(r)));
    // A lot and a profile only where the write named them.
    if (!r.lot.empty()) page.field(QStringLiteral("Lot"), Q(r.lot));
    if (!r.profileName.empty()) page.field(QStringLiteral("Profile"), Q(r.profileName));
    page.field(QStringLiteral("Tool"), Q(r.tool + " " + r.toolVersion));
    page.field(QStringLiteral("Verified"), r.outcome == records::Outcome::Done
                                               ? QStringLiteral("yes")
                                               : QStringLiteral("no (%1)").arg(Q(records::OutcomeWord(r.outcome))));
    // 64 hex digits kept whole on one line, so that a search finds them.
    page.field(QStringLiteral("Image hash (SHA-256)"), OrUnknown(RecordImageHash(r)), 45, 8);

    // The foot is placed from the page's bottom edge, however many rows were printed above it.
    page.y = page.pageHeight() - page.margin() - 5;
    page.madeFrom(source);
    return page.finish(error);
}

}  // namespace vk47::paper
