// The main window while it works: the wait cursor, and a request to close
// the program (a signal, a logout) that waits for the device work to end.

#include <csignal>
#include <functional>

#include <QCursor>
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "QtUi.h"
#include "RigFixture.h"
#include "device/SerialLink.h"
#include "ui/SignalClose.h"
#include "ui/TagEditorDialog.h"
#include "ui/WidgetHost.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

constexpr int kNoCursor = -1;

class WindowAtWorkTest : public RigFixture<UiRig> {
protected:
    std::vector<int> cursorAtFrames;  // the override cursor as each frame went out
    std::function<void(const Bytes&)> onFrame;

    void SetUp() override
    {
        RigFixture::SetUp();
        device.frameHook = [this](const Bytes& frame, std::vector<sim::Emission>&) {
            const QCursor* c = QGuiApplication::overrideCursor();
            cursorAtFrames.push_back(c != nullptr ? c->shape() : kNoCursor);
            if (onFrame) onFrame(frame);
            return false;  // the model answers as always
        };
        attach("COM1");
    }
    int frames(std::uint8_t command)
    {
        int n = 0;
        for (const auto& f : rig.ports.port("COM1").log.writes) n += (f[1] == command);
        return n;
    }
    // The window's tag editor, filled with the tag as read, whose OK writes it.
    TagEditorDialog* tagEditor()
    {
        TagEditorDialog* d = &rig.tagEditor();
        d->fill();
        return d;
    }
};

TEST_F(WindowAtWorkTest, TheWaitCursorShowsWhileACommandTalksToTheDevice)
{
    MainWindow& f = rig.make();
    rig.form->pollFlags().idle = true;
    f.readEncoder();  // the tag as the encoder holds it, for the tag write
    bool dialogSawWaitCursor = true;
    const struct {
        const char* what;
        std::function<void()> run;
    } commands[] = {
        {"READ", [&] { f.readEncoder(); }},
        {"PROG", [&] { f.program(); }},
        {"tag write", [&] { tagEditor()->writeTag(); }},
        {"port button",
         [&] {
             auto pending = WhenModal([&](QWidget* dialog) {
                 dialogSawWaitCursor = QGuiApplication::overrideCursor() != nullptr;
                 if (dialog != nullptr) CancelButton(*dialog)->click();
             });
             f.choosePort();
         }},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.what);
        cursorAtFrames.clear();
        c.run();
        EXPECT_THAT(cursorAtFrames, Not(IsEmpty()));
        EXPECT_THAT(cursorAtFrames, Each(Qt::WaitCursor));
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the usual cursor afterwards";
    }
    EXPECT_FALSE(dialogSawWaitCursor) << "the port dialog waits for the operator, not the device";
    EXPECT_THAT(rig.host.warnings, IsEmpty());

    // The poll cycle works in the background: the operator is not kept waiting.
    cursorAtFrames.clear();
    f.pollDevice();
    EXPECT_THAT(cursorAtFrames, Not(IsEmpty()));
    EXPECT_THAT(cursorAtFrames, Each(kNoCursor));
}

TEST_F(WindowAtWorkTest, ACloseRequestedDuringATagWriteWaitsForTheWriteAndItsCheck)
{
    MainWindow& f = rig.make();
    rig.form->pollFlags().idle = true;
    f.readEncoder();
    std::vector<int> closedWith;
    std::size_t framesWhenClosed = 0;
    f.setCloseProgram([&](int code) {
        closedWith.push_back(code);
        framesWhenClosed = rig.ports.port("COM1").log.writes.size();
    });
    onFrame = [&](const Bytes& frame) {
        if (frame[1] == kWriteCommand && frame[2] == 72) f.requestClose(128 + SIGTERM);  // at the first page
    };
    const auto editor = tagEditor();
    const std::size_t before = rig.ports.port("COM1").log.writes.size();
    editor->writeTag();

    EXPECT_EQ(frames(kWriteCommand), 3) << "every page of the sequence";
    const Bytes last = rig.ports.port("COM1").log.writes.back();
    EXPECT_EQ(Bytes(last.begin(), last.begin() + 3), (Bytes{kFrameU, kReadCommand, 72})) << "and its read-back";
    // The check of the encoder's identity, three pages, the read-back.
    EXPECT_EQ(rig.ports.port("COM1").log.writes.size(), before + 6);
    EXPECT_THAT(closedWith, ElementsAre(128 + SIGTERM));
    EXPECT_EQ(framesWhenClosed, before + 6) << "closed only after the read-back";
    EXPECT_FALSE(PollTimer(f)->isActive()) << "no poll cycle after a close request";
    f.pollDevice();
    EXPECT_EQ(rig.ports.port("COM1").log.writes.size(), before + 6);
}

