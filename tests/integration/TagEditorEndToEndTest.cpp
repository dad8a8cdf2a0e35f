// The tag editor opened from the real main window, writing through the real
// serial line to the device model behind a pseudo-terminal.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "PtyFixture.h"
#include "QtSupport.h"
#include "QtUi.h"
#include "device/TagRecord.h"
#include "platform/QtDates.h"
#include "platform/QtPortSystem.h"
#include "ui/TagEditorDialog.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::IsEmpty;

namespace {

// Follows one tag from the dialog to the encoder's memory and back into the main window. The
// window scans and polls until it shows the encoder's tag, then the dialog is filled in from a
// callback while editTag() runs it modally. The test compares the device model's memory byte by
// byte, and last the labels after the next poll and the result of a READ.
class TagEditorEndToEndTest : public PtyFixture {
protected:
    // Copies the memory inside the callback, so the checks work on a snapshot while the window's
    // polling goes on.
    std::array<std::uint8_t, 128> eeprom()
    {
        std::array<std::uint8_t, 128> copy{};
        with([&](sim::DeviceModel& m) { copy = m.eeprom; });
        return copy;
    }
};

TEST_F(TagEditorEndToEndTest, ATagEnteredInTheDialogStandsInTheEncoderAndInTheWindow)
{
    MainWindow form(state, host, ports);
    TagEditorDialog& form3 = *TagEditor(form);
    form.show();
    form.scanAtStart();
    ASSERT_EQ(state.port.portName, server.portPath());
    // Waits until a poll has brought in the tag, because the dialog is expected to open with this
    // serial number.
    ASSERT_TRUE(QTest::qWaitFor([&] { return SerialNumberValue(form)->text() == QStringLiteral("A00042"); }, 5000));

    const std::int32_t made = DayNumberFromDate({2025, 1, 15});
    bool opened = false;
    // Must be set up before editTag(), which does not return until the dialog is closed.
    auto inside = WhenModal([&](QWidget* w) {
        opened = w == &form3;
        if (w == nullptr) return;
        if (!opened) {
            // Another modal window is closed unfilled, so editTag() can return and the test fails
            // on opened instead of hanging.
            w->close();
            return;
        }
        EXPECT_EQ(SerialNumberField(form3)->text(), QStringLiteral("A00042"));
        ProductVersionField(form3)->setText(QStringLiteral("2.5"));
        SerialNumberField(form3)->setText(QStringLiteral("E2E001"));
        ManufactureDateField(form3)->setText(FormatDayNumber(made));
        OkButton(form3)->click();
    });
    form.editTag();
    ASSERT_TRUE(opened);
    EXPECT_EQ(form3.result(), QDialog::Accepted);
    EXPECT_THAT(host.warnings, IsEmpty());
    const std::int32_t today = DayNumberFromDate(host.today());

    const auto memory = eeprom();
    const auto madeBytes = DayNumberBytes(made);
    const auto todayBytes = DayNumberBytes(today);
    // Addresses 72 to 92: a leading 2, "VK47" at 73, the version 2.5 as two bytes at 77, the
    // serial number at 79, the manufacture date at 85 and today's date at 89.
    const Bytes expected{2,
                         'V',
                         'K',
                         '4',
                         '7',
                         2,
                         5,
                         'E',
                         '2',
                         'E',
                         '0',
                         '0',
                         '1',
                         madeBytes[0],
                         madeBytes[1],
                         madeBytes[2],
                         madeBytes[3],
                         todayBytes[0],
                         todayBytes[1],
                         todayBytes[2],
                         todayBytes[3]};
    EXPECT_EQ(Bytes(memory.begin() + 72, memory.begin() + 93), expected);
    int sum = 0;
    // The checksum at 93 brings the sum of all 22 bytes to a multiple of 256. If 72 to 92 added up
    // to 1000, it would be 24, making 1024.
    for (std::size_t a = 72; a <= 93; ++a) sum += memory[a];
    EXPECT_EQ(sum % 256, 0) << "checksum at address 93: " << int(memory[93]);
    const auto original = sim::DeviceModel::defaultImage();
    // With the check below, this shows that only 72 to 93 may have changed.
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + 72, memory.begin()));
    EXPECT_TRUE(std::equal(original.begin() + 94, original.end(), memory.begin() + 94));

    // The next poll shows the new tag; a READ finds the same in the encoder.
    ASSERT_TRUE(QTest::qWaitFor([&] { return SerialNumberValue(form)->text() == QStringLiteral("E2E001"); }, 5000));
    EXPECT_EQ(ProductVersionValue(form)->text(), QStringLiteral("2.5"));
    EXPECT_EQ(ManufactureDateValue(form)->text(), FormatDayNumber(made));
    EXPECT_EQ(LastChangedValue(form)->text(), FormatDayNumber(today));
    // Cleared so that the serial number found below must come from this READ and not from an
    // earlier poll.
    state.memory.serialNumber.fill(0);
    form.readEncoder();
    EXPECT_EQ(SerialNumberText(state.memory), "E2E001");
    EXPECT_EQ(DayNumberFromBytes(state.memory.manufactureDate), made);
    EXPECT_THAT(host.warnings, IsEmpty());
}

}  // namespace
