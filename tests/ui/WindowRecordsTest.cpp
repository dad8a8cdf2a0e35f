// The window records its writes as vk47ctl does: every PROG and tag write
// leaves a record; a store that cannot take records is said in a box and in
// the status bar, and no write starts until it works again or recording is
// turned off.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "QtSupport.h"
#include "QtUi.h"
#include "RigFixture.h"
#include "device/SerialLink.h"
#include "RecordsSupport.h"
#include "records/Store.h"
#include "ui/ResultBoxes.h"
#include "version.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using W = VirtualHost::Warning;

namespace {

class WindowRecordsTest : public RigFixture<UiRig> {
protected:
    QTemporaryDir dir;

    MainWindow& window(const std::string& store)
    {
        attach("COM1");
        MainWindow& f = rig.make();
        f.pollFlags().idle = true;
        f.setRecordStore(store, "bench-1");
        f.readEncoder();
        return f;
    }
    std::string path(const char* name) const { return dir.filePath(QString::fromLatin1(name)).toStdString(); }
    std::vector<records::Record> stored(const std::string& where) { return AllRecords(where); }
    int pages()
    {
        int n = 0;
        for (const auto& f : rig.ports.port("COM1").log.writes) n += f[1] == kWriteCommand;
        return n;
    }
    static void pick(QComboBox* box, int index)
    {
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
};

TEST_F(WindowRecordsTest, EveryProgAndTagWriteLeavesARecord)
{
    ASSERT_TRUE(dir.isValid());
    const std::string where = path("bench.sqlite");
    MainWindow& f = window(where);
    pick(ResolutionSelector(f), 0);
    f.program();
    device.refusePageAt = 0;
    f.program();
    device.refusePageAt = -1;
    TagEditorDialog& editor = *TagEditor(f);
    editor.show();
    SerialNumberField(editor)->setText(QStringLiteral("T00009"));
    editor.writeTag();

    const auto records = stored(where);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].operation, records::Operation::Prog);
    EXPECT_EQ(records[0].outcome, records::Outcome::Done);
    EXPECT_EQ(records[0].tool, "vk47-config");
    EXPECT_EQ(records[0].station, "bench-1");
    EXPECT_EQ(records[0].port, "COM1");
    EXPECT_EQ(records[0].serial, "A00042");
    EXPECT_EQ(records[0].signature, "4858363243395750");
    EXPECT_EQ(records[0].newSettings.resolution, "11B (2048)");
    EXPECT_EQ(records[1].outcome, records::Outcome::NothingWritten);
    EXPECT_EQ(records[1].message, kMsgWriteUnsuccessful) << "the box's words";
    EXPECT_EQ(records[2].operation, records::Operation::Tag);
    EXPECT_EQ(records[2].outcome, records::Outcome::Done);
    ASSERT_TRUE(records[2].oldTag && records[2].newTag);
    EXPECT_EQ(records[2].oldTag->serial, "A00042");
    EXPECT_EQ(records[2].newTag->serial, "T00009");
}

TEST_F(WindowRecordsTest, AnotherProductDeclinedIsRecordedAsRefused)
{
    ASSERT_TRUE(dir.isValid());
    const std::string where = path("bench.csv");
    std::copy_n("XY12", 4, device.eeprom.begin() + 73);
    MainWindow& f = window(where);
    rig.host.answer = false;
    f.program();
    const auto records = stored(where);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, records::Outcome::Refused);
    EXPECT_EQ(records[0].product, "XY12");
    EXPECT_EQ(pages(), 0);
}

TEST_F(WindowRecordsTest, ATagDeclinedForAnotherProductIsRecordedAsRefused)
{
    ASSERT_TRUE(dir.isValid());
    const std::string where = path("bench.csv");
    std::copy_n("XY12", 4, device.eeprom.begin() + 73);
    MainWindow& f = window(where);
    TagEditorDialog& editor = *TagEditor(f);
    editor.show();
    ProductNameField(editor)->setText(QStringLiteral("VK47"));
    ProductVersionField(editor)->setText(QStringLiteral("1.0"));
    SerialNumberField(editor)->setText(QStringLiteral("N00003"));
    rig.host.answer = false;
    editor.writeTag();
    const auto records = stored(where);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].operation, records::Operation::Tag);
    EXPECT_EQ(records[0].outcome, records::Outcome::Refused);
    EXPECT_EQ(records[0].product, "XY12");
    EXPECT_EQ(pages(), 0);
}

