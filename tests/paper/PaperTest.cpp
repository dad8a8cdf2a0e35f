// Paper read back as a customer reads it: the certificate's and the lot
// report's text with pdftotext, their pages with pdfinfo, the DataMatrix code
// decoded by dmtxread from the page pdftoppm renders; labels' templates, and
// a label written as PDF.

#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QPainter>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "PaperTools.h"
#include "paper/Certificate.h"
#include "paper/DataMatrix.h"
#include "paper/Label.h"
#include "paper/LotReport.h"
#include "device/MemoryProcedures.h"
#include "DeviceModel.h"

using namespace vk47;
using namespace vk47::paper;
using namespace vk47::test;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// Each test gets a temporary folder of its own, removed with the fixture, so file names can be
// reused between tests. The external readers are asked for by each test that needs them, which
// lets the others run without them.
class PaperTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
};

// Skips the test (not only a helper) where a reader it needs is missing.
#define NEED_TOOLS(...)                                                       \
    do {                                                                      \
        const std::string missing = MissingPaperTools({__VA_ARGS__});         \
        if (!missing.empty()) GTEST_SKIP() << missing;                        \
    } while (false)

// A write of the unit A00042 as the production loop records it.
records::Record UnitRecord(const std::string& serial, records::Outcome outcome, int minute)
{
    records::Record r;
    // The fixed offset of one hour keeps the times the same in whatever time zone the tests run.
    // Minute 6 becomes 2026-12-17T08:06:00.000+01:00, the text the certificate test looks for.
    r.time = QDateTime(QDate(2026, 12, 17), QTime(8, 0), Qt::OffsetFromUTC, 3600).addSecs(60LL * minute);
    r.station = "line3-a";
    r.tool = "vk47ctl";
    r.toolVersion = "1.2.0";
    r.port = "/dev/ttyUSB0";
    r.product = "VK47";
    r.serial = serial;
    // The signature ends in the last two characters of the serial number: A00042 gives
    // 4858363243395742. A serial number must therefore be empty or have at least two characters,
    // and units in one lot need different endings to have different signatures.
    r.signature = serial.empty() ? std::string() : "48583632433957" + serial.substr(serial.size() - 2);
    r.oldSettings = {"09B (512)", "0.5 µs (2 MHz)", "Negative"};
    r.newSettings = {"10B (1024)", "1 µs (1 MHz)", "Positive (default)"};
    r.operation = records::Operation::Prog;
    r.outcome = outcome;
    // Any outcome but Done gets the text "verify failed". A test that counts failures by their
    // text must set its own result for the other outcomes.
    r.result = outcome == records::Outcome::Done ? "done" : "verify failed";
    return r;
}

