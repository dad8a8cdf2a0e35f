// Labels on a real printer: a CUPS server of the tests' own (CTest's fixture
// starts it with tests/support/cups-queue) whose queue is the cups-pdf
// printer; the PDF the queue makes is read back with pdftotext and its code
// decoded by dmtxread. vk47ctl runs in-process on the virtual line.

#include <string>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CtlFixture.h"
#include "PaperTools.h"
#include "RecordsSupport.h"
#include "paper/Label.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// What tests/support/cups-queue wrote of the server it started.
struct Queue {
    QString server;
    QString queue;
    QString out;
    QString absent;
};

Queue ReadQueue()
{
    Queue q;
    QFile f(QStringLiteral(CUPS_FIXTURE_DIR "/cups.env"));
    if (!f.open(QIODevice::ReadOnly)) {
        q.absent = QStringLiteral("no CUPS server was started (run the tests through ctest, whose fixture starts one)");
        return q;
    }
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QString l = QString::fromUtf8(line);
        const QString value = l.section(QLatin1Char('='), 1);
        if (l.startsWith(QStringLiteral("server="))) q.server = value;
        if (l.startsWith(QStringLiteral("queue="))) q.queue = value;
        if (l.startsWith(QStringLiteral("out="))) q.out = value;
        if (l.startsWith(QStringLiteral("absent="))) q.absent = value;
    }
    return q;
}

const char* const kTemplate = R"({"width": 50, "height": 25, "items": [
    {"text": "{product} {version}", "x": 2, "y": 2, "size": 7},
    {"text": "SN {serial}", "x": 2, "y": 8, "size": 10, "bold": true},
    {"text": "made {date}", "x": 2, "y": 15, "size": 7},
    {"code": "{serial}", "x": 28, "y": 2, "size": 21}]})";

class LabelPrintTest : public CtlLineFixture {
public:
    Queue queue = ReadQueue();
    QDateTime started = QDateTime::currentDateTime().addSecs(-1);
    std::vector<QString> made;  // the PDFs this test's jobs made, removed after it

protected:
    void SetUp() override
    {
        CtlLineFixture::SetUp();
        if (!queue.absent.isEmpty()) GTEST_SKIP() << queue.absent.toStdString();
        const std::string missing = MissingPaperTools({"pdftotext", "pdftoppm", "dmtxread"});
        if (!missing.empty()) GTEST_SKIP() << missing;
        // libcups reads it at its first call, in this process.
        ASSERT_EQ(qEnvironmentVariable("CUPS_SERVER"), queue.server);
        addPort();
        QFile t(QString::fromStdString(templatePath()));
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        t.write(kTemplate);
    }
    void TearDown() override
    {
        for (const QString& pdf : made) QFile::remove(pdf);
        CtlLineFixture::TearDown();
    }
    std::string templatePath() const { return path("label.json"); }
    // The PDF of the next job whose title names the serial number, once
    // cups-pdf has written it whole (at most a minute).
    QString nextPdf(const std::string& serial)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 60000) {
            const QDir folder(queue.out);
            for (const QFileInfo& f : folder.entryInfoList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Time)) {
                if (f.lastModified() < started || !f.fileName().contains(QString::fromStdString(serial))) continue;
                if (std::find(made.begin(), made.end(), f.filePath()) != made.end()) continue;
                if (PdfPages(f.filePath()) < 1) continue;  // still being written
                made.push_back(f.filePath());
                return f.filePath();
            }
            QThread::msleep(200);
        }
        ADD_FAILURE() << "no PDF of a label of " << serial << " in " << queue.out.toStdString();
        return {};
    }
    // The queue's PDF shows the label of that unit: its code reads back, and
    // it looks as the label written as PDF here does (whose text pdftotext
    // reads: the cups-pdf printer takes PostScript, and text that went
    // through PostScript keeps its shapes but not its characters), and not
    // as another unit's does.
    void expectLabelOf(const std::string& serial, const paper::LabelFields& fields)
    {
        const QString pdf = nextPdf(serial);
        if (pdf.isEmpty()) return;
        EXPECT_THAT(PdfCodes(pdf, 300), ElementsAre(serial));
        const paper::LoadedLabel label = paper::LoadLabelTemplate(templatePath());
        ASSERT_THAT(label.error, IsEmpty());
        std::string error;
        const QString own = QString::fromStdString(path("own.pdf"));
        ASSERT_TRUE(paper::WriteLabelPdf(label.label, fields, own, error)) << error;
        EXPECT_THAT(PdfText(own), AllOf(HasSubstr(fields.product), HasSubstr(fields.version), HasSubstr("SN " + serial)));
        // Measured: about 0.02 for the same label through the queue, 0.1 for another unit's.
        EXPECT_LT(RenderedDifference(pdf, own, 150), 0.05);
        paper::LabelFields other = fields;
        other.serial = "Z99999";
        ASSERT_TRUE(paper::WriteLabelPdf(label.label, other, own, error)) << error;
        EXPECT_GT(RenderedDifference(pdf, own, 150), 0.05);
    }
    std::vector<records::Record> labelRecords(const std::string& log)
    {
        std::vector<records::Record> labels;
        for (const records::Record& r : AllRecords(log))
            if (r.operation == records::Operation::Label || r.operation == records::Operation::Reprint)
                labels.push_back(r);
        return labels;
    }
    void lpadmin(const char* program, const QStringList& args)
    {
        QProcess p;
        p.start(QStandardPaths::findExecutable(QString::fromLatin1(program), {QStringLiteral("/usr/sbin")}), args);
        ASSERT_TRUE(p.waitForFinished(30000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
};

TEST_F(LabelPrintTest, AUnitThatPassesGetsItsLabelFromTheQueueAndTheRecordSaysSo)
{
    const std::string log = path("line.csv");
    ASSERT_EQ(run({"prog", "--resolution", "512", "--log", log, "--label", templatePath(), "--printer",
                   queue.queue.toStdString()}),
              0)
        << (err.empty() ? "" : err.front());
    EXPECT_THAT(out, ElementsAre(HasSubstr("done"), "label A00042 printed on " + queue.queue.toStdString()));
    expectLabelOf("A00042", {"A00042", "VK47", "1.0", "2025-03-10"});
    const auto labels = labelRecords(log);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].outcome, records::Outcome::Done);
    EXPECT_EQ(labels[0].serial, "A00042");
    EXPECT_EQ(labels[0].signature, "4858363243395750");
    EXPECT_THAT(labels[0].message, HasSubstr(queue.queue.toStdString()));

    // The reprint, from the record of the write.
    ASSERT_EQ(run({"label", "--serial", "A00042", "--label", templatePath(), "--printer", queue.queue.toStdString(),
                   "--log", log}),
              0)
        << (err.empty() ? "" : err.front());
    // The record of a write that gave no tag names the serial number and product alone.
    expectLabelOf("A00042", {"A00042", "VK47", "", ""});
    ASSERT_EQ(labelRecords(log).size(), 2u);
    EXPECT_EQ(labelRecords(log)[1].operation, records::Operation::Reprint);
}

