// The tag editor dialog on the offscreen platform, on a virtual line and
// clock: filling, typing, the checks of OK, the write, Cancel, and how the
// main window opens it.

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "QtSupport.h"
#include "QtUi.h"
#include "RigFixture.h"
#include "device/SerialLink.h"
#include "device/TagRecord.h"
#include "platform/QtDates.h"
#include "ui/PaperCommands.h"
#include "ui/ResultBoxes.h"
#include "ui/TagEditorDialog.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using W = VirtualHost::Warning;

namespace {

// Exercises the tag editor against a simulated encoder by reading widgets, the memory image, the
// logged frames and the simulated EEPROM. The fixture attaches the device, builds the window and
// reads the encoder into rig.state.memory, from which the dialog fills its fields at activation. A
// test then opens the dialog, overwrites the fields, presses a button and compares the results.
// That order matters, because opening refills whatever was typed before. A derived fixture opens
// the dialog through the main window instead, where a modal loop runs and watchers have to be
// armed before the key press or signal.
std::int32_t Day(int year, int month, int day)
{
    return DayNumberFromDate({year, month, day});
}

// Expected dates go through FormatDayNumber instead of a literal, so the comparisons hold whatever
// short date format the machine's locale uses.
QString Shown(std::int32_t day)
{
    return FormatDayNumber(day);
}

// Everything of the tag that the dialog may change.
struct TagFields {
    std::uint8_t format;
    TagImageBytes image;
    std::uint8_t checksum;
    // Compares format, image and checksum together. A snapshot taken before a button press
    // therefore reveals a change in any one of the three.
    friend bool operator==(const TagFields&, const TagFields&) = default;
};

// Builds a separate value from m, so a snapshot keeps the old contents when OK later changes
// rig.state.memory.
TagFields Fields(const MemoryImage& m)
{
    return {m.tagFormat, BuildTagImage(m), m.checksum};
}

// Starts every test with a tag already read and the dialog built but hidden. Tests that alter
// device.eeprom must call readEncoder() again, because the dialog fills from the window's memory
// image and not from the device.
class TagEditorTest : public RigFixture<UiRig> {
protected:
    // Points into the rig, so it is valid only after rig.make() in SetUp.
    TagEditorDialog* dialog = nullptr;

    // The virtual today. It differs from the encoder's manufacture date of 10 March 2025, so a
    // test can tell a kept date from today's.
    static constexpr CivilDate kToday{2026, 12, 17};

    void SetUp() override
    {
        RigFixture::SetUp();
        attach("COM1");
        rig.make();
        dialog = &rig.tagEditor();
        rig.host.todayDate = kToday;
        // The window shows the encoder (VK47 1.0 A00042, made 10 March 2025):
        // the editor starts from what it shows.
        rig.form->pollFlags().idle = true;
        rig.form->readEncoder();
    }
    // Gives the attached encoder another tag and shows it.
    void setTag(const MemoryImage& tag)
    {
        // Puts the tag straight into the simulated EEPROM from address 72. No frame passes over
        // the line, so writes() does not count it.
        const auto bytes = FullTagImage(tag);
        std::copy(bytes.begin(), bytes.end(), device.eeprom.begin() + 72);
        rig.form->readEncoder();
    }
    // Shows the dialog as the active window, without a modal loop.
    void open()
    {
        // Activation is what fills the fields. The offscreen platform has no window manager to
        // activate a window, so it is set by hand, and processEvents() delivers the pending events
        // before the test goes on.
        dialog->show();
        dialog->activateWindow();
        QApplication::setActiveWindow(dialog);
        QCoreApplication::processEvents();
    }
    // Call it after open(), since activation would overwrite these texts. setText is not held to
    // the typing limits: a serial number of seven characters stays whole and reaches the checks of
    // OK.
    void fill(const QString& name, const QString& version, const QString& serial, const QString& date)
    {
        ProductNameField(*dialog)->setText(name);
        ProductVersionField(*dialog)->setText(version);
        SerialNumberField(*dialog)->setText(serial);
        ManufactureDateField(*dialog)->setText(date);
    }
    std::vector<Bytes> writes()
    {
        std::vector<Bytes> out;
        // The log holds read and write frames alike; the second byte of a frame is its command.
        // The log grows through the whole test, so tests that loop compare counts from before and
        // after.
        for (const auto& f : rig.ports.port("COM1").log.writes) {
            if (f[1] == kWriteCommand) out.push_back(f);
        }
        return out;
    }
    // The tag takes the 22 bytes at addresses 72 to 93: format 72, name 73 to 76, version 77 and
    // 78, serial number 79 to 84, manufacture date 85 to 88, last change 89 to 92, checksum 93.
    Bytes storedTag() const { return Bytes(device.eeprom.begin() + 72, device.eeprom.begin() + 94); }
};

TEST_F(TagEditorTest, ControlsAsDesigned)
{
    TagEditorDialog& d = *dialog;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("VK40 TAG"));
    EXPECT_EQ(d.size(), QSize(249, 186));
    // Equal minimum and maximum sizes are how Qt fixes a window's size.
    EXPECT_EQ(d.minimumSize(), d.maximumSize()) << "not resizable";
    EXPECT_EQ(ProductNameCaption(d)->text(), QStringLiteral("Product name:"));
    EXPECT_EQ(ProductVersionCaption(d)->text(), QStringLiteral("Product Version:"));
    EXPECT_EQ(SerialNumberCaption(d)->text(), QStringLiteral("Serial number:"));
    EXPECT_EQ(ManufactureDateCaption(d)->text(), QStringLiteral("Manufacture date:"));
    EXPECT_EQ(OkButton(d)->text(), QStringLiteral("OK"));
    EXPECT_EQ(CancelButton(d)->text(), QStringLiteral("CANCEL"));
    EXPECT_EQ(FieldsFrame(d)->geometry(), QRect(8, 4, 229, 125));
    EXPECT_EQ(ProductNameField(d)->geometry(), QRect(142, 8, 85, 24));
    EXPECT_EQ(ManufactureDateField(d)->geometry(), QRect(142, 95, 85, 24));
    EXPECT_EQ(OkButton(d)->geometry(), QRect(32, 145, 75, 25));
    EXPECT_EQ(CancelButton(d)->geometry(), QRect(140, 145, 75, 25));
    EXPECT_FALSE(d.isVisible()) << "hidden until opened";

