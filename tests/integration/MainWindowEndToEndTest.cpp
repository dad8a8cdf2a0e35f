// The real main window with its real timer, on the real serial line to the
// device model behind a pseudo-terminal: the window follows what happens to
// the programming device and the encoder.

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "PtyFixture.h"
#include "QtSupport.h"
#include "app/Main_VK47_Config.h"
#include "dialogs/COM_List.h"
#include "platform/QtPortSystem.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::IsEmpty;

namespace {

class MainWindowEndToEndTest : public PtyFixture {};

TEST_F(MainWindowEndToEndTest, TheWindowFollowsTheDeviceAndTheEncoder)
{
    TForm1 form(state, host, ports);
    TForm2 form2(ctx, &form);
    form.Form2 = &form2;
    form.show();
    ASSERT_EQ(state.port.portName, server.portPath());
    EXPECT_TRUE(form.BtnProg->isEnabled());

    ASSERT_TRUE(QTest::qWaitFor([&] { return form.LblPn->text() == QStringLiteral("VK47"); }, 5000));
    EXPECT_EQ(form.LblSn->text(), QStringLiteral("A00042"));
    EXPECT_EQ(form.CmbBoxRes->currentIndex(), 3);
    EXPECT_EQ(form.StBar1Panel->text(), QStringLiteral("Programming device on ") + QString::fromStdString(server.portPath()));
    Screenshot(form, "main-window.png");

    with([](sim::DeviceModel& m) { m.encoderAttached = false; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.LblPn->text() == QStringLiteral("....."); }, 5000));
    EXPECT_EQ(form.LblMf->text(), QStringLiteral("......"));

    with([](sim::DeviceModel& m) {
        m.encoderAttached = true;
        m.eeprom[84] = '7';  // another encoder
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.LblSn->text() == QStringLiteral("A00047"); }, 5000));

    // The adapter goes quiet, as if unplugged: the tool lets the port go.
    with([](sim::DeviceModel& m) { m.silent = true; });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return form.StBar1Panel->text() == QStringLiteral("No programming device connected"); }, 5000));
    EXPECT_FALSE(form.BtnProg->isEnabled());
    EXPECT_EQ(form.LblSn->text(), QStringLiteral("A00047")) << "labels keep the last encoder";

    with([](sim::DeviceModel& m) { m.silent = false; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.BtnProg->isEnabled(); }, 10000));
    EXPECT_THAT(host.warnings, IsEmpty());
}

TEST_F(MainWindowEndToEndTest, ProgWritesTheChosenSettingsIntoTheEncoder)
{
    TForm1 form(state, host, ports);
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.LblPn->text() == QStringLiteral("VK47"); }, 5000));
    form.CmbBoxRes->setCurrentIndex(20);
    emit form.CmbBoxRes->activated(20);  // "03B (8)", code 13
    form.CmbBoxDir->setCurrentIndex(1);
    emit form.CmbBoxDir->activated(1);
    form.BtnProgClick();
    EXPECT_THAT(host.warnings, IsEmpty());
    EXPECT_TRUE(form.BtnProg->isEnabled());
    with([](sim::DeviceModel& m) {
        EXPECT_EQ(m.eeprom[0], 0xA0 | 13);
        EXPECT_EQ(m.eeprom[2], 0x41 | 0x20);
        EXPECT_EQ(m.eeprom[16], sim::DeviceModel::defaultImage()[16]);
    });
    EXPECT_EQ(form.CmbBoxRes->currentIndex(), 20);
    EXPECT_EQ(form.CmbBoxDir->currentIndex(), 1);
}

}  // namespace
