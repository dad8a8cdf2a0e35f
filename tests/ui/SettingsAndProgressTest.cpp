// What the window remembers between runs (in a settings place of the test's
// own), the Settings dialog, the command line over the settings, and the
// steps of a write in the status bar.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "QtUi.h"
#include "RigFixture.h"
#include "device/SerialLink.h"
#include "ui/SettingsDialog.h"
#include "ui/WindowSettings.h"
#include "ui/WriteProgress.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Every QSettings of the test goes to a folder of its own; on Windows the
// settings are the registry's, which the test empties before and after.
class SettingsPlace : public ::testing::Test {
protected:
    QTemporaryDir dir;
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        clear();
    }
    void TearDown() override { clear(); }
    static void clear()
    {
        for (const char* application : {kSettingsApplication, kSettingsDemoApplication}) {
            QSettings(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(kSettingsOrganization),
                      QString::fromLatin1(application))
                .clear();
        }
    }
    std::string path(const char* name) const { return dir.filePath(QString::fromLatin1(name)).toStdString(); }
};

TEST_F(SettingsPlace, WhatIsSavedIsReadAtTheNextStartAndTheDemoKeepsItsOwn)
{
    const StoredSettings saved{"line3.sqlite", "line3-a", "Ana", false};
    {
        WindowSettings settings(false);
        EXPECT_EQ(settings.load(), StoredSettings{}) << "nothing stored: no records, recording on";
        EXPECT_FALSE(settings.position().has_value());
        settings.save(saved);
        settings.savePosition(QPoint(140, 90));
        settings.sync();
        // Where the platform keeps a user's settings, read back by others.
#ifdef Q_OS_WIN
        EXPECT_EQ(settings.place(), QStringLiteral("\\HKEY_CURRENT_USER\\Software\\vk47-config\\vk47-config"));
        const QSettings kept(QStringLiteral("HKEY_CURRENT_USER\\Software\\vk47-config\\vk47-config"),
                             QSettings::NativeFormat);
#else
        EXPECT_TRUE(settings.place().startsWith(dir.path())) << settings.place().toStdString();
        const QSettings kept(settings.place(), QSettings::IniFormat);
#endif
        EXPECT_EQ(kept.value(QStringLiteral("records/store")).toString(), QStringLiteral("line3.sqlite"));
        EXPECT_EQ(kept.value(QStringLiteral("records/operator")).toString(), QStringLiteral("Ana"));
    }
    WindowSettings next(false);
    EXPECT_EQ(next.load(), saved);
    EXPECT_EQ(next.position(), QPoint(140, 90));
    WindowSettings demo(true);
    EXPECT_EQ(demo.load(), StoredSettings{}) << "the demo's settings are its own";
    EXPECT_NE(demo.place(), next.place());
}

// The offscreen platform has one screen at 0,0: a place off it is not taken.
TEST(WindowPlace, APositionOffEveryScreenIsNotTaken)
{
    EXPECT_TRUE(OnAVisibleScreen(QRect(10, 10, 392, 318)));
    EXPECT_FALSE(OnAVisibleScreen(QRect(-2000, 10, 392, 318))) << "a screen unplugged since";
    EXPECT_FALSE(OnAVisibleScreen(QRect(10, 100000, 392, 318)));
}

class WindowSettingsTest : public SettingsPlace {
protected:
    DeviceRig<UiRig> bench;
    void SetUp() override
    {
        SettingsPlace::SetUp();
        bench.attach("COM1");
        bench.rig.make();
    }
    MainWindow& window() { return *bench.rig.form; }
    // Ctrl+, from the keyboard, and in the dialog f before OK.
    void settingsByKeyboard(const std::function<void(SettingsDialog&)>& f, bool expectClosed = true)
    {
        bench.rig.showActive();
        bool shown = false;
        auto inside = WhenModal([&](QWidget* w) {
            auto* dialog = qobject_cast<SettingsDialog*>(w);
            shown = dialog != nullptr;
            if (dialog == nullptr) {
                if (w != nullptr) w->close();
                ADD_FAILURE() << "another modal window: " << (w ? w->objectName().toStdString() : "none");
                return;
            }
            f(*dialog);
            Child<QPushButton>(*dialog, "okButton")->click();
            if (!expectClosed) {
                EXPECT_TRUE(dialog->isVisible()) << "the dialog stays open";
                dialog->reject();
            }
        });
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Comma, Qt::ControlModifier);
        EXPECT_TRUE(shown) << "Ctrl+, opens the settings";
    }
};

TEST_F(WindowSettingsTest, TheDialogKeepsWhatItSetsAndTheWindowTakesItAtOnce)
{
    WindowSettings settings(false);
    window().setSettings(&settings);
    const std::string store = path("bench.sqlite");
    settingsByKeyboard([&](SettingsDialog& d) {
        Child<QLineEdit>(d, "storeField")->setText(QString::fromStdString(store));
        Child<QLineEdit>(d, "stationField")->setText(QStringLiteral("bench-2"));
        Child<QLineEdit>(d, "operatorField")->setText(QStringLiteral("Ana"));
    });
    EXPECT_EQ(window().recordStore(), store);
    EXPECT_EQ(window().station(), "bench-2");
    EXPECT_EQ(window().operatorName(), "Ana");
    EXPECT_TRUE(window().recording());
    EXPECT_EQ(WindowSettings(false).load(), (StoredSettings{store, "bench-2", "Ana", true})) << "kept for the next start";

    // Recording turned off from the status bar is kept too.
    window().setRecording(false);
    EXPECT_FALSE(WindowSettings(false).load().recordWrites);
}