TEST_F(LabelPrintTest, APrinterThatFailsNeverFailsTheUnit)
{
    const std::string log = path("line.csv");
    struct Case {
        const char* name;
        std::string printer;
        const char* why;
    } cases[] = {
        {"no such printer", "no-such-printer", "no printer named no-such-printer"},
        {"a stopped queue", queue.queue.toStdString(), "stopped"},
    };
    lpadmin("cupsdisable", {QStringLiteral("-h"), queue.server, queue.queue});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run({"prog", "--direction", "negative", "--log", log, "--label", templatePath(), "--printer", c.printer}),
                  0);
        EXPECT_THAT(out, ElementsAre(HasSubstr("done")));
        EXPECT_THAT(err, ElementsAre(AllOf(HasSubstr("label for A00042 not printed"), HasSubstr(c.why),
                                           HasSubstr("the unit is done"))));
        const auto labels = labelRecords(log);
        ASSERT_FALSE(labels.empty());
        EXPECT_EQ(labels.back().outcome, records::Outcome::PrintFailed);
        EXPECT_THAT(labels.back().message, HasSubstr(c.why));
    }
    lpadmin("cupsenable", {QStringLiteral("-h"), queue.server, queue.queue});
    // A reprint that fails is the command's failure.
    EXPECT_EQ(run({"label", "--serial", "A00042", "--label", templatePath(), "--printer", "no-such-printer", "--log",
                   log}),
              10);
}

}  // namespace

namespace {

// A profile's label section: the template (beside the profile) and its
// printer; the unit's label comes out of the queue, and the record of the
// write names the profile.
TEST_F(LabelPrintTest, AProfilesLabelSectionPrintsEachUnitThatPasses)
{
    const std::string log = path("line.csv");
    const std::string profile = path("line3.vk47profile");
    QFile p(QString::fromStdString(profile));
    ASSERT_TRUE(p.open(QIODevice::WriteOnly));
    p.write(QStringLiteral(R"({"name": "Line 3 with labels", "settings": {"resolution": 512},
        "label": {"template": "label.json", "printer": "%1"}})")
                .arg(queue.queue)
                .toUtf8());
    p.close();
    ASSERT_EQ(run({"prog", "--profile", profile, "--log", log}), 0) << (err.empty() ? "" : err.front());
    EXPECT_THAT(out, ElementsAre(HasSubstr("done"), "label A00042 printed on " + queue.queue.toStdString()));
    expectLabelOf("A00042", {"A00042", "VK47", "1.0", "2025-03-10"});
    const auto all = AllRecords(log);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front().profileName, "Line 3 with labels");
    EXPECT_EQ(labelRecords(log).size(), 1u);
}

}  // namespace
