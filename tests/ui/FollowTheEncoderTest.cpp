// The window follows the encoder attached, not its product code: a swap seen
// or unseen, a detach, a disturbed read and a memory changed under the window
// never lead PROG or the tag editor to write what the encoder did not hold
// and the operator did not choose.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "QtUi.h"
#include "RigFixture.h"
#include "device/ConfigBlock.h"
#include "device/SerialLink.h"
#include "device/TagRecord.h"
#include "ui/ResultBoxes.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using W = VirtualHost::Warning;

namespace {

constexpr std::uint64_t kSecondUs = 1000 * 1000;

// Encoder A is the default image: 10B (1024), 1 µs, Positive, A00042.
// Encoder C: another signature and serial, 07B (128), 0.12 µs, Negative.
std::array<std::uint8_t, 128> EncoderC()
{
    auto m = sim::DeviceModel::defaultImage();
    m[120] = 'C';
    m[79] = 'C';
    m[83] = '9';
    m[84] = '9';  // C00099
    MemoryImage image;
    std::copy_n(m.begin(), image.configBlock.size(), image.configBlock.begin());
    EncodeResolution(image, 13);     // 07B (128)
    EncodeEdgeSeparation(image, 0);  // 0.12 µs
    EncodeDirection(image, 1);       // Negative
    SealConfigBlock(image.configBlock);
    std::copy(image.configBlock.begin(), image.configBlock.end(), m.begin());
    return m;
}

// The window on the virtual line, with encoder A read and shown.
struct Bench : DeviceRig<UiRig> {
    Bench()
    {
        attach("COM1");
        MainWindow& f = rig.make();
        f.pollDevice();
        rig.form->pollFlags().idle = true;
    }
    MainWindow& window() { return *rig.form; }
    std::vector<int> selectors()
    {
        MainWindow& f = window();
        return {ResolutionSelector(f)->currentIndex(), EdgeSeparationSelector(f)->currentIndex(),
                DirectionSelector(f)->currentIndex()};
    }
    int pagesSince(std::size_t from)
    {
        const auto& all = rig.ports.port("COM1").log.writes;
        return static_cast<int>(std::count_if(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(),
                                              [](const Bytes& f) { return f[1] == kWriteCommand; }));
    }
    int framesSince(std::size_t from, const Bytes& frame)
    {
        const auto& all = rig.ports.port("COM1").log.writes;
        return static_cast<int>(std::count(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(), frame));
    }
    std::size_t frameCount() { return rig.ports.port("COM1").log.writes.size(); }
    // A detached, C attached two seconds later.
    void swapToC()
    {
        device.encoderAttached = false;
        rig.clock.advanceUs(2 * kSecondUs);
        device.eeprom = EncoderC();
        device.encoderAttached = true;
    }
};

void Pick(QComboBox* box, int index)
{
    box->setCurrentIndex(index);
    emit box->activated(index);
}

const std::vector<int> kSettingsOfA{3, 2, 0};
const std::vector<int> kSettingsOfC{13, 0, 1};

class FollowTheEncoderTest : public ::testing::Test {
protected:
    Bench b;
};

// A swap while the operator had the port dialog or a box open: P pressed at
// once writes nothing into C, and shows C; the next poll shows C too.
TEST(FollowTheEncoder, ASwapWhileADialogOrABoxWasOpenIsNeverWrittenOver)
{
    struct Case {
        const char* name;
        std::function<void(Bench&)> openAndSwap;
    } cases[] = {
        {"the port dialog",
         [](Bench& t) {
             auto pending = WhenModal([&t](QWidget* dialog) {
                 t.swapToC();
                 if (dialog != nullptr) CancelButton(*dialog)->click();
             });
             t.window().choosePort();
             EXPECT_TRUE(PollTimer(t.window())->isActive());
             EXPECT_EQ(PollTimer(t.window())->interval(), 0) << "the poll looks as soon as the dialog closed";
         }},
        {"an error box",
         [](Bench& t) {
             t.rig.host.onWarning = [&t](const W&) {
                 t.rig.host.onWarning = nullptr;
                 t.swapToC();
             };
             t.device.dropReplies = 1;
             t.device.dropKind = sim::DeviceModel::FrameKind::Read;
             t.window().readEncoder();  // its box: "False communication with EEPROM"
             t.rig.host.warnings.clear();
         }},
    };
    for (const bool pollFirst : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (pollFirst ? ", a poll, then P" : ", P at once"));
            Bench t;
            c.openAndSwap(t);
            if (pollFirst) {
                t.window().pollDevice();
                EXPECT_EQ(t.selectors(), kSettingsOfC) << "the poll noticed C and shows it";
                EXPECT_EQ(SerialNumberValue(t.window())->text(), QStringLiteral("C00099"));
                continue;
            }
            const auto held = t.device.eeprom;
            const std::size_t before = t.frameCount();
            t.window().program();
            EXPECT_THAT(t.rig.host.warnings, ElementsAre(W{kMsgEncoderNotShown, kTitleError}));
            EXPECT_EQ(t.pagesSince(before), 0);
            EXPECT_EQ(t.device.eeprom, held) << "A's settings are not written into C";
            EXPECT_EQ(t.selectors(), kSettingsOfC) << "the window shows C, to check and choose again";
            EXPECT_EQ(SerialNumberValue(t.window())->text(), QStringLiteral("C00099"));
            EXPECT_TRUE(ProgramButton(t.window())->isEnabled());

            t.rig.host.warnings.clear();
            t.window().program();  // now shown: C is programmed as shown
            EXPECT_THAT(t.rig.host.warnings, IsEmpty());
            EXPECT_EQ(t.pagesSince(before), 16);
        }
    }
}