    open();
    Screenshot(d, "tag-dialog.png");  // as the operator first sees it
    EXPECT_EQ(d.focusWidget(), ProductNameField(d));
    // Starts after the product name, which has the focus at opening, and ends with it again, so
    // the loop also proves that Tab wraps round from CANCEL.
    const QWidget* chain[] = {ProductVersionField(d), SerialNumberField(d), ManufactureDateField(d), OkButton(d), CancelButton(d), ProductNameField(d)};
    for (const QWidget* next : chain) {
        QTest::keyClick(d.focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(d.focusWidget(), next) << "tab order";
    }
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a field would
    // then press one of them. EnterInAFieldDoesNothingAndEscapeCancels depends on both being off.
    for (const QPushButton* b : {OkButton(d), CancelButton(d)}) {
        EXPECT_FALSE(b->isDefault());
        EXPECT_FALSE(b->autoDefault());
    }
}

// Some locales' short date ("17 Dec 2026") is wider than the designed
// field; a larger font stands in for them here, a smaller one for a short date.
TEST_F(TagEditorTest, TheDateFieldAndTheDialogGrowWhenTodaysDateNeedsIt)
{
    QLineEdit* field = ManufactureDateField(*dialog);
    // Measures how far apart the cursor stands at the two ends of the text. If the field has to
    // scroll, the end position is held at the field's edge and the distance falls short: a text
    // 120 pixels wide in 80 visible pixels gives about 80, less than 119. One pixel is allowed for
    // rounding.
    const auto wholeDateShows = [field] {
        const int textWidth = field->fontMetrics().horizontalAdvance(field->text());
        field->setCursorPosition(0);
        const int start = field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
        field->setCursorPosition(static_cast<int>(field->text().size()));
        const int end = field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
        field->setCursorPosition(0);
        return end - start >= textWidth - 1;  // no scrolling needed to reach its end
    };
    // The small font comes first, so the designed sizes are checked before anything has grown.
    for (const int pixels : {8, 26}) {
        SCOPED_TRACE(pixels);
        QFont font = field->font();
        font.setPixelSize(pixels);
        // Set before open(), because the dialog must fit its width to this font by the time it is
        // shown.
        field->setFont(font);
        open();
        EXPECT_TRUE(wholeDateShows()) << field->text().toStdString();
        const int grown = field->width() - 85;
        if (pixels == 8) {
            // Where the small font is drawn small (not on every platform's
            // fallback font), the date fits and nothing grows.
            if (field->fontMetrics().horizontalAdvance(field->text()) < 60) {
                EXPECT_EQ(grown, 0) << "the designed sizes when it fits";
            }
        } else {
            EXPECT_GT(grown, 0);
            Screenshot(*dialog, "tag-dialog-wide-date.png");
        }
        // Field, frame and dialog must widen by the same amount to keep the margins. A field 125
        // wide means grown is 40, so the frame must be 269 and the dialog 289 wide. Heights and
        // positions stay.
        EXPECT_EQ(field->geometry(), QRect(142, 95, 85 + grown, 24));
        EXPECT_EQ(FieldsFrame(*dialog)->geometry(), QRect(8, 4, 229 + grown, 125));
        EXPECT_EQ(dialog->size(), QSize(249 + grown, 186));
        EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize()) << "still not resizable";
        // The other fields keep their width; the serial number field stands for them here.
        EXPECT_EQ(SerialNumberField(*dialog)->width(), 85);
        dialog->hide();
    }
}