TEST_F(PaperTest, TheDataMatrixDecodesBackToItsText)
{
    NEED_TOOLS("dmtxread");
    // The texts differ in length and in kinds of character: digits, capitals, a hyphen, spaces,
    // lower case and a comma.
    for (const std::string text : {"A00042", "ZZ-999", "B 0001", "a longer text of forty characters, or so"}) {
        SCOPED_TRACE(text);
        const EncodedCode code = EncodeDataMatrix(text);
        ASSERT_THAT(code.error, IsEmpty());
        ASSERT_GT(code.modules.rows, 0);
        // Drawn as the PDF draws it, 8 pixels a module.
        const int px = 8;
        // Two modules more than the symbol in each direction leave room for the one-module quiet
        // zone that the DataMatrix standard asks for around a code.
        QImage image((code.modules.columns + 2) * px, (code.modules.rows + 2) * px, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        DrawCode(painter, QRectF(0, 0, image.width(), image.height()), code.modules);
        // Painting ends before the image is saved, since the decoder reads the saved file and not
        // the image in memory.
        painter.end();
        const QString png = path("code.png");
        ASSERT_TRUE(image.save(png));
        EXPECT_THAT(ImageCodes(png), ElementsAre(text));
    }
    // The largest square DataMatrix symbol holds fewer than 4000 letters, so the encoder has to
    // report an error here instead of returning modules.
    EXPECT_THAT(EncodeDataMatrix(std::string(4000, 'x')).error, HasSubstr("could not be made"));
}

TEST_F(PaperTest, TheCertificateHoldsItsFieldsAsTextAndTheSerialAsACode)
{
    NEED_TOOLS("pdftotext", "pdfinfo", "pdftoppm", "dmtxread");
    // Each optional field is filled in below, so that "not recorded" must not turn up anywhere in
    // the text. A field added to the certificate needs a value here too.
    records::Record r = UnitRecord("A00042", records::Outcome::Done, 6);
    r.newTag = records::Tag{"VK47", "1.0", "A00042", "2026-12-17"};
    r.oldTag = records::Tag{"VK47", "1.0", "", "2026-12-17"};
    r.operatorName = "anna";
    r.lot = "WO-2026-17";
    r.profileName = "VK47 1024 negative";
    r.memoryAfter = Bytes(kMemorySize, 0x5A);
    const QString pdf = path("A00042.pdf");
    std::string error;
    // The German locale selects A4 paper. The expected texts are still English, with ISO dates, so
    // the locale must not change the wording.
    ASSERT_TRUE(WriteCertificate(r, "line3.sqlite", pdf, QLocale(QLocale::German, QLocale::Germany), error)) << error;

    const std::string text = PdfText(pdf);
    for (const char* expected :
         {"Certificate of configuration", "A00042", "VK47", "2026-12-17", "4858363243395742", "10B (1024)",
          "1 µs (1 MHz)", "Positive (default)", "2026-12-17T08:06:00.000+01:00", "line3-a", "vk47ctl 1.2.0", "prog",
          "line3.sqlite", "anna", "WO-2026-17", "VK47 1024 negative"}) {
        EXPECT_THAT(text, HasSubstr(expected));
    }
    // The image as written, by its SHA-256 (of 128 bytes 5A).
    EXPECT_THAT(text, HasSubstr("349d65e9ba1de7b0a13f9a3eadcc5b0202f15d6008fe9477f2a7b80f6194b20f"));
    EXPECT_THAT(text, Not(HasSubstr("not recorded")));
    EXPECT_THAT(text, HasSubstr("Verified"));
    // The bracket belongs to the search: a failed write reads "no (verification failed)", while a
    // bare "no" could also match inside other words.
    EXPECT_THAT(text, AllOf(HasSubstr("yes"), Not(HasSubstr("no ("))));
    EXPECT_EQ(PdfPages(pdf), 1);
    EXPECT_EQ(PdfPageSize(pdf), QStringLiteral("595 x 842"));  // A4, in whole points
    // ElementsAre with one value also demands that the page carries exactly one readable code.
    EXPECT_THAT(PdfCodes(pdf, 150), ElementsAre("A00042"));
    // Setting the variable to a file name keeps a copy to look at, as the temporary folder goes
    // away with the test. QFile::copy does not replace an existing file, so an earlier copy stays
    // as it was.
    if (!qEnvironmentVariableIsEmpty("VK47_PAPER_KEEP")) QFile::copy(pdf, qEnvironmentVariable("VK47_PAPER_KEEP"));

    // Letter where the locale prints on it; a write that did not verify says so.
    r.outcome = records::Outcome::VerificationFailed;
    // Writes to the same path again, so the checks that follow read the new certificate and the A4
    // one is gone.
    ASSERT_TRUE(WriteCertificate(r, "line3.sqlite", pdf, QLocale(QLocale::English, QLocale::UnitedStates), error));
    EXPECT_EQ(PdfPageSize(pdf), QStringLiteral("612 x 792"));
    EXPECT_THAT(PdfText(pdf), HasSubstr("no (verification failed)"));
}

TEST_F(PaperTest, ACertificateThatCannotBeWrittenLeavesNoFile)
{
    const records::Record r = UnitRecord("A00042", records::Outcome::Done, 0);
    std::string error;
    // The parent folders do not exist, and the writer is expected to fail with a message and not
    // to create them.
    EXPECT_FALSE(WriteCertificate(r, "x", path("no/such/folder/c.pdf"), QLocale::c(), error));
    EXPECT_THAT(error, HasSubstr("cannot write"));
    EXPECT_FALSE(QFile::exists(path("no/such/folder/c.pdf")));
}

TEST_F(PaperTest, TheCertificateIsOfTheUnitsLastWriteThatMayHaveChangedIt)
{
    // The minutes give the order of the writes: first at 0, failed at 1, refused at 2, nothing at
    // 3 and retagged at 4. Comparing times below therefore tells which record was chosen.
    records::Record first = UnitRecord("A00042", records::Outcome::Done, 0);
    records::Record refused = UnitRecord("A00042", records::Outcome::Refused, 2);
    records::Record nothing = UnitRecord("A00042", records::Outcome::NothingWritten, 3);
    // A tag write that gave the encoder another serial number: no longer A00042's.
    records::Record retagged = UnitRecord("A00042", records::Outcome::Done, 4);
    retagged.newTag = records::Tag{"VK47", "1.0", "A00099", "2026-12-17"};
    records::Record failed = UnitRecord("A00042", records::Outcome::VerificationFailed, 1);

    // The two latest records left the encoder as it was and are passed over. The failed
    // verification is chosen although it did not succeed, because it may have changed the memory.
    EXPECT_EQ(CertificateRecord({first, failed, refused, nothing}, "A00042")->time, failed.time);
    EXPECT_EQ(CertificateRecord({first, refused}, "A00042")->time, first.time);
    // The record's own serial field still says A00042; it is found under A00099 by the serial
    // number in its new tag.
    EXPECT_EQ(CertificateRecord({first, retagged}, "A00099")->time, retagged.time);
    EXPECT_EQ(CertificateRecord({first, retagged}, "A00042")->time, first.time);
    // When no record may have changed the unit, the result is empty and there is nothing to
    // certify.
    EXPECT_FALSE(CertificateRecord({refused, nothing}, "A00042"));
}

TEST_F(PaperTest, TheLotSummaryCountsUnitsFirstPassesAndFailuresByKind)
{
    // One lot with the cases that are easy to miscount: a pass at once, a fail and then a pass, a
    // refusal, and a unit written again after it had passed.
    std::vector<records::Record> lot = {
        UnitRecord("A00001", records::Outcome::Done, 0),
        UnitRecord("A00002", records::Outcome::VerificationFailed, 10),
        UnitRecord("A00002", records::Outcome::Done, 12),
        UnitRecord("A00003", records::Outcome::Refused, 70),
        UnitRecord("A00001", records::Outcome::Done, 75),  // programmed again: one unit, passed once
    };
    lot[3].result = "refused";
    // With neither serial number nor signature this record belongs to no unit. It still counts
    // among the records, the failures and the hourly figures.
    records::Record unknown = UnitRecord("", records::Outcome::NothingWritten, 80);
    unknown.signature.clear();
    unknown.result = "read failed";
    lot.push_back(unknown);

    const LotSummary s = SummarizeLot(lot);
    ASSERT_EQ(s.units.size(), 3u);
    EXPECT_EQ(s.records, 6);
    EXPECT_EQ(s.passed, 2);
    // Only A00001 passed at its first write: A00002 needed a second and A00003 was refused. One of
    // three units gives 33.3 %; the unidentified record is not in the divisor.
    EXPECT_EQ(s.firstPass, 1);
    EXPECT_NEAR(s.firstPassYield(), 100.0 / 3, 0.01);
    EXPECT_EQ(s.unidentified, 1);
    EXPECT_EQ(s.failures, (std::map<std::string, int>{{"read failed", 1}, {"refused", 1}, {"verify failed", 1}}));
    EXPECT_EQ(s.units[0].serial, "A00001");
    EXPECT_EQ(s.units[0].writes, 2);
    // The retry sets the last result to "done" but does not bring back the first pass.
    EXPECT_EQ(s.units[1].lastResult, "done");
    EXPECT_FALSE(s.units[1].firstPass);
    // 08:00 to 08:59 two units passed and one write failed; 09:00 to 09:59 one refused, one unknown.
    const QDateTime eight(QDate(2026, 12, 17), QTime(8, 0), Qt::OffsetFromUTC, 3600);
    // The map is keyed by the start of the hour and holds passes first, failures second. A00001's
    // second pass at 09:15 is not counted again, which is why the second hour has 0 passes and not
    // 1.
    ASSERT_EQ(s.perHour.size(), 2u);
    EXPECT_EQ(s.perHour.at(eight), std::make_pair(2, 1));
    EXPECT_EQ(s.perHour.at(eight.addSecs(3600)), std::make_pair(0, 2));
}

TEST_F(PaperTest, TheLotReportHoldsItsFiguresAndEveryUnitOnAsManyPagesAsItTakes)
{
    NEED_TOOLS("pdftotext", "pdfinfo");
    // Ninety units a minute apart run from 08:00 to 09:29 and so fill two hourly rows. The nine
    // with i % 10 == 3 fail, which leaves 81 of 90, or 90.0 %. Their signatures end in 00 to 89
    // and stay distinct.
    std::vector<records::Record> lot;
    for (int i = 0; i < 90; ++i) {
        char serial[8];
        std::snprintf(serial, sizeof serial, "L%05d", i);
        lot.push_back(UnitRecord(serial, i % 10 == 3 ? records::Outcome::VerificationFailed : records::Outcome::Done, i));
    }
    const QString pdf = path("lot.pdf");
    std::string error;
    ASSERT_TRUE(WriteLotReport(SummarizeLot(lot), "Lot 2026-17", "line3.sqlite", pdf, QLocale::c(), error)) << error;
    const std::string text = PdfText(pdf);
    for (const char* expected : {"Production report", "Lot 2026-17", "First-pass yield", "90.0 %", "81 of 90",
                                 "verify failed", "Units per hour", "L00000", "L00089", "08:00", "09:00"}) {
        EXPECT_THAT(text, HasSubstr(expected));
    }
    // Together with the search for L00089 above, this shows that the unit list goes on over the
    // page break and is not cut off at the first page.
    EXPECT_GE(PdfPages(pdf), 2);
}

TEST_F(PaperTest, ALabelTemplateSaysWhatIsWrongWithIt)
{
    const char* good =
        R"({"width": 50, "height": 25, "items": [{"text": "{product} {version}", "x": 2, "y": 2, "size": 7},
             {"code": "{serial}", "x": 30, "y": 2, "size": 20}]})";
    // An empty error means that the template must load. Otherwise the text is a part of the
    // message, which has to name the key or the item at fault. Some limits depend on the label: on
    // this 50 by 25 one a code may be at most 25 in size, and x at most 50.
    struct Case {
        const char* json;
        const char* error;
    } cases[] = {
        {good, ""},
        {R"({"height": 25, "items": [{"text": "x", "x": 1, "y": 1, "size": 8}]})", "no \"width\""},
        {R"({"width": 500, "height": 25, "items": [{"text": "x", "x": 1, "y": 1, "size": 8}]})",
         "\"width\" must be a number from 5 to 300"},
        {R"({"width": 50, "height": 25, "items": []})", "\"items\" must be a list"},
        {R"({"width": 50, "height": 25, "items": [{"text": "{lot}", "x": 1, "y": 1, "size": 8}]})",
         "items[0]: unknown field {lot}"},
        {R"({"width": 50, "height": 25, "items": [{"text": "a", "code": "b", "x": 1, "y": 1, "size": 8}]})",
         "items[0]: an item is either"},
        {R"({"width": 50, "height": 25, "items": [{"code": "{serial}", "x": 1, "y": 1, "size": 40}]})",
         "items[0]: \"size\" must be a number from 5 to 25"},
        {R"({"width": 50, "height": 25, "items": [{"text": "a", "x": 60, "y": 1, "size": 8}]})",
         "items[0]: \"x\" must be a number from 0 to 50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // Takes an object that is already parsed, so these cases test the template's content; text
        // that is not JSON is tested through a file below.
        const LoadedLabel loaded = LabelFromJson(QJsonDocument::fromJson(c.json).object());
        if (*c.error == '\0') {
            EXPECT_THAT(loaded.error, IsEmpty());
        } else {
            EXPECT_THAT(loaded.error, HasSubstr(c.error));
        }
    }
    QFile broken(path("broken.json"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The object is never closed, so parsing fails before any key can be checked. The message must
    // then name the file, unlike that for an absent file, which cannot be read at all.
    broken.write("{\"width\": 50,");
    broken.close();
    EXPECT_THAT(LoadLabelTemplate(broken.fileName().toStdString()).error,
                AllOf(HasSubstr("broken.json"), HasSubstr("no JSON object")));
    EXPECT_THAT(LoadLabelTemplate(path("absent.json").toStdString()).error, HasSubstr("cannot read"));
}

TEST_F(PaperTest, ALabelShowsTheUnitsFieldsAndItsSerialAsACode)
{
    // The lambda keeps the model's image in one variable, so that begin and end come from the same
    // container. The expected fields below are what the simulated encoder's default memory holds.
    const LabelFields fields = LabelFieldsOf([] {
        const auto image = sim::DeviceModel::defaultImage();
        return Bytes(image.begin(), image.end());
    }());
    EXPECT_EQ(fields.serial, "A00042");
    EXPECT_EQ(fields.product, "VK47");
    EXPECT_EQ(fields.version, "1.0");
    EXPECT_EQ(fields.date, "2025-03-10");
    // Doubled braces stand for literal ones: {{serial}} comes out as {serial}, while {serial}
    // becomes A00042.
    EXPECT_EQ(Filled(QStringLiteral("{product} {version} {{serial}} {serial}"), fields).toStdString(),
              "VK47 1.0 {serial} A00042");

    // Asked for here and not at the top, so that the field and template checks above run even
    // where the PDF readers are missing.
    NEED_TOOLS("pdftotext", "pdftoppm", "dmtxread");
    const LoadedLabel loaded = LabelFromJson(QJsonDocument::fromJson(R"({"width": 50, "height": 25, "items": [
        {"text": "{product} {version}", "x": 2, "y": 2, "size": 7},
        {"text": "SN {serial}", "x": 2, "y": 8, "size": 10, "bold": true},
        {"text": "made {date}", "x": 2, "y": 15, "size": 7},
        {"code": "{serial}", "x": 28, "y": 2, "size": 21}]})").object());
    ASSERT_THAT(loaded.error, IsEmpty());
    const QString pdf = path("label.pdf");
    std::string error;
    ASSERT_TRUE(WriteLabelPdf(loaded.label, fields, pdf, error)) << error;
    const std::string text = PdfText(pdf);
    EXPECT_THAT(text, AllOf(HasSubstr("VK47 1.0"), HasSubstr("SN A00042"), HasSubstr("made 2025-03-10")));
    // The code is read from the rendered page at 300 dpi, which shows that it holds the serial
    // number itself and not the unfilled {serial}.
    EXPECT_THAT(PdfCodes(pdf, 300), ElementsAre("A00042"));
}

}  // namespace