// The same swap without any dialog: the poll sees it within one period by
// the signature, although the product code stays VK47.
TEST_F(FollowTheEncoderTest, TheNextPollSeesAnotherVk47ByItsSignature)
{
    MainWindow& f = b.window();
    b.device.eeprom = EncoderC();
    const std::size_t before = b.frameCount();
    f.pollDevice();
    EXPECT_EQ(b.selectors(), kSettingsOfC);
    EXPECT_EQ(SerialNumberValue(f)->text(), QStringLiteral("C00099"));
    EXPECT_EQ(b.framesSince(before, ReadFrame(0, 32)), 2) << "read whole, twice";
    EXPECT_THAT(b.rig.host.warnings, IsEmpty());

    // The same encoder at the next poll costs one short read more than the
    // product code: its signature.
    const std::size_t next = b.frameCount();
    f.pollDevice();
    const auto& all = b.rig.ports.port("COM1").log.writes;
    EXPECT_THAT(std::vector<Bytes>(all.begin() + static_cast<std::ptrdiff_t>(next), all.end()),
                ElementsAre(Bytes{0x5A, 0x01, 0x00, 0x00}, ReadFrame(73, 4), ReadFrame(120, 8)));
}

// A poll held off longer than a few periods may have missed a detach and an
// attach: it reads the memory whole again, and shows it when it changed (the
// same encoder, reprogrammed elsewhere), keeping the operator's choice when
// it did not.
TEST_F(FollowTheEncoderTest, AnUnseenDetachAndAttachIsTreatedAsAnotherEncoder)
{
    MainWindow& f = b.window();
    Pick(DirectionSelector(f), 1);  // a choice of the operator's
    b.rig.clock.advanceUs(kSecondUs / 2);
    std::size_t before = b.frameCount();
    f.pollDevice();
    EXPECT_EQ(b.framesSince(before, ReadFrame(0, 32)), 0) << "a poll on time reads no more than the identity";

    b.rig.clock.advanceUs(5 * kSecondUs);
    before = b.frameCount();
    f.pollDevice();
    EXPECT_EQ(b.framesSince(before, ReadFrame(0, 32)), 2) << "held off: read whole again";
    EXPECT_EQ(DirectionSelector(f)->currentIndex(), 1) << "the same memory: the choice stands";

    // Reprogrammed elsewhere while the poll was held off: same signature, other settings.
    MemoryImage other;
    std::copy_n(b.device.eeprom.begin(), other.configBlock.size(), other.configBlock.begin());
    EncodeResolution(other, 0);
    SealConfigBlock(other.configBlock);
    std::copy(other.configBlock.begin(), other.configBlock.end(), b.device.eeprom.begin());
    b.rig.clock.advanceUs(5 * kSecondUs);
    f.pollDevice();
    EXPECT_EQ(b.selectors(), (std::vector<int>{0, 2, 0})) << "what the encoder holds now";
}