TEST_F(TagEditorTest, EveryActivationFillsTheFieldsWithTheEncodersTag)
{
    MemoryImage m = rig.state.memory;
    // Shown as "2.12", one character more than can be typed into the field, so filling must not
    // cut it.
    m.productVersion = {2, 12};
    m.serialNumber = {'Z', 0xC4, '9', '8', '7', 0};  // a zero byte ends the text; bytes are Latin-1
    setTag(m);
    open();
    EXPECT_EQ(ProductNameField(*dialog)->text(), QStringLiteral("VK47"));
    EXPECT_EQ(ProductVersionField(*dialog)->text(), QStringLiteral("2.12"));
    EXPECT_EQ(SerialNumberField(*dialog)->text(), QString::fromUtf8("Z\u00C4987"));
    EXPECT_EQ(ManufactureDateField(*dialog)->text(), Shown(Day(2025, 3, 10)))
        << "the encoder's own manufacture date: correcting a serial number keeps it";

    // Leaves unsaved text in all four fields. The next open() must replace it with the encoder's
    // tag.
    fill("ABCD", "3.4", "QQQQQQ", "junk");
    CancelButton(*dialog)->click();
    m.serialNumber = {'S', 'N', '0', '0', '0', '1'};
    setTag(m);
    open();
    EXPECT_EQ(SerialNumberField(*dialog)->text(), QStringLiteral("SN0001")) << "filled again at every activation";
    CancelButton(*dialog)->click();

    // Without a tag (an unknown format byte, or erased) the date is today's.
    for (std::uint8_t format : {std::uint8_t{0xFF}, std::uint8_t{7}}) {
        SCOPED_TRACE(int(format));
        // Changes only the format byte. The old manufacture date is still in the EEPROM, so
        // showing today's proves that the format decides whether the date counts.
        device.eeprom[72] = format;
        // A different today from kToday, so a date left over from an earlier opening cannot pass
        // for the right one.
        rig.host.todayDate = {2027, 1, 2};
        rig.form->readEncoder();
        open();
        EXPECT_EQ(ManufactureDateField(*dialog)->text(), Shown(Day(2027, 1, 2)));
        CancelButton(*dialog)->click();
    }
}