// --log, VK47_LOG and --station win over the settings for the run they start;
// the settings apply from the next start.
TEST_F(WindowSettingsTest, TheCommandLineWinsOverTheSettingsForItsRun)
{
    WindowSettings settings(false);
    const StoredSettings stored{path("stored.sqlite"), "stored-station", "Ana", false};
    settings.save(stored);
    const std::string option = path("option.csv");
    window().setSettings(&settings, {option, "line-7", {}});
    window().applySettings(settings.load());
    EXPECT_EQ(window().recordStore(), option);
    EXPECT_EQ(window().station(), "line-7");
    EXPECT_TRUE(window().recording()) << "a store named on the command line is recorded into";
    EXPECT_EQ(window().operatorName(), "Ana");

    QString note;
    settingsByKeyboard([&](SettingsDialog& d) {
        note = Child<QLabel>(d, "settingsOverrides")->text();
        EXPECT_EQ(Child<QLineEdit>(d, "storeField")->text().toStdString(), stored.store) << "the stored values";
        Child<QLineEdit>(d, "operatorField")->setText(QStringLiteral("Ben"));
    });
    EXPECT_THAT(note.toStdString(), HasSubstr(option));
    EXPECT_EQ(window().recordStore(), option) << "still the command line's for this run";
    EXPECT_EQ(window().operatorName(), "Ben");
    EXPECT_EQ(WindowSettings(false).load().operatorName, "Ben");

    // Without an option, the stored values are the run's.
    DeviceRig<UiRig> plain;
    plain.attach("COM1");
    MainWindow& other = plain.rig.make();
    other.setSettings(&settings);
    other.applySettings(settings.load());
    EXPECT_EQ(other.recordStore(), stored.store);
    EXPECT_FALSE(other.recording()) << "recording was turned off in the settings";
}

// A password in a PostgreSQL URL would be kept in the clear: refused in the
// dialog, which stays open, and nothing is kept.
TEST_F(WindowSettingsTest, AStoreThatCannotBeNamedSoIsRefusedInTheDialog)
{
    WindowSettings settings(false);
    window().setSettings(&settings);
    QString problem;
    settingsByKeyboard(
        [&](SettingsDialog& d) {
            Child<QLineEdit>(d, "storeField")->setText(QStringLiteral("postgresql://station:secret@db.line/records"));
            Child<QPushButton>(d, "okButton")->click();
            problem = Child<QLabel>(d, "settingsProblem")->text();
        },
        false);
    EXPECT_THAT(problem.toStdString(), HasSubstr("password"));
    EXPECT_THAT(problem.toStdString(), ::testing::Not(HasSubstr("secret")));
    EXPECT_EQ(WindowSettings(false).load(), StoredSettings{});
    EXPECT_TRUE(window().recordStore().empty());
}

// The steps of a write in the status bar, in order, each on the screen while
// its frames go out, and said to a screen reader.
TEST(WriteProgressTest, ProgAndTheTagWriteShowTheirStepsAsTheyGo)
{
    DeviceRig<UiRig> bench;
    bench.attach("COM1");
    MainWindow& f = bench.rig.make();
    bench.rig.form->pollFlags().idle = true;
    f.readEncoder();
    auto* progress = StatusBarOf(f)->findChild<WriteProgress*>();
    ASSERT_NE(progress, nullptr);
    auto* step = Child<QLabel>(f, "writeStep");
    auto* bar = Child<QProgressBar>(f, "writeProgress");
    std::vector<std::string> seen;
    QObject::connect(progress, &WriteProgress::stepShown, [&](const QString& text) {
        seen.push_back(text.toStdString());
        EXPECT_EQ(step->accessibleName(), text) << "a screen reader hears the step";
    });
    // What the status bar says as each page frame goes out.
    std::vector<std::string> atPages;
    bench.device.frameHook = [&](const Bytes& frame, std::vector<sim::Emission>&) {
        if (frame[1] == kWriteCommand) atPages.push_back(step->isHidden() ? "" : step->text().toStdString());
        return false;
    };
    const auto expected = [](std::size_t pages) {
        std::vector<std::string> steps{"Reading..."};
        std::vector<std::string> writing;
        for (std::size_t p = 1; p <= pages; ++p) {
            writing.push_back("Writing page " + std::to_string(p) + " of " + std::to_string(pages));
        }
        steps.insert(steps.end(), writing.begin(), writing.end());
        steps.push_back("Verifying...");
        return std::pair(steps, writing);
    };

    f.program();
    EXPECT_THAT(seen, ElementsAreArray(expected(16).first));
    EXPECT_THAT(atPages, ElementsAreArray(expected(16).second));
    EXPECT_TRUE(step->isHidden()) << "the usual status once the write has ended";
    EXPECT_TRUE(bar->isHidden());
    EXPECT_FALSE(ConnectionStatus(f)->isHidden());

    seen.clear();
    atPages.clear();
    TagEditorDialog& editor = *TagEditor(f);
    editor.show();
    SerialNumberField(editor)->setText(QStringLiteral("P00001"));
    editor.writeTag();
    EXPECT_THAT(bench.rig.host.warnings, IsEmpty());
    EXPECT_THAT(seen, ElementsAreArray(expected(3).first));
    EXPECT_THAT(atPages, ElementsAreArray(expected(3).second));
    EXPECT_TRUE(step->isHidden());
}

}  // namespace