TEST_F(WindowAtWorkTest, ACloseRequestedWhileProgWaitsStartsNoWrite)
{
    MainWindow& f = rig.make();
    rig.form->pollFlags().idle = false;  // PROG waits for a poll cycle that never ends
    std::vector<int> closedWith;
    f.setCloseProgram([&](int code) { closedWith.push_back(code); });
    rig.host.postAt(rig.clock.nowUs() + 1000 * 1000, [&] {
        f.requestClose(128 + SIGINT);
        EXPECT_THAT(closedWith, IsEmpty()) << "not inside the command";
    });
    f.program();
    EXPECT_EQ(frames(kWriteCommand), 0);
    EXPECT_EQ(frames(kReadCommand), 0);
    EXPECT_THAT(closedWith, ElementsAre(128 + SIGINT));
    EXPECT_THAT(rig.host.warnings, IsEmpty());
}

TEST_F(WindowAtWorkTest, ACloseRequestedWhileIdleClosesAtOnce)
{
    MainWindow& f = rig.make();
    std::vector<int> closedWith;
    f.setCloseProgram([&](int code) { closedWith.push_back(code); });
    f.requestClose(128 + SIGTERM);
    EXPECT_THAT(closedWith, ElementsAre(128 + SIGTERM));
    f.requestClose(128 + SIGINT);
    EXPECT_THAT(closedWith, ElementsAre(128 + SIGTERM)) << "once";
}

// Between the slices of a wait the window repaints and runs what was posted
// to it, but no timer of the program fires: the poll timer would reach the
// device in the middle of an exchange.
TEST(WidgetHostTest, BetweenSlicesHoldsTheTimersBackAndRunsTheRest)
{
    WidgetHost host;
    QTimer timer;
    timer.setSingleShot(true);
    int timeouts = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++timeouts; });
    timer.start(0);
    bool posted = false;
    QMetaObject::invokeMethod(
        qApp, [&] { posted = true; }, Qt::QueuedConnection);
    QWidget window;
    window.show();
    int paints = 0;
    struct PaintCounter : QObject {
        int* n;
        explicit PaintCounter(int* c) : n(c) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint) ++*n;
            return false;
        }
    } counter(&paints);
    window.installEventFilter(&counter);
    window.update();

    host.betweenSlices();
    EXPECT_TRUE(posted);
    EXPECT_GT(paints, 0);
    EXPECT_EQ(timeouts, 0);
    EXPECT_TRUE(timer.isActive()) << "held back, not lost";

    EXPECT_TRUE(QTest::qWaitFor([&] { return timeouts == 1; }, 5000)) << "it fires once the wait is over";
}

#ifndef _WIN32
TEST(SignalCloseTest, EachSignalArrivesOnTheWindowsThread)
{
    SignalClose closer;
    std::vector<int> seen;
    QObject::connect(&closer, &SignalClose::requested, [&](int s) { seen.push_back(s); });
    for (const int s : {SIGTERM, SIGINT, SIGHUP}) {
        ASSERT_EQ(std::raise(s), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !seen.empty() && seen.back() == s; }, 5000)) << s;
    }
    EXPECT_THAT(seen, ElementsAre(SIGTERM, SIGINT, SIGHUP));
    EXPECT_EQ(closer.received(), SIGTERM) << "the first";
}
#endif

}  // namespace