// The record of a PROG goes to the store before its first page, naming the
// operator that the status bar shows; its outcome follows.
TEST_F(WindowRecordsTest, TheRecordIsBegunBeforeTheFirstPageAndNamesTheOperator)
{
    ASSERT_TRUE(dir.isValid());
    const std::string where = path("bench.sqlite");
    MainWindow& f = window(where);
    QLabel* shown = Child<QLabel>(f, "operatorStatus");
    EXPECT_FALSE(shown->isHidden());
    EXPECT_EQ(shown->text(), QStringLiteral("Operator: ") + QString::fromStdString(records::DefaultOperator()))
        << "the login name, until one is set";
    f.setOperator("anna");
    EXPECT_EQ(shown->text(), QStringLiteral("Operator: anna"));
    std::vector<records::Record> atFirstPage;
    device.onEepromWritten = [&] {
        if (device.pageWrites == 1) atFirstPage = stored(where);
    };
    pick(ResolutionSelector(f), 0);
    f.program();
    ASSERT_EQ(atFirstPage.size(), 1u);
    EXPECT_EQ(atFirstPage[0].outcome, records::Outcome::Unknown) << "begun, its outcome not known yet";
    EXPECT_EQ(atFirstPage[0].operatorName, "anna");
    EXPECT_EQ(atFirstPage[0].memoryAfter, Bytes(device.eeprom.begin(), device.eeprom.end())) << "what it wrote";
    const auto records = stored(where);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, records::Outcome::Done);
    EXPECT_EQ(records[0].operatorName, "anna");
    EXPECT_EQ(records[0].crcHeld, true);
    EXPECT_EQ(records[0].toolVersion, VK47_VERSION);
}

// A store that opened, but does not take the record of the write begun: the
// write stops before its first page, and says why.
TEST_F(WindowRecordsTest, AStoreThatDoesNotTakeTheRecordBegunStopsTheWriteBeforeItsFirstPage)
{
    ASSERT_TRUE(dir.isValid());
    const std::string where = path("bench.csv");
    MainWindow& f = window(where);
    ASSERT_THAT(rig.host.warnings, IsEmpty());
    // The log gives way to a folder of its name.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(where)));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("bench.csv")));
    f.program();
    EXPECT_EQ(pages(), 0) << "nothing written";
    ASSERT_EQ(rig.host.warnings.size(), 1u);
    EXPECT_EQ(rig.host.warnings[0].title, kTitleRecords);
    EXPECT_THAT(rig.host.warnings[0].text, HasSubstr(where));
    EXPECT_THAT(rig.host.warnings[0].text, HasSubstr("Nothing was written"));
    EXPECT_FALSE(Child<QLabel>(f, "recordsStatus")->isHidden());
}

// The tag editor's serial number is reserved for the encoder in the store,
// as the production loop's: one that another encoder holds is refused.
TEST_F(WindowRecordsTest, ATagsSerialNumberIsReservedForTheEncoder)
{
    ASSERT_TRUE(dir.isValid());
    const std::string where = path("bench.sqlite");
    MainWindow& f = window(where);
    {
        std::string error;
        auto other = records::OpenStore(where, records::Access::Write, error);
        ASSERT_NE(other, nullptr) << error;
        ASSERT_EQ(other->reserveSerial("T00009", "1111111111111111", "bench-2").state,
                  records::SerialClaim::State::Reserved);
    }
    TagEditorDialog& editor = *TagEditor(f);
    editor.show();
    SerialNumberField(editor)->setText(QStringLiteral("T00009"));
    editor.writeTag();
    EXPECT_EQ(pages(), 0);
    ASSERT_EQ(rig.host.warnings.size(), 1u);
    EXPECT_EQ(rig.host.warnings[0].title, kTitleError);
    EXPECT_THAT(rig.host.warnings[0].text,
                HasSubstr("serial number T00009 is the encoder's with the signature 1111111111111111"));
    EXPECT_TRUE(Child<QLabel>(f, "recordsStatus")->isHidden()) << "the store works";

    rig.host.warnings.clear();
    editor.show();
    SerialNumberField(editor)->setText(QStringLiteral("T00010"));
    editor.writeTag();
    EXPECT_EQ(pages(), 3);
    EXPECT_THAT(rig.host.warnings, IsEmpty());
    const auto records = stored(where);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].outcome, records::Outcome::Refused);
    EXPECT_EQ(records[1].outcome, records::Outcome::Done);
    std::string error;
    auto other = records::OpenStore(where, records::Access::Write, error);
    ASSERT_NE(other, nullptr) << error;
    const records::SerialClaim claim = other->reserveSerial("T00010", "1111111111111111", "bench-2");
    EXPECT_EQ(claim.state, records::SerialClaim::State::Held);
    EXPECT_EQ(claim.holder.signature, "4858363243395750");
}

