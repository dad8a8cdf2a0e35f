// What the main window shows is what the encoder holds: after writes that
// failed, for memories that are not a VK47's, and when a write ended
// verified; and the window appears before its first scan and speaks to
// screen readers.

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "QtSupport.h"
#include "QtUi.h"
#include "RigFixture.h"
#include "device/SerialLink.h"
#include "device/TagRecord.h"
#include "platform/QtDates.h"
#include "ui/ResultBoxes.h"
#include "ui/TagEditorDialog.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using W = VirtualHost::Warning;

namespace {

// The default encoder: 10B (1024), 1 µs (1 MHz), Positive, last changed 1 June 2026.
constexpr int kEncoderResolution = 3;
// The encoder constants are positions in the selectors, not values: 3, 2 and, for Positive, 0.
// DecodeConfiguration returns indexes of the same kind, so the two can be compared directly.
constexpr int kEncoderEdge = 2;
// Day number 46174 is 1 June 2026 when 30 December 1899 counts as day 0. The text comes from the
// same function as the expected dates below, so these tests do not depend on how a date is
// written.
const QString kEncoderLastChanged = FormatDayNumber(46174);

// Tests with one course of events use the fixture's own rig through window(). The table tests
// build a DeviceRig for each case instead, because armed faults, changed memory and the frame log
// would otherwise carry over into the next case.
class WhatTheWindowShowsTest : public RigFixture<UiRig> {
protected:
    // Attaches the device before the window is made and ends with a READ, so that a test starts
    // with the encoder's settings and tag on show.
    MainWindow& window()
    {
        attach("COM1");
        MainWindow& f = rig.make();
        // PROG waits as long as this flag is false. Setting it by hand spares the test a poll
        // cycle, whose frames would also land in the log.
        rig.form->pollFlags().idle = true;
        f.readEncoder();
        return f;
    }
    // The log only grows, so a test takes this count as a mark before an action and then looks at
    // the frames behind the mark.
    std::size_t frameCount() { return rig.ports.port("COM1").log.writes.size(); }
    // Compares whole frames: a read with another start or length does not count. The mark must
    // come from the same log and not exceed its size, or the search would start past the end.
    int framesSince(std::size_t from, const Bytes& frame)
    {
        const auto& all = rig.ports.port("COM1").log.writes;
        return static_cast<int>(
            std::count(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(), frame));
    }
    int pagesSince(std::size_t from)
    {
        const auto& all = rig.ports.port("COM1").log.writes;
        return static_cast<int>(std::count_if(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(),
                                              [](const Bytes& f) { return f[1] == kWriteCommand; }));
    }
    // Setting the index in code does not make Qt send activated, which stands for a choice by the
    // user. It is sent by hand so that the window takes the change as the operator's.
    static void pick(QComboBox* box, int index)
    {
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
    // Every setting other than the encoder's.
    void chooseOthers(MainWindow& f)
    {
        // The picks give 0, 1, 1 against the encoder's 3, 2, 0. All three differ, so a selector
        // that was not written or not refreshed shows up in the comparison.
        pick(ResolutionSelector(f), 0);   // 11B (2048)
        pick(EdgeSeparationSelector(f), 1);  // 0.5 µs (2 MHz)
        pick(DirectionSelector(f), 1);   // Negative
    }
    // The order is resolution, edge separation, direction, as in the expected vectors. An index of
    // -1 is a combo box with nothing selected.
    std::vector<int> selectors(MainWindow& f)
    {
        return {ResolutionSelector(f)->currentIndex(), EdgeSeparationSelector(f)->currentIndex(), DirectionSelector(f)->currentIndex()};
    }
    // The settings as the encoder holds them, as the selectors would show them.
    std::vector<int> encoderSettings()
    {
        MemoryImage m;
        std::copy_n(device.eeprom.begin(), m.configBlock.size(), m.configBlock.begin());
        const ConfigurationIndexes ix = DecodeConfiguration(m);
        return {ix.resolution, ix.edgeSeparation, ix.direction};
    }
    void setProductCode(const char* code)
    {
        for (int i = 0; i < 4; ++i) device.eeprom[static_cast<std::size_t>(73 + i)] = static_cast<std::uint8_t>(code[i]);
    }
};

// Each case reads a good encoder, picks other settings, arms one fault and runs PROG. The window
// is then compared with the simulated EEPROM itself, so a partly written memory needs no expected
// values of its own.
TEST_F(WhatTheWindowShowsTest, AfterAFailedProgTheWindowShowsWhatTheEncoderHolds)
{
    // refusePageAt takes a byte address, and pages are 8 bytes long: 0 is the first page and 40 is
    // page 5 counted from 0. By then part of the memory has been written, so what the window read
    // earlier no longer holds.
    struct Case {
        const char* name;
        std::function<void(sim::DeviceModel&)> fault;
        bool reread;       // the encoder is read again once the box is closed
        bool placeholders;  // that read fails: nothing is claimed
    } cases[] = {
        {"first page refused: nothing written", [](sim::DeviceModel& m) { m.refusePageAt = 0; }, false, false},
        {"the reads disagree: nothing written", [](sim::DeviceModel& m) { m.corruptNextRead = {{100, 0x04}}; },
         false, false},
        {"page 5 refused: partly written", [](sim::DeviceModel& m) { m.refusePageAt = 40; }, true, false},
        {"the device stops answering after page 5",
         [](sim::DeviceModel& m) {
             // The fifth page still reaches the memory, and only then does the device fall silent.
             // The read that follows the failure therefore gets no answer either, which is what
             // the placeholders case needs.
             m.onEepromWritten = [&m] {
                 if (m.pageWrites == 5) m.silent = true;
             };
         },
         true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRig<UiRig> fresh;
        fresh.attach("COM1");
        UiRig& r = fresh.rig;
        MainWindow& f = r.make();
        r.form->pollFlags().idle = true;
        f.readEncoder();
        // If this first read had failed, the later check that the date is unchanged would prove
        // nothing, so the test stops here.
        ASSERT_EQ(LastChangedValue(f)->text(), kEncoderLastChanged);
        pick(ResolutionSelector(f), 0);
        pick(EdgeSeparationSelector(f), 1);
        pick(DirectionSelector(f), 1);
        // The fault is armed only after the first READ. Armed earlier, the corrupted read would be
        // used up there and PROG would meet a healthy device.
        c.fault(fresh.device);
        const std::size_t before = r.ports.port("COM1").log.writes.size();
        std::size_t framesAtBox = 0;
        // Notes how many frames had been sent when the box appeared. A further box overwrites the
        // number, so the frames from there on were sent after the last one.
        r.host.onWarning = [&](const W&) { framesAtBox = r.ports.port("COM1").log.writes.size(); };
        f.program();
        ASSERT_FALSE(r.host.warnings.empty());
        const auto& frames = r.ports.port("COM1").log.writes;
        // The search starts at the box, so reads that PROG made before it are not taken for the
        // fresh read.
        const bool reread = std::count(frames.begin() + static_cast<std::ptrdiff_t>(framesAtBox), frames.end(),
                                       ReadFrame(0, 32)) > 0;
        EXPECT_EQ(reread, c.reread) << "read again only after the box, and only when it may have changed";
        // PROG did reach the device: the failure comes from the exchange and not from a command
        // that gave up beforehand.
        EXPECT_GT(frames.size(), before);

        MemoryImage encoder;
        // Runs the bytes the device holds now through the window's own decoding path, including
        // whatever mixture a broken write left.
        TakeMemory(encoder, Bytes(fresh.device.eeprom.begin(), fresh.device.eeprom.end()));
        // The memory has changed but cannot be read, so neither the old settings nor the chosen
        // ones may stay on show. The comparisons below are skipped because the window has nothing
        // to compare.
        if (c.placeholders) {
            EXPECT_EQ(selectors(f), (std::vector<int>{-1, -1, -1}));
            EXPECT_EQ(LastChangedValue(f)->text(), QStringLiteral("......"));
            EXPECT_EQ(ProductNameValue(f)->text(), QStringLiteral("....."));
            continue;
        }
        const ConfigurationIndexes ix = DecodeConfiguration(encoder);
        EXPECT_EQ(selectors(f), (std::vector<int>{ix.resolution, ix.edgeSeparation, ix.direction}));
        EXPECT_EQ(LastChangedValue(f)->text(), kEncoderLastChanged) << "the tag's date was not written";
        // The window's copy of the memory is checked as well as the selectors: correct indexes
        // could still stand over stale bytes that no selector shows.
        EXPECT_EQ(r.state.memory.configBlock, encoder.configBlock);
        EXPECT_EQ(r.state.memory.lastChanged, encoder.lastChanged);
        // With nothing written the answer is known beforehand, 3, 2, 0. This check does not lean
        // on DecodeConfiguration, which the comparison above uses for its expected side.
        if (!c.reread) {
            EXPECT_EQ(selectors(f), (std::vector<int>{kEncoderResolution, kEncoderEdge, 0}))
                << "not the choice that was not written";
        }
    }
}

TEST_F(WhatTheWindowShowsTest, AVerifiedWriteIsConfirmedWithItsTime)
{
    MainWindow& f = window();
    // Only the form of the time is checked, for example " at 14:05:09", and it must end the
    // message.
    const QRegularExpression at(QStringLiteral(" at \\d\\d:\\d\\d:\\d\\d$"));
    EXPECT_EQ(StatusBarOf(f)->currentMessage(), QString());
    chooseOthers(f);
    f.program();
    EXPECT_THAT(rig.host.warnings, IsEmpty());
    const QString prog = StatusBarOf(f)->currentMessage();
    EXPECT_TRUE(prog.startsWith(QString::fromLatin1(kConfirmProg))) << prog.toStdString();
    EXPECT_TRUE(at.match(prog).hasMatch()) << prog.toStdString();
    // Today comes from the test host, so the expected date does not depend on the machine's clock.
    EXPECT_EQ(LastChangedValue(f)->text(), FormatDayNumber(DayNumberFromDate(rig.host.todayDate))) << "at once, not at a poll";
    EXPECT_EQ(selectors(f), (std::vector<int>{0, 1, 1}));

    // Without clearing, a tag write that confirmed nothing would leave PROG's message to be
    // examined.
    StatusBarOf(f)->clearMessage();
    TagEditorDialog& editor = *TagEditor(f);
    editor.show();
    SerialNumberField(editor)->setText(QStringLiteral("T00001"));
    editor.writeTag();
    const QString tag = StatusBarOf(f)->currentMessage();
    EXPECT_TRUE(tag.startsWith(QString::fromLatin1(kConfirmTag))) << tag.toStdString();
    EXPECT_TRUE(at.match(tag).hasMatch());
    EXPECT_EQ(SerialNumberValue(f)->text(), QStringLiteral("T00001"));

    // A write that failed confirms nothing.
    StatusBarOf(f)->clearMessage();
    // Armed only after two good writes. The message was cleared just before, so an empty status
    // bar means that the failed PROG added none.
    device.refusePageAt = 0;
    f.program();
    EXPECT_EQ(StatusBarOf(f)->currentMessage(), QString());
}

// Without an encoder the device reads 0xFF; an erased encoder holds it; and
// other products have codes of their own. Their bytes are no VK47 settings.
TEST_F(WhatTheWindowShowsTest, AnotherProductIsProgrammedOnlyWhenAsked)
{
    // The product code lies in bytes 73 to 76. XY12 replaces all four, while '8' in byte 76 turns
    // VK47 into VK48, which a comparison of fewer than four characters would let through.
    struct Case {
        const char* name;
        std::function<void(sim::DeviceModel&)> make;
        const char* shown;  // the code as the question names it
        int pagesOnYes;     // without an encoder the device refuses the first page
    } cases[] = {
        {"XY12", [](sim::DeviceModel& m) { std::copy_n("XY12", 4, m.eeprom.begin() + 73); }, "'XY12'", 16},
        {"VK48, one byte off", [](sim::DeviceModel& m) { m.eeprom[76] = '8'; }, "'VK48'", 16},
        {"no encoder", [](sim::DeviceModel& m) { m.encoderAttached = false; },
         "FF FF FF FF (no encoder attached, or an erased one)", 1},
    };
    for (const auto& c : cases) {
        // Each answer gets a rig of its own, since a Yes changes the memory the question is about.
        for (const bool yes : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (yes ? ", answered Yes" : ", answered No"));
            DeviceRig<UiRig> fresh;
            fresh.attach("COM1");
            c.make(fresh.device);
            UiRig& r = fresh.rig;
            MainWindow& f = r.make();
            r.form->pollFlags().idle = true;
            f.readEncoder();
            EXPECT_EQ(selectors(f), (std::vector<int>{-1, -1, -1})) << "READ decodes no settings";
            EXPECT_EQ(ProductNameValue(f)->text(), QStringLiteral("....."));
            // A copy, not a reference: it must keep the contents from before PROG for the
            // comparison after a No.
            const auto held = fresh.device.eeprom;
            r.host.answer = yes;
            f.program();
            ASSERT_FALSE(r.host.warnings.empty());
            // The question has to be the first box. After a Yes without an encoder the write fails
            // and may bring up another, so the total is checked only for No.
            EXPECT_EQ(r.host.warnings.front(),
                      (W{QString::fromLatin1(kAskProgOtherProduct).arg(QString::fromLatin1(c.shown)).toStdString(),
                         kTitleProductCode, W::Icon::Question}));
            int pages = 0;
            // The comparison adds 1 for a write frame and 0 for others. The whole log can be
            // counted because the rig is new and READ writes no pages.
            for (const auto& frame : r.ports.port("COM1").log.writes) pages += frame[1] == kWriteCommand;
            if (!yes) {
                EXPECT_EQ(r.host.warnings.size(), 1u) << "No is the whole answer";
                EXPECT_EQ(pages, 0);
                EXPECT_EQ(fresh.device.eeprom, held);
                EXPECT_TRUE(ProgramButton(f)->isEnabled());
            } else {
                // A full PROG is 16 pages of 8 bytes, 128 in all. Without an encoder the first
                // page is refused and the count stays at 1.
                EXPECT_EQ(pages, c.pagesOnYes) << "programmed as asked";
            }
        }
    }
}

// A READ that finds no VK47 leaves the poll cycle to read the encoder again
// once one answers: the labels must not keep another memory's fields.
TEST_F(WhatTheWindowShowsTest, AReadOfAnotherMemoryIsFollowedByAFreshReadOfTheVk47)
{
    MainWindow& f = window();
    f.pollDevice();
    // The poll cycle has already done its read for this encoder, so the two reads expected below
    // cannot simply be its first ones.
    ASSERT_TRUE(rig.form->pollFlags().attachReadDone);
    // Set after the reads that need to see the VK47. The encoder is back by the next poll cycle
    // without the test restoring anything.
    device.awayReads = 8;  // both reads of READ see no encoder
    f.readEncoder();
    EXPECT_EQ(selectors(f), (std::vector<int>{-1, -1, -1}));
    EXPECT_EQ(SerialNumberValue(f)->text(), QStringLiteral("....."));
    const std::size_t before = frameCount();
    f.pollDevice();
    EXPECT_EQ(framesSince(before, ReadFrame(0, 32)), 2) << "read again, twice";
    EXPECT_EQ(SerialNumberValue(f)->text(), QStringLiteral("A00042"));
    EXPECT_EQ(selectors(f), (std::vector<int>{kEncoderResolution, kEncoderEdge, 0}));
}

// The editor is opened on one encoder and its OK comes after a swap. Writing then would put the
// typed serial number into a device it was not meant for, so no page may be sent.
TEST_F(WhatTheWindowShowsTest, ATagGoesOnlyIntoTheEncoderItWasTypedFor)
{
    struct Case {
        const char* name;
        std::function<void(sim::DeviceModel&)> swap;
        const char* box;
    } cases[] = {
        {"another encoder attached meanwhile",
         [](sim::DeviceModel& m) {
             // The serial number fills bytes 79 to 84, so changing byte 84 turns A00042 into
             // A00049. The product code stays VK47: the code alone cannot tell the two encoders
             // apart.
             m.eeprom[127] = 'Q';
             m.eeprom[84] = '9';  // serial A00049
         },
         kMsgTagOtherEncoder},
        {"the encoder detached and not replaced", [](sim::DeviceModel& m) { m.encoderAttached = false; },
         kMsgTagNoEncoder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRig<UiRig> fresh;
        fresh.attach("COM1");
        UiRig& r = fresh.rig;
        MainWindow& f = r.make();
        TagEditorDialog& editor = *TagEditor(f);
        f.pollDevice();  // encoder A read and shown
        editor.show();    // opened on A
        SerialNumberField(editor)->setText(QStringLiteral("N00001"));
        c.swap(fresh.device);
        // After these cycles the window has had the chance to take in the change. The tag write
        // must still go by the encoder the editor was opened on, not by the one the window knows
        // now.
        f.pollDevice();  // the poll cycle sees the change behind the editor
        f.pollDevice();
        // Taken after the swap, so it is the second encoder's memory that must come through
        // unchanged.
        const auto held = fresh.device.eeprom;
        const std::size_t before = r.ports.port("COM1").log.writes.size();
        editor.writeTag();
        EXPECT_THAT(r.host.warnings, ElementsAre(W{c.box, kTitleError}));
        EXPECT_FALSE(editor.isVisible());
        EXPECT_EQ(fresh.device.eeprom, held) << "its own tag kept";
        int pages = 0;
        const auto& frames = r.ports.port("COM1").log.writes;
        // Frames from before the mark are left out. The tag write may still read in order to
        // identify the encoder; only write frames count against it.
        for (auto i = frames.begin() + static_cast<std::ptrdiff_t>(before); i != frames.end(); ++i) {
            pages += (*i)[1] == kWriteCommand;
        }
        EXPECT_EQ(pages, 0);
        EXPECT_NE(SerialNumberValue(f)->text(), QStringLiteral("N00001"));
    }
}

// Another product's tag is replaced only after a Yes, whereas an erased encoder has no tag to lose
// and is written without a question.
TEST_F(WhatTheWindowShowsTest, ATagIsWrittenIntoAnotherProductOnlyWhenAskedAndIntoAnErasedOneAtOnce)
{
    struct Case {
        const char* name;
        std::function<void(sim::DeviceModel&)> make;
        bool asked;
    } cases[] = {
        {"XY12", [](sim::DeviceModel& m) { std::copy_n("XY12", 4, m.eeprom.begin() + 73); }, true},
        {"erased", [](sim::DeviceModel& m) { m.eeprom.fill(0xFF); }, false},
    };
    for (const auto& c : cases) {
        for (const bool yes : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (yes ? ", Yes" : ", No"));
            DeviceRig<UiRig> fresh;
            fresh.attach("COM1");
            c.make(fresh.device);
            UiRig& r = fresh.rig;
            MainWindow& f = r.make();
            TagEditorDialog& editor = *TagEditor(f);
            editor.show();
            ProductNameField(editor)->setText(QStringLiteral("VK47"));
            ProductVersionField(editor)->setText(QStringLiteral("1.0"));
            SerialNumberField(editor)->setText(QStringLiteral("N00002"));
            r.host.answer = yes;
            editor.writeTag();
            // Only a question box counts as asking; an error box does not. The check for an empty
            // list comes first because front() needs an element.
            const bool asked = !r.host.warnings.empty() && r.host.warnings.front().icon == W::Icon::Question;
            EXPECT_EQ(asked, c.asked);
            // Reads the six serial bytes, 79 to 84, straight from the memory; 85 is the end of the
            // range and not part of it.
            const bool written = std::string(fresh.device.eeprom.begin() + 79, fresh.device.eeprom.begin() + 85) ==
                                 "N00002";
            // Only one of the four combinations leaves the tag unwritten: XY12 answered No. The
            // erased encoder is written even when the host would answer No, as it is not asked.
            EXPECT_EQ(written, !c.asked || yes);
        }
    }
}

// Thirty silent ports before the device cost seconds: the window must be
// there first, saying what it does.
TEST_F(WhatTheWindowShowsTest, TheWindowShowsBeforeItsFirstScan)
{
    rig.ports.add("COM1");  // silent
    attach("COM2");
    // Made directly and not through rig.make(), so that nothing but the constructor has run when
    // the checks below look at the ports, the button and the timer.
    auto form = std::make_unique<MainWindow>(rig.state, rig.host, rig.ports);
    EXPECT_THAT(rig.ports.openAttempts, IsEmpty()) << "no port touched while the window is made";
    EXPECT_EQ(ConnectionStatus(*form)->fullText(), QString::fromLatin1(kStatusLooking));
    EXPECT_FALSE(ProgramButton(*form)->isEnabled());
    EXPECT_FALSE(PollTimer(*form)->isActive());

    bool visibleAtFirstFrame = false;
    QString statusAtFirstFrame;
    // Records the window's state at the first frame only: once the status text is filled, later
    // frames leave it alone. The hook sits on the COM2 device, so it runs in the middle of the
    // scan. Returning false lets the model answer as usual.
    device.frameHook = [&](const Bytes&, std::vector<sim::Emission>&) {
        if (statusAtFirstFrame.isEmpty()) {
            visibleAtFirstFrame = form->isVisible();
            statusAtFirstFrame = ConnectionStatus(*form)->fullText();
        }
        return false;
    };
    form->show();
    form->scanAtStart();
    EXPECT_TRUE(visibleAtFirstFrame);
    EXPECT_EQ(statusAtFirstFrame, QString::fromLatin1(kStatusLooking));
    // The silent COM1 is tried and passed over, and the scan stops at the port that answers.
    EXPECT_THAT(rig.ports.openAttempts, ElementsAre("COM1", "COM2")) << "the same order as ever";
    EXPECT_EQ(rig.state.port.portName, "COM2");
    EXPECT_TRUE(ProgramButton(*form)->isEnabled());
    EXPECT_TRUE(PollTimer(*form)->isActive());
    EXPECT_EQ(ConnectionStatus(*form)->fullText(), QString()) << "the first poll cycle says the rest";
}

QString AccessibleName(QObject* o)
{
    // The query can return null. An empty string then makes the comparison fail instead of
    // crashing the test.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(o);
    return a != nullptr ? a->text(QAccessible::Name) : QString();
}

// The captions a screen reader finds for a control: its labelled-by ties.
QStringList LabelledBy(QObject* o)
{
    QStringList out;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(o);
    if (a == nullptr) return out;
    // An entry's relation is a set of flags, so the bit is tested rather than compared. The list
    // may hold several captions, and the tests ask for exactly one.
    for (const auto& [other, relation] : a->relations(QAccessible::Label)) {
        if (relation & QAccessible::Label) out << other->text(QAccessible::Name);
    }
    return out;
}

TEST_F(WhatTheWindowShowsTest, EveryControlHasANameForScreenReaders)
{
    MainWindow& f = window();
    EXPECT_EQ(AccessibleName(PortButton(f)), QStringLiteral("Select port for programming device"));
    EXPECT_EQ(AccessibleName(ProgramButton(f)), QStringLiteral("PROG"));
    // Inside this test the array hides the fixture's method of the same name.
    const std::pair<QComboBox*, const char*> selectors[] = {
        {ResolutionSelector(f), "Resolution"}, {EdgeSeparationSelector(f), "Edge Separation"}, {DirectionSelector(f), "Direction"}};
    for (const auto& [box, caption] : selectors) {
        SCOPED_TRACE(caption);
        // The box's own name and the tie to its visible caption are set separately, so one can be
        // lost without the other.
        EXPECT_EQ(box->accessibleName(), QString::fromLatin1(caption));
        EXPECT_THAT(LabelledBy(box), ElementsAre(QString::fromLatin1(caption)));
    }
    const std::pair<QLabel*, const char*> values[] = {{ProductNameValue(f), "Product name:"},
                                                      {ProductVersionValue(f), "Product version:"},
                                                      {SerialNumberValue(f), "Serial number:"},
                                                      {ManufactureDateValue(f), "Manufactured date:"},
                                                      {LastChangedValue(f), "Last changed:"}};
    for (const auto& [label, caption] : values) {
        SCOPED_TRACE(caption);
        EXPECT_THAT(LabelledBy(label), ElementsAre(QString::fromLatin1(caption)));
        // Giving a value label its caption as a name would make a screen reader say the caption in
        // place of the value. The caption comes through the labelled-by tie instead.
        EXPECT_EQ(AccessibleName(label), label->text()) << "the value itself";
    }

    TagEditorDialog& editor = *TagEditor(f);
    const std::pair<QLineEdit*, const char*> fields[] = {{ProductNameField(editor), "Product name"},
                                                         {ProductVersionField(editor), "Product Version"},
                                                         {SerialNumberField(editor), "Serial number"},
                                                         {ManufactureDateField(editor), "Manufacture date"}};
    for (const auto& [field, name] : fields) {
        SCOPED_TRACE(name);
        EXPECT_EQ(AccessibleName(field), QString::fromLatin1(name));
        // The field's name has no colon but the visible caption does: "Serial number" is tied to
        // "Serial number:".
        EXPECT_THAT(LabelledBy(field), ElementsAre(QString::fromLatin1(name) + QLatin1Char(':')));
    }
}

TEST_F(WhatTheWindowShowsTest, CtrlOOpensThePortDialogFromTheKeyboard)
{
    MainWindow& f = window();
    // A window shortcut responds only in the active window, so showing it is not enough.
    rig.showActive();
    bool opened = false;
    // Set up before the key is sent, because the key click does not return while the modal dialog
    // is open. Closing the dialog ends that wait; the null check covers the case where none
    // appeared.
    auto inside = WhenModal([&](QWidget* w) {
        opened = w == &rig.portDialog();
        if (w != nullptr) w->close();
    });
    // The key goes to the widget that has the focus, as it would from a real keyboard, and to the
    // window itself if none has it.
    QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &f, Qt::Key_O,
                    Qt::ControlModifier);
    EXPECT_TRUE(opened);
    // Tests the Tab bit of the policy. As Tab does not reach the button, the shortcut is what
    // opens the dialog from the keyboard.
    EXPECT_FALSE(PortButton(f)->focusPolicy() & Qt::TabFocus) << "the button itself stays out of the tab order";
}

}  // namespace