TEST_F(TagEditorTest, OkChecksTheFieldsInOrderAndRefusesSilently)
{
    const QString today = Shown(Day(2026, 12, 17));
    // One row for each input. The date is valid in all of them, so the outcome rests on name,
    // version and serial number alone.
    struct Case {
        const char* why;
        QString name, version, serial;
        // The finder of the field that must get the focus; being null or not also selects which
        // set of checks runs.
        QLineEdit* (*refused)(const QObject&);  // null: accepted
        // Read for accepted rows only. The outer characters become numbers and the middle one is
        // dropped: "9 7" gives {9, 7}.
        std::array<std::uint8_t, 2> storedVersion;
    } cases[] = {
        {"version with a point", "VK47", "1.0", "A00042", nullptr, {1, 0}},
        {"any middle character", "VK47", "1-0", "A00042", nullptr, {1, 0}},
        {"digits 0 to 9", "VK47", "9 7", "A00042", nullptr, {9, 7}},
        {"version of two characters", "VK47", "10", "A00042", &ProductVersionField, {}},
        {"version starting with a letter", "VK47", "A.0", "A00042", &ProductVersionField, {}},
        {"version ending with a letter", "VK47", "1.x", "A00042", &ProductVersionField, {}},
        {"version of four characters", "VK47", "1.12", "A00042", &ProductVersionField, {}},
        {"version with digits of another script",
         "VK47",
         QString::fromUtf8("\u0661.\u0660"),
         "A00042",
         &ProductVersionField,
         {}},
        {"empty version", "VK47", "", "A00042", &ProductVersionField, {}},
        {"product name of three characters", "VK4", "1.0", "A00042", &ProductNameField, {}},
        {"product name of five characters", "VK470", "1.0", "A00042", &ProductNameField, {}},
        {"product name outside Latin-1", QString::fromUtf8("VK4\u20AC"), "1.0", "A00042", &ProductNameField, {}},
        {"name checked before version", "VK4", "10", "A0004", &ProductNameField, {}},
        {"version checked before serial", "VK47", "10", "A0004", &ProductVersionField, {}},
        {"serial number of five characters", "VK47", "1.0", "A0004", &SerialNumberField, {}},
        {"serial number of seven characters", "VK47", "1.0", "A000420", &SerialNumberField, {}},
        {"serial number outside Latin-1", "VK47", "1.0", QString::fromUtf8("A0004\u0100"), &SerialNumberField, {}},
        {"serial number of any characters", "VK47", "1.0", "a-b c.", nullptr, {1, 0}},
        {"pasted tab and line break in the serial number", "VK47", "1.0", "A\tB\nCD", &SerialNumberField, {}},
        {"delete character in the product name", "VK4\x7F", "1.0", "A00042", &ProductNameField, {}},
        {"C1 control character in the serial number",
         "VK47",
         "1.0",
         QString::fromUtf8("A0004\u0085"),
         &SerialNumberField,
         {}},
        {"no-break space is a character like any other",
         "VK47",
         "1.0",
         QString::fromUtf8("A0004\u00A0"),
         nullptr,
         {1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A successful OK stores format 2, so starting from 0xFF makes a store visible even when
        // the other bytes match those left by an earlier accepted row.
        rig.state.memory.tagFormat = 0xFF;
        const TagFields before = Fields(rig.state.memory);
        const std::size_t writesBefore = writes().size();
        open();
        fill(c.name, c.version, c.serial, today);
        // Moves the focus off the fields first. The product name has it from opening, so otherwise
        // a refusal that left the focus alone would look right.
        OkButton(*dialog)->setFocus();
        OkButton(*dialog)->click();
        EXPECT_THAT(rig.host.warnings, IsEmpty());
        if (c.refused != nullptr) {
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_EQ(dialog->focusWidget(), c.refused(*dialog));
            EXPECT_EQ(Fields(rig.state.memory), before) << "nothing stored";
            EXPECT_EQ(writes().size(), writesBefore) << "nothing written";
            // Hides the dialog so that the next row's open() activates it and fills it afresh.
            CancelButton(*dialog)->click();
        } else {
            EXPECT_FALSE(dialog->isVisible());
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
            EXPECT_EQ(rig.state.memory.productVersion, c.storedVersion);
            // The device writes pages of 8 bytes, and the tag's 22 bytes touch the pages that
            // start at 72, 80 and 88, hence three write frames.
            EXPECT_EQ(writes().size(), writesBefore + 3);
        }
    }
}

TEST_F(TagEditorTest, FieldsStoreOneLatin1ByteACharacter)
{
    open();
    // These letters take two bytes each in UTF-8 but one in Latin-1, so a wrong encoding would
    // overrun the 4 and 6 bytes of the record.
    fill(QString::fromUtf8("\u00C4\u00D6\u00DC\u00FF"), "1.0", QString::fromUtf8("\u00E9\u00A7 123"),
         Shown(Day(2026, 12, 17)));
    OkButton(*dialog)->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(rig.state.memory.productName, (std::array<std::uint8_t, 4>{0xC4, 0xD6, 0xDC, 0xFF}));
    EXPECT_EQ(rig.state.memory.serialNumber, (std::array<std::uint8_t, 6>{0xE9, 0xA7, ' ', '1', '2', '3'}));
    // The first byte of the name follows the format byte at 72. The serial number starts after
    // four name and two version bytes: 73 + 4 + 2 = 79.
    EXPECT_EQ(device.eeprom[73], 0xC4);
    EXPECT_EQ(device.eeprom[79], 0xE9);
}

TEST_F(TagEditorTest, TypingIsLimitedAndTheProductNameTurnsUpperCase)
{
    open();
    // open() has filled the fields to their limits, which would leave no room for typing.
    for (QLineEdit* e : {ProductNameField(*dialog), ProductVersionField(*dialog), SerialNumberField(*dialog), ManufactureDateField(*dialog)}) {
        e->clear();
    }
    QTest::keyClicks(ProductNameField(*dialog), "abcde");
    EXPECT_EQ(ProductNameField(*dialog)->text(), QStringLiteral("ABCD"));
    ProductNameField(*dialog)->clear();
    // ß, ä, µ, ÿ: beyond what keyClicks can type.
    for (QChar c : QString::fromUtf8("\u00DF\u00E4\u00B5\u00FF")) {
        QTest::sendKeyEvent(QTest::Click, ProductNameField(*dialog), Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    // Only ä changes. The capital of ß is two letters in Unicode's full mapping, and those of µ
    // and ÿ lie outside Latin-1, so these three must stay as typed to remain one storable byte
    // each.
    EXPECT_EQ(ProductNameField(*dialog)->text(), QString::fromUtf8("\u00DF\u00C4\u00B5\u00FF"))
        << "one character each, all of them in Latin-1";
    QTest::keyClicks(ProductVersionField(*dialog), "1.23");
    EXPECT_EQ(ProductVersionField(*dialog)->text(), QStringLiteral("1.2"));
    QTest::keyClicks(SerialNumberField(*dialog), "ab1234xy");
    EXPECT_EQ(SerialNumberField(*dialog)->text(), QStringLiteral("ab1234")) << "no case change";
    const QString longDate = QStringLiteral("17 December of 2026, a Thursday");
    QTest::keyClicks(ManufactureDateField(*dialog), longDate);
    EXPECT_EQ(ManufactureDateField(*dialog)->text(), longDate) << "no limit";

    // A selection may be typed over when what remains leaves room.
    SerialNumberField(*dialog)->selectAll();
    // The limit applies to the resulting length: 6 characters less 6 selected plus 1 typed leaves
    // 1.
    QTest::keyClicks(SerialNumberField(*dialog), "Z");
    EXPECT_EQ(SerialNumberField(*dialog)->text(), QStringLiteral("Z"));
}

TEST_F(TagEditorTest, PastingKeepsWhatFits)
{
    open();
    SerialNumberField(*dialog)->clear();
    ProductNameField(*dialog)->clear();
    // Nine characters, longer than any of the limits: the serial number keeps six, the product
    // name four in upper case, the version three.
    QGuiApplication::clipboard()->setText(QStringLiteral("xyz123456"));
    QTest::keySequence(SerialNumberField(*dialog), QKeySequence::Paste);
    EXPECT_EQ(SerialNumberField(*dialog)->text(), QStringLiteral("xyz123"));
    QTest::keySequence(ProductNameField(*dialog), QKeySequence::Paste);
    EXPECT_EQ(ProductNameField(*dialog)->text(), QStringLiteral("XYZ1"));

    // The paste of the field's own menu obeys the same rule.
    ProductVersionField(*dialog)->clear();
    QLineEdit* version = ProductVersionField(*dialog);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), version->mapToGlobal(QPoint(5, 5)));
    // sendEvent returns after the field has handled the event, so its menu is already open and can
    // be found as the active popup.
    QApplication::sendEvent(version, &menuEvent);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QAction* paste = nullptr;
    for (QAction* a : menu->actions()) {
        // Matches the beginning only, because Qt may append the shortcut to the text of this
        // entry.
        if (a->text().startsWith(QStringLiteral("&Paste"))) paste = a;
    }
    ASSERT_NE(paste, nullptr);
    // Triggering the action directly does not close the menu, so it is closed by hand below.
    paste->trigger();
    menu->close();
    EXPECT_EQ(version->text(), QStringLiteral("xyz"));
}

TEST_F(TagEditorTest, AStoredVersionOfFourCharactersIsShownWholeAndRefusedUntilShortened)
{
    // Address 78 holds the version's second number. Together with the 1 at address 77 it gives
    // "1.12", four characters where OK accepts three.
    device.eeprom[78] = 12;  // version 1.12
    rig.form->pollFlags().idle = true;
    rig.form->readEncoder();
    ASSERT_EQ(rig.state.memory.productVersion, (std::array<std::uint8_t, 2>{1, 12}));
    open();
    QLineEdit* version = ProductVersionField(*dialog);
    EXPECT_EQ(version->text(), QStringLiteral("1.12"));

    OkButton(*dialog)->click();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->focusWidget(), version);
    QTest::keyClick(version, Qt::Key_3);
    EXPECT_EQ(version->text(), QStringLiteral("1.12")) << "no typing beyond the limit";
    // Selects the last character. Typing over it would leave 4 - 1 + 1 = 4 characters, still above
    // the limit of three, so the key is refused.
    version->setSelection(3, 1);
    QTest::keyClick(version, Qt::Key_3);
    EXPECT_EQ(version->text(), QStringLiteral("1.12")) << "typing over one of four still leaves four";
    // Drops the selection and puts the cursor at the end, so Backspace removes just the final 2.
    QTest::keyClick(version, Qt::Key_End);
    QTest::keyClick(version, Qt::Key_Backspace);
    EXPECT_EQ(version->text(), QStringLiteral("1.1"));
    EXPECT_TRUE(writes().empty());

    OkButton(*dialog)->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(rig.state.memory.productVersion, (std::array<std::uint8_t, 2>{1, 1}));
    EXPECT_EQ(device.eeprom[77], 1);
    EXPECT_EQ(device.eeprom[78], 1);
}

TEST_F(TagEditorTest, AnInvalidDateShowsTheBoxAndChangesNothingElse)
{
    // Covers free text, an empty field, a day the month lacks and a year beyond four digits. "%1
    // %2" are placeholders to QString::arg, so that row shows whether typed text reaches the
    // message untouched.
    for (const QString& text : {QStringLiteral("not a date"), QString(), QStringLiteral("31 Feb 2026"),
                                QStringLiteral("17 Dec 10000"), QStringLiteral("%1 %2")}) {
        SCOPED_TRACE(text.toStdString());
        // Each row expects exactly one box, so those of the row before must go first.
        rig.host.warnings.clear();
        open();
        const TagFields before = Fields(rig.state.memory);
        // The other three fields pass their checks, which leaves the date as the sole reason to
        // refuse.
        fill("ABCD", "2.3", "B12345", text);
        OkButton(*dialog)->setFocus();
        OkButton(*dialog)->click();
        EXPECT_THAT(rig.host.warnings, ElementsAre(W{"'" + text.toStdString() + "' is not a valid date",
                                                     "VK47_Configurator", W::Icon::Error}));
        EXPECT_TRUE(dialog->isVisible());
        // Unlike a refused name, version or serial number, a bad date does not move the focus to
        // its field.
        EXPECT_EQ(dialog->focusWidget(), OkButton(*dialog)) << "focus unchanged";
        EXPECT_EQ(ManufactureDateField(*dialog)->text(), text);
        EXPECT_EQ(Fields(rig.state.memory), before);
        EXPECT_TRUE(writes().empty());
        CancelButton(*dialog)->click();
    }
}

TEST_F(TagEditorTest, OkWithTheDateUnchangedKeepsTheManufactureDateAndWritesTheTag)
{
    open();
    ProductNameField(*dialog)->setText(QStringLiteral("VK48"));
    ProductVersionField(*dialog)->setText(QStringLiteral("2.3"));
    SerialNumberField(*dialog)->setText(QStringLiteral("B12345"));
    OkButton(*dialog)->click();

    EXPECT_THAT(rig.host.warnings, IsEmpty());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    const MemoryImage& m = rig.state.memory;
    // Four bytes, highest first: 0xB5 * 256 + 0x25 = 181 * 256 + 37 = 46373.
    const auto today = DayNumberBytes(Day(2026, 12, 17));  // day 46373: 00 00 B5 25
    EXPECT_EQ(m.tagFormat, 2);
    EXPECT_EQ(m.productName, (std::array<std::uint8_t, 4>{'V', 'K', '4', '8'}));
    EXPECT_EQ(m.productVersion, (std::array<std::uint8_t, 2>{2, 3}));
    EXPECT_EQ(m.serialNumber, (std::array<std::uint8_t, 6>{'B', '1', '2', '3', '4', '5'}));
    // The field still showed the encoder's date, so it is stored again: 0xB2 * 256 + 0x9E = 178 *
    // 256 + 158 = 45726. Today goes into lastChanged alone.
    EXPECT_EQ(m.manufactureDate, DayNumberBytes(Day(2025, 3, 10))) << "day 45726: 00 00 B2 9E";
    EXPECT_EQ(m.lastChanged, today);
    const Bytes stored = storedTag();
    // Index 21 is address 93, as storedTag() starts at 72.
    EXPECT_EQ(m.checksum, stored[21]) << "the image holds what the encoder holds";
    EXPECT_EQ(Bytes(stored.begin(), stored.end() - 1),
              (Bytes{2, 'V', 'K', '4', '8', 2, 3, 'B', '1', '2', '3', '4', '5', 0, 0, 0xB2, 0x9E, 0, 0, 0xB5, 0x25}));
    int sum = 0;
    // The 21 bytes before the checksum add up to 1151. The checksum must then be 129, since 1151 +
    // 129 = 1280 = 5 * 256.
    for (auto b : stored) sum += b;
    EXPECT_EQ(sum % 256, 0) << "the checksum at address 93 seals the tag";
    const auto original = sim::DeviceModel::defaultImage();
    // Together with the next check this covers every address outside 72 to 93, so a write that
    // spilled over into neighbouring bytes would show.
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + 72, device.eeprom.begin())) << "below the tag";
    EXPECT_TRUE(std::equal(original.begin() + 94, original.end(), device.eeprom.begin() + 94)) << "above the tag";
    EXPECT_EQ(writes().size(), 3u);
}