// A store that cannot be reached stops every write until it works again, or
// the operator turns recording off.
TEST_F(WindowRecordsTest, NoWriteStartsWhileRecordsCannotBeStored)
{
    ASSERT_TRUE(dir.isValid());
    MainWindow& f = window("mysql://localhost/line");
    ASSERT_EQ(rig.host.warnings.size(), 1u);
    EXPECT_EQ(rig.host.warnings[0].title, kTitleRecords);
    EXPECT_THAT(rig.host.warnings[0].text, HasSubstr("mysql"));
    QLabel* failing = Child<QLabel>(f, "recordsStatus");
    EXPECT_FALSE(failing->isHidden());
    EXPECT_EQ(failing->text(), QString::fromLatin1(kStatusRecordsFailing));

    rig.host.warnings.clear();
    f.program();
    EXPECT_EQ(pages(), 0) << "no PROG without its record";
    ASSERT_EQ(rig.host.warnings.size(), 1u);
    EXPECT_EQ(rig.host.warnings[0].title, kTitleRecords);
    TagEditorDialog& editor = *TagEditor(f);
    editor.show();
    editor.writeTag();
    EXPECT_EQ(pages(), 0) << "no tag write without its record";

    f.setRecording(false);
    EXPECT_TRUE(failing->isHidden());
    rig.host.warnings.clear();
    f.program();
    EXPECT_EQ(pages(), 16);
    EXPECT_THAT(rig.host.warnings, IsEmpty());
}

// The store goes away after a write: its record is shown whole, and the next
// write waits until the store can be reached again.
TEST_F(WindowRecordsTest, ARecordThatCannotBeStoredIsShownWholeAndTheNextWriteWaits)
{
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("records")));
    const std::string where = path("records/bench.csv");
    MainWindow& f = window(where);
    ASSERT_THAT(rig.host.warnings, IsEmpty());
    // Gone during the write, and its folder a file now: it cannot come back
    // (a log, not a database: an open database cannot be deleted on Windows).
    device.onEepromWritten = [&] {
        if (device.pageWrites != 1) return;
        QDir(QString::fromStdString(path("records"))).removeRecursively();
        QFile file(QString::fromStdString(path("records")));
        (void)file.open(QIODevice::WriteOnly);
    };
    f.program();
    EXPECT_EQ(pages(), 16) << "the write itself went on";
    ASSERT_EQ(rig.host.warnings.size(), 1u);
    EXPECT_EQ(rig.host.warnings[0].title, kTitleRecords);
    EXPECT_THAT(rig.host.warnings[0].text, HasSubstr("The record of this write:\ntime="));
    EXPECT_THAT(rig.host.warnings[0].text, HasSubstr("serial=A00042"));
    EXPECT_FALSE(Child<QLabel>(f, "recordsStatus")->isHidden());

    rig.host.warnings.clear();
    f.program();
    EXPECT_EQ(pages(), 16) << "no second write";
    ASSERT_EQ(rig.host.warnings.size(), 1u);
    EXPECT_EQ(rig.host.warnings[0].title, kTitleRecords);

    // Back: the next write opens the store again and goes on.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(path("records"))));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("records")));
    rig.host.warnings.clear();
    f.program();
    EXPECT_EQ(pages(), 32);
    EXPECT_THAT(rig.host.warnings, IsEmpty());
    EXPECT_TRUE(Child<QLabel>(f, "recordsStatus")->isHidden());
    EXPECT_EQ(stored(where).size(), 1u);
}

}  // namespace