// No encoder, no settings: a detach blanks the selectors, the status bar says
// so, and PROG and the tag editor say why they cannot run.
TEST_F(FollowTheEncoderTest, ADetachedEncoderLeavesNoSettingsToWrite)
{
    MainWindow& f = b.window();
    auto& device = b.device;
    auto& rig = b.rig;
    Pick(ResolutionSelector(f), 0);
    device.encoderAttached = false;
    f.pollDevice();
    EXPECT_EQ(b.selectors(), (std::vector<int>{-1, -1, -1}));
    EXPECT_EQ(SerialNumberValue(f)->text(), QStringLiteral("....."));
    EXPECT_EQ(ConnectionStatus(f)->fullText(), QStringLiteral("No encoder attached on COM1"));
    EXPECT_TRUE(ProgramButton(f)->isEnabled()) << "pressed, it says why";

    // Another encoder attached, PROG pressed before any poll: nothing known, nothing written.
    device.eeprom = EncoderC();
    device.encoderAttached = true;
    const std::size_t before = b.frameCount();
    f.program();
    EXPECT_THAT(rig.host.warnings, ElementsAre(W{kMsgProgNoEncoder, kTitleError}));
    EXPECT_EQ(b.pagesSince(before), 0);
    EXPECT_EQ(b.framesSince(before, ReadFrame(0, 32)), 0) << "PROG started no write at all";

    // Without the device, the tag editor does not open.
    rig.host.warnings.clear();
    device.silent = true;
    f.pollDevice();
    EXPECT_EQ(b.selectors(), (std::vector<int>{-1, -1, -1}));
    auto pending = WhenModal([](QWidget* dialog) {
        ADD_FAILURE() << "the editor opened";
        if (dialog != nullptr) dialog->close();
    });
    f.editTag();
    EXPECT_THAT(rig.host.warnings, ElementsAre(W{"No programming device", kTitleError}));
}

// What is shown comes from two reads that agree: a bit error in one of them
// reaches neither the screen nor, through PROG, the encoder.
TEST(FollowTheEncoder, ADisturbedReadIsNeitherShownNorWritten)
{
    struct Case {
        const char* name;
        std::function<void(Bench&)> read;
        std::vector<int> shown;  // what the selectors show afterwards
    } cases[] = {
        {"READ", [](Bench& t) { t.window().readEncoder(); }, {3, 2, 0}},
        {"the read of an encoder just attached",
         [](Bench& t) {
             t.device.eeprom = EncoderC();
             t.window().pollDevice();
         },
         {-1, -1, -1}},
    };
    for (const int which : {0, 1}) {  // the first of the two reads, or the second
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (which == 0 ? ", first read" : ", second read"));
            Bench t;
            if (which == 0) {
                t.device.corruptNextRead = {{0, 0x01}};  // another resolution code
            } else {
                auto reads = std::make_shared<int>(0);
                t.device.frameHook = [&t, reads](const Bytes& frame, std::vector<sim::Emission>&) {
                    if (frame == ReadFrame(0, 32) && ++*reads == 2) t.device.corruptNextRead = {{0, 0x01}};
                    return false;
                };
            }
            c.read(t);
            EXPECT_THAT(t.rig.host.warnings, ElementsAre(W{kMsgReadDisturbed, kTitleError}));
            EXPECT_EQ(t.selectors(), c.shown);
            t.device.frameHook = nullptr;
            t.rig.host.warnings.clear();
            t.window().readEncoder();
            EXPECT_THAT(t.rig.host.warnings, IsEmpty());
            const auto held = t.device.eeprom;
            t.window().program();
            EXPECT_EQ(t.device.eeprom[0], held[0]) << "PROG writes the encoder's own resolution back";
        }
    }
}