TEST_F(TagEditorTest, ATypedDateBecomesTheManufactureDate)
{
    open();
    ManufactureDateField(*dialog)->setText(Shown(Day(2025, 3, 10)));
    OkButton(*dialog)->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(rig.state.memory.manufactureDate, DayNumberBytes(Day(2025, 3, 10)));
    EXPECT_EQ(rig.state.memory.lastChanged, DayNumberBytes(Day(2026, 12, 17)));
    // The manufacture date starts after format, name, version and serial number: 72 + 1 + 4 + 2 +
    // 6 = 85.
    EXPECT_EQ(DayNumberFromBytes({device.eeprom[85], device.eeprom[86], device.eeprom[87], device.eeprom[88]}),
              Day(2025, 3, 10));
}

// Whatever the write reports, the dialog closes and the window shows what
// the encoder holds: the tag as read before when nothing was written, the
// encoder read again when it may have changed.
TEST_F(TagEditorTest, TheDialogClosesAndTheWindowShowsWhatTheEncoderHolds)
{
    // Pairs a fault of the device or port with the exact boxes it must raise and whether a full
    // read follows.
    struct Case {
        const char* why;
        std::function<void()> fault;
        std::vector<W> warnings;
        bool reread;  // the encoder is read again after the box
    } cases[] = {
        {"first page refused", [&] { device.refusePageAt = 72; }, {{"Writing to EEPROM was unsuccesfull", "ERROR"}},
         false},
        // The first page is in the encoder: the record is half new.
        {"second page refused",
         [&] { device.refusePageAt = 80; },
         {{std::string("Writing to EEPROM was unsuccesfull\n") + kMsgTagPartlyWritten, "ERROR"}},
         true},
        {"the first page's acknowledgement lost",
         [&] { device.lostAcks = 1; },
         {{std::string("COM port is not responding\n") + kMsgTagPartlyWritten, "ERROR"}},
         true},
        {"read-back differs",
         [&] {
             // The bytes reach the EEPROM, but the checksum at address 93 comes back falsified, so
             // this row fails at verification and not at writing.
             device.corruptNextRead = {{93, 0xFF}};
         },
         {{"Written data is corrupted", "EEPROM verification error"}},
         true},
        {"no port held",
         [&] {
             // Closes the port and clears its name too, so no port is left to write to. The next
             // round would open it again.
             ClosePort(rig.ctx);
             rig.state.port.portName.clear();
         },
         {{"COM port not valid", "ERROR"}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh device clears leftover faults and restores the default tag, so the rows do not
        // depend on one another.
        device = sim::DeviceModel{};
        device.eeprom = sim::DeviceModel::defaultImage();
        if (!rig.state.port.held()) OpenPort(rig.ctx, "COM1");
        rig.form->pollFlags().idle = true;
        rig.form->readEncoder();  // the window shows the encoder
        ASSERT_EQ(SerialNumberValue(*rig.form)->text(), QStringLiteral("A00042"));
        const TagFields shown = Fields(rig.state.memory);
        rig.host.warnings.clear();
        // Set after readEncoder(), so that read runs undisturbed and the fault meets the write
        // started by OK.
        c.fault();
        open();
        fill("VK47", "4.5", "C00001", Shown(Day(2024, 1, 15)));
        const std::size_t framesBefore = rig.ports.port("COM1").log.writes.size();
        OkButton(*dialog)->click();
        EXPECT_EQ(rig.host.warnings, c.warnings);
        EXPECT_FALSE(dialog->isVisible());
        const auto& frames = rig.ports.port("COM1").log.writes;
        // The block at 96 lies beyond the tag's last address 93, so a read of it marks a full read
        // of the encoder and not work on the tag alone.
        const bool reread = std::any_of(frames.begin() + static_cast<std::ptrdiff_t>(framesBefore), frames.end(),
                                        [](const Bytes& f) { return f == ReadFrame(96, 32); });
        EXPECT_EQ(reread, c.reread);
        // What the encoder holds, as the window now has it.
        MemoryImage encoder;
        // Decodes the EEPROM directly, without the line, as an independent account of what the
        // window should show.
        DecodeTag(encoder, device.eeprom);
        if (c.reread) {
            EXPECT_EQ(Fields(rig.state.memory).image, Fields(encoder).image);
        } else {
            EXPECT_EQ(Fields(rig.state.memory), shown) << "nothing written: the tag as read before";
        }
        const std::string serial = SerialNumberText(rig.state.memory);
        EXPECT_EQ(SerialNumberValue(*rig.form)->text().toStdString(), serial);
        // With the second page refused, address 79 already holds the typed 'C' while 80 to 84
        // still hold "00042". The window must then show "C00042", neither the old A00042 nor the
        // typed C00001.
        EXPECT_EQ(serial, SerialNumberText(encoder)) << "the encoder's serial, typed or not";
        rig.host.warnings.clear();
        // The editor offers the encoder's own values again.
        open();
        EXPECT_EQ(SerialNumberField(*dialog)->text().toStdString(), serial);
        CancelButton(*dialog)->click();
    }
}

TEST_F(TagEditorTest, CancelAndTheCloseBoxChangeNothing)
{
    // Two ways out: the button, and close(), which is the route a window's close box takes.
    const std::function<void()> closers[] = {
        [&] { CancelButton(*dialog)->click(); },
        [&] { dialog->close(); },
    };
    const TagFields before = Fields(rig.state.memory);
    for (const auto& closeIt : closers) {
        open();
        fill("ABCD", "9.9", "ZZZZZZ", Shown(Day(2024, 1, 15)));
        closeIt();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        EXPECT_EQ(Fields(rig.state.memory), before);
    }
    EXPECT_TRUE(writes().empty());
    EXPECT_THAT(rig.host.warnings, IsEmpty());
}

TEST_F(TagEditorTest, EnterInAFieldDoesNothingAndEscapeCancels)
{
    open();
    fill("ABCD", "2.3", "B12345", Shown(Day(2026, 12, 17)));
    // Taken after fill(), which changes widgets only, so the snapshot still holds the encoder's
    // tag.
    const TagFields before = Fields(rig.state.memory);
    for (QLineEdit* e : {ProductNameField(*dialog), ProductVersionField(*dialog), SerialNumberField(*dialog), ManufactureDateField(*dialog)}) {
        e->setFocus();
        // Qt has separate codes for the main Return key and the keypad's Enter, so both are tried.
        QTest::keyClick(e, Qt::Key_Return);
        QTest::keyClick(e, Qt::Key_Enter);
    }
    EXPECT_TRUE(dialog->isVisible()) << "Enter does not press OK";
    EXPECT_EQ(SerialNumberField(*dialog)->text(), QStringLiteral("B12345"));

    // Sent to a field, as a user would press it: the line edit leaves Escape unhandled and it
    // passes up to the dialog, which rejects.
    QTest::keyClick(SerialNumberField(*dialog), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible()) << "Escape closes it as CANCEL does";
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(Fields(rig.state.memory), before);
    EXPECT_TRUE(writes().empty());
}

// Opening from the main window: the dialog runs modally; the window's keys
// work again once it is closed.
class TagEditorOpeningTest : public TagEditorTest {
protected:
    // Counts reads of 32 bytes, the fourth byte of the frame being the length. Short ones such as
    // ReadFrame(73, 4) are left out. One pass over the 128 bytes takes four, so a READ that reads
    // twice adds eight.
    int reads()
    {
        int n = 0;
        for (const auto& f : rig.ports.port("COM1").log.writes) n += (f[1] == kReadCommand && f[3] == 32);
        return n;
    }
    // P and R after the dialog closed: each runs its command.
    void expectProgAndReadStillWork()
    {
        ASSERT_FALSE(dialog->isVisible());
        // The offscreen platform has no window manager to hand the activation
        // back to the main window when the dialog closes; do what it does.
        rig.showActive();
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        // The focus must be back in the main window, or the keys below would not reach its
        // shortcuts.
        EXPECT_EQ(focus->window(), rig.form.get());
        rig.form->pollFlags().idle = true;
        const int readsBefore = reads();
        QTest::keyClick(focus, Qt::Key_R);
        EXPECT_EQ(reads(), readsBefore + 8) << "READ ran: two reads that agree";
        const std::size_t writesBefore = writes().size();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_P);
        // The whole EEPROM in pages of 8 bytes: 128 / 8 = 16 write frames.
        EXPECT_EQ(writes().size(), writesBefore + 16) << "PROG ran";
        EXPECT_THAT(rig.host.warnings, IsEmpty());
    }
};

TEST_F(TagEditorOpeningTest, CtrlTOpensTheDialogModally)
{
    rig.showActive();
    ASSERT_TRUE(PollTimer(*rig.form)->isActive());
    bool opened = false;
    bool timerRan = false;
    const std::size_t framesBefore = rig.ports.port("COM1").log.writes.size();
    // Armed before the key press, because the press does not return until the modal dialog has
    // closed. The watcher does the checks from inside that loop and ends it with CANCEL.
    auto inside = WhenModal([&](QWidget* w) {
        opened = w == dialog;
        if (!opened) return;
        timerRan = PollTimer(*rig.form)->isActive();
        EXPECT_EQ(ProductNameField(*dialog)->text(), QStringLiteral("VK47"));
        EXPECT_EQ(ManufactureDateField(*dialog)->text(), Shown(Day(2025, 3, 10)));
        // The window's shortcut letters are plain text in the dialog.
        SerialNumberField(*dialog)->clear();
        QTest::keyClicks(SerialNumberField(*dialog), "PRPR");
        EXPECT_EQ(SerialNumberField(*dialog)->text(), QStringLiteral("PRPR"));
        CancelButton(*dialog)->click();
    });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(timerRan) << "the poll timer keeps running while the dialog is open";
    EXPECT_TRUE(PollTimer(*rig.form)->isActive());
    const auto& frames = rig.ports.port("COM1").log.writes;
    // Compares all frames since framesBefore, so one from a poll, P or R would show as an extra
    // element. Addresses 73 to 76 hold the product name.
    EXPECT_THAT(std::vector<Bytes>(frames.begin() + static_cast<std::ptrdiff_t>(framesBefore), frames.end()),
                ElementsAre(ReadFrame(73, 4), ReadFrame(120, 8)))
        << "the dialog read which encoder it is for; neither P nor R ran";
    expectProgAndReadStillWork();

    // T alone is no shortcut.
    opened = false;
    // Rejects the dialog if it does open, so a failure is reported and the test does not hang in a
    // modal loop.
    auto notExpected = WhenModal([&](QWidget* w) {
        opened = w != nullptr;
        if (w != nullptr) dialog->reject();
    });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_T);
    // Lets pending events run, so a dialog opened with a delay would be noticed before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(opened);
}

