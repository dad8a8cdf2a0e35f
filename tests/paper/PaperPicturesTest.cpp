// The user guide's pictures of paper: a unit's certificate, a day's report
// and a label, made from a line's records as vk47ctl makes them and drawn by
// pdftoppm. scripts/screenshots runs this with VK47_SCREENSHOT_DIR set; as a
// test it checks that each page holds what its picture is meant to show.

#include <string>
#include <vector>

#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "PaperTools.h"
#include "paper/Certificate.h"
#include "paper/Label.h"
#include "paper/LotReport.h"

using namespace vk47;
using namespace vk47::paper;
using namespace vk47::test;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// A morning on line 3: a unit every few minutes from 07:00, now and then one
// that fails its first write and passes the second.
std::vector<records::Record> Morning()
{
    // Built from the loop index alone, so each call gives the same records: 46 units, five of
    // which have a failed record before the good one, 51 records in time order. The tests below
    // count on these numbers.
    std::vector<records::Record> day;
    const QDateTime start(QDate(2026, 12, 17), QTime(7, 0), Qt::OffsetFromUTC, 3600);
    for (int i = 0; i < 46; ++i) {
        records::Record r;
        // Gaps between units run 7, 7, 7 and then 3 minutes: i = 3 falls at 07:21 and i = 4 at
        // 07:24. The last unit, i = 45, falls at 11:31.
        r.time = start.addSecs(60LL * (i * 6 + (i % 4)));
        r.station = "line3-a";
        r.tool = "vk47ctl";
        r.toolVersion = "1.2.0";
        r.operatorName = "anna";
        r.lot = "WO-2026-17";
        r.port = "/dev/ttyUSB0";
        r.product = "VK47";
        char serial[8];
        // Serials run from A00100 to A00145. Six characters and the terminating null fit the 8
        // bytes.
        std::snprintf(serial, sizeof serial, "A%05d", 100 + i);
        r.serial = serial;
        char signature[20];
        // Ten fixed digits and six counted ones make 16 hex digits, different for each unit, so
        // that no two units can be taken for one by their signature.
        std::snprintf(signature, sizeof signature, "4858363243%06X", 0x395750 + i);
        r.signature = signature;
        r.oldSettings = {"09B (512)", "0.5 µs (2 MHz)", "Negative"};
        r.newSettings = {"10B (1024)", "1 µs (1 MHz)", "Positive (default)"};
        r.newTag = records::Tag{"VK47", "1.0", serial, "2026-12-17"};
        r.oldTag = records::Tag{"VK47", "1.0", "", "2026-12-17"};
        r.memoryAfter = Bytes(128, static_cast<std::uint8_t>(i));
        r.operation = records::Operation::Prog;
        r.outcome = records::Outcome::Done;
        r.result = "done";
        // True for i = 4, 13, 22, 31 and 40. The even ones fail verification and the odd ones get
        // no reply, which puts two kinds of failure into the report.
        if (i % 9 == 4) {
            records::Record failed = r;
            failed.outcome = i % 2 == 0 ? records::Outcome::VerificationFailed : records::Outcome::MayBePartlyWritten;
            failed.result = i % 2 == 0 ? "verify failed" : "no reply";
            day.push_back(failed);
            // The failed copy keeps the original time and the good record moves 50 seconds later.
            // That is less than the shortest gap of 3 minutes, so the records stay in order.
            r.time = r.time.addSecs(50);
        }
        day.push_back(r);
    }
    return day;
}

// Gives each test its own temporary folder, removed with the fixture, and skips the test when a
// PDF reader is missing. The PDFs go into that folder; Picture puts what must outlive the test
// elsewhere.
class PaperPictures : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    void SetUp() override
    {
        const std::string missing = MissingPaperTools({"pdftotext", "pdftoppm"});
        if (!missing.empty()) GTEST_SKIP() << missing;
    }
    // The first page as a picture for the guide, when pictures are asked for.
    static void Picture(const QString& pdf, const char* name, int dpi)
    {
        // Without the variable the test ends at its text checks and draws nothing.
        const QString out = qEnvironmentVariable("VK47_SCREENSHOT_DIR");
        if (out.isEmpty()) return;
        QDir().mkpath(out);
        QProcess p;
        // With -singlefile pdftoppm draws one page and puts no page number in the file name. It
        // appends .png itself, which is why callers pass a bare name such as "certificate".
        p.start(PaperTool("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-singlefile"),
                                        QStringLiteral("-png"), pdf, QDir(out).filePath(QString::fromLatin1(name))});
        // A failed assertion here leaves only this helper; the calling test is marked failed but
        // runs on.
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0);
    }
};

TEST_F(PaperPictures, Certificate)
{
    const std::vector<records::Record> day = Morning();
    // A00104 is i = 4, one of the units written twice: verification fails at 07:24:00 and the
    // write passes at 07:24:50. The "yes" expected below comes from the second record.
    const auto record = CertificateRecord(day, "A00104");
    ASSERT_TRUE(record);
    const QString pdf = path("certificate.pdf");
    std::string error;
    ASSERT_TRUE(WriteCertificate(*record, "line3.sqlite", pdf, QLocale(QLocale::English, QLocale::UnitedKingdom), error))
        << error;
    EXPECT_THAT(PdfText(pdf), AllOf(HasSubstr("A00104"), HasSubstr("10B (1024)"), HasSubstr("yes")));
    Picture(pdf, "certificate", 60);
}

TEST_F(PaperPictures, LotReport)
{
    const LotSummary s = SummarizeLot(Morning());
    // The 51 records fold into 46 units, because a retry carries the serial number and signature
    // of its first try.
    EXPECT_EQ(s.units.size(), 46u);
    EXPECT_EQ(s.passed, 46);
    const QString pdf = path("report.pdf");
    std::string error;
    ASSERT_TRUE(WriteLotReport(s, "2026-12-17, line 3", "line3.sqlite", pdf,
                               QLocale(QLocale::English, QLocale::UnitedKingdom), error))
        << error;
    // Five of 46 units failed their first write, so the yield is 41 / 46 = 89.1 %.
    EXPECT_THAT(PdfText(pdf), AllOf(HasSubstr("First-pass yield"), HasSubstr("89.1 %"), HasSubstr("verify failed")));
    Picture(pdf, "lot-report", 60);
}

TEST_F(PaperPictures, Label)
{
    const LoadedLabel label = LabelFromJson(QJsonDocument::fromJson(R"({"width": 50, "height": 25, "items": [
        {"text": "{product} {version}", "x": 2, "y": 2, "size": 7},
        {"text": "SN {serial}", "x": 2, "y": 8, "size": 10, "bold": true},
        {"text": "made {date}", "x": 2, "y": 15, "size": 7},
        {"code": "{serial}", "x": 28, "y": 2, "size": 21}]})").object());
    ASSERT_THAT(label.error, IsEmpty());
    const QString pdf = path("label.pdf");
    std::string error;
    // The fields are filled by position: serial number, product, version, date.
    ASSERT_TRUE(WriteLabelPdf(label.label, {"A00104", "VK47", "1.0", "2026-12-17"}, pdf, error)) << error;
    EXPECT_THAT(PdfText(pdf), AllOf(HasSubstr("SN A00104"), HasSubstr("made 2026-12-17")));
    Picture(pdf, "label", 200);
}

}  // namespace