// The memory changed under the window (another tool, the same encoder): a
// setting the operator did not touch must still be as shown, else nothing is
// written and the window shows the encoder's memory.
TEST(FollowTheEncoder, ProgRefusesWhenASettingNotChosenChangedUnderTheWindow)
{
    for (const bool operatorChoseIt : {false, true}) {
        SCOPED_TRACE(operatorChoseIt ? "the operator chose the setting that changed" : "another setting changed");
        Bench t;
        Pick(ResolutionSelector(t.window()), 0);  // 11B (2048)
        if (operatorChoseIt) Pick(DirectionSelector(t.window()), 1);
        // Another tool sets Negative in the encoder.
        t.device.eeprom[2] |= 0x20;
        MemoryImage m;
        std::copy_n(t.device.eeprom.begin(), m.configBlock.size(), m.configBlock.begin());
        t.device.eeprom[15] = SealConfigBlock(m.configBlock);
        const std::size_t before = t.frameCount();
        t.window().program();
        if (operatorChoseIt) {
            EXPECT_THAT(t.rig.host.warnings, IsEmpty());
            EXPECT_EQ(t.pagesSince(before), 16);
            EXPECT_EQ(t.selectors(), (std::vector<int>{0, 2, 1}));
        } else {
            EXPECT_THAT(t.rig.host.warnings, ElementsAre(W{kMsgEncoderNotShown, kTitleError}));
            EXPECT_EQ(t.pagesSince(before), 0);
            EXPECT_EQ(t.selectors(), (std::vector<int>{3, 2, 1})) << "the encoder's memory, not the choice";
        }
    }
}

// Settings chosen on another product's memory (shown by READ) are written
// onto that memory's own bits and verified: no false alarm.
TEST(FollowTheEncoder, AnXy12ProgrammedWhenAskedIsVerified)
{
    DeviceRig<UiRig> fresh;
    std::copy_n("XY12", 4, fresh.device.eeprom.begin() + 73);
    for (std::size_t a = 0; a < 15; ++a) fresh.device.eeprom[a] ^= 0xA5;  // bits of its own
    fresh.attach("COM1");
    UiRig& r = fresh.rig;
    MainWindow& f = r.make();
    f.pollDevice();
    r.form->pollFlags().idle = true;
    f.program();
    ASSERT_EQ(r.host.warnings.size(), 1u);
    EXPECT_THAT(r.host.warnings[0].text, ::testing::HasSubstr("not a VK47 (its product code reads 'XY12')"));
    r.host.warnings.clear();

    f.readEncoder();
    Pick(ResolutionSelector(f), 6);      // 09B (512)
    Pick(EdgeSeparationSelector(f), 3);  // 2 µs
    Pick(DirectionSelector(f), 1);       // Negative
    r.host.answer = true;
    f.program();
    ASSERT_EQ(r.host.warnings.size(), 1u) << "the question, and no box after it";
    EXPECT_EQ(r.host.warnings[0].icon, W::Icon::Question);
    MemoryImage now;
    std::copy_n(fresh.device.eeprom.begin(), now.configBlock.size(), now.configBlock.begin());
    EXPECT_EQ(DecodeConfiguration(now), (ConfigurationIndexes{6, 3, 1}));
    EXPECT_TRUE(StatusBarOf(f)->currentMessage().startsWith(QStringLiteral("PROG done: written and verified")));
}

// The tag editor checks the encoder it was opened for before it asks
// anything: a swap to another product is refused without the question.
TEST_F(FollowTheEncoderTest, TheTagEditorChecksItsEncoderBeforeAnyQuestion)
{
    MainWindow& f = b.window();
    auto& device = b.device;
    auto& rig = b.rig;
    TagEditorDialog& editor = *TagEditor(f);
    device.eeprom = EncoderC();
    std::copy_n("XY12", 4, device.eeprom.begin() + 73);
    editor.show();  // opened on the XY12: the window shows it first
    EXPECT_EQ(SerialNumberValue(f)->text(), QStringLiteral(".....")) << "not A's fields any more";
    SerialNumberField(editor)->setText(QStringLiteral("N00001"));
    ProductVersionField(editor)->setText(QStringLiteral("1.0"));
    ProductNameField(editor)->setText(QStringLiteral("VK47"));
    device.eeprom = sim::DeviceModel::defaultImage();  // back to A behind the editor
    const auto held = device.eeprom;
    rig.host.answer = true;
    editor.writeTag();
    EXPECT_THAT(rig.host.warnings, ElementsAre(W{kMsgTagOtherEncoder, kTitleError})) << "no PRODUCT CODE question";
    EXPECT_EQ(device.eeprom, held);
}

}  // namespace
