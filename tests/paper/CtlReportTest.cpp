// vk47ctl report on the virtual line: a lot's report holds the units of that
// lot alone, read back from the PDF as text.

#include <algorithm>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CtlFixture.h"
#include "PaperTools.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class CtlReportTest : public CtlLineFixture {};

TEST_F(CtlReportTest, ALotsReportHoldsThatLotsUnitsAlone)
{
    const std::string missing = MissingPaperTools({"pdftotext"});
    if (!missing.empty()) GTEST_SKIP() << missing;
    addPort();
    const std::string log = path("line.sqlite");
    // Three encoders told apart by their signatures: two of lot WO-1, one of WO-2.
    const auto program = [&](const char* signature, const char* lot) {
        std::copy_n(signature, 8, device.eeprom.begin() + 120);
        return run({"prog", "--resolution", "2048", "--log", log, "--lot", lot});
    };
    ASSERT_EQ(program("LOT00001", "WO-1"), 0);
    ASSERT_EQ(program("LOT00002", "WO-2"), 0);
    ASSERT_EQ(program("LOT00003", "WO-1"), 0);

    const std::string pdf = path("wo-1.pdf");
    ASSERT_EQ(run({"report", "--lot", "WO-1", "--pdf", pdf, "--log", log}), 0) << (err.empty() ? "" : err.front());
    const std::string text = PdfText(QString::fromStdString(pdf));
    EXPECT_THAT(text, AllOf(HasSubstr("Production report"), HasSubstr("Lot WO-1"), HasSubstr("4C4F543030303031"),
                            HasSubstr("4C4F543030303033"), Not(HasSubstr("4C4F543030303032"))));

    // A lot nobody wrote gives a report of no records, not an error.
    ASSERT_EQ(run({"report", "--lot", "WO-9", "--pdf", pdf, "--log", log}), 0);
    EXPECT_THAT(PdfText(QString::fromStdString(pdf)), AllOf(HasSubstr("Lot WO-9"), Not(HasSubstr("4C4F5430"))));
}

}  // namespace