TEST_F(TagEditorOpeningTest, TheIdentificationPanelsMenuOpensTheDialog)
{
    rig.showActive();
    bool menuShown = false;
    bool opened = false;
    // Declared outside the menu's handler so that the watcher for the dialog outlives it, should
    // the dialog open after the handler has returned.
    std::unique_ptr<QTimer> inDialog;
    auto inMenu = WhenModal([&](QWidget*) {
        // A menu is a popup and not a modal widget, so it is looked up here and the handler's
        // argument is ignored.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        menuShown = true;
        // The tag editor first; below a separator, field service and paper;
        // below another, profiles; below the last, the settings.
        QStringList texts;
        for (const QAction* a : menu->actions()) texts << a->text();
        // Separators have an empty text, so the empty strings check where the groups divide.
        EXPECT_EQ(texts, (QStringList{QStringLiteral("Edit identification tag..."), QString(),
                                      QString::fromLatin1(kActionCompare), QString::fromLatin1(kActionClone),
                                      QString::fromLatin1(kActionCertificate), QString(),
                                      QStringLiteral("Save settings as profile..."), QStringLiteral("Load profile..."),
                                      QStringLiteral("Open station with profile..."), QString(),
                                      QString::fromLatin1(kSettingsAction)}));
        // Armed before the keys below, since Return opens the dialog and something has to close it
        // again.
        inDialog = WhenModal([&](QWidget* w) {
            opened = w == dialog;
            if (opened) CancelButton(*dialog)->click();
        });
        // Nothing is highlighted when the menu opens, so one Down lands on the first entry, the
        // tag editor, and Return runs it.
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    // Raises the signal directly in place of a right click. Both watchers have done their work by
    // the time it returns, so the flags can be checked at once.
    emit IdentificationPanel(*rig.form)->customContextMenuRequested(QPoint(20, 20));
    EXPECT_TRUE(menuShown);
    EXPECT_TRUE(opened);
    expectProgAndReadStillWork();
}

}  // namespace
