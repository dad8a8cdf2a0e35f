// Where a window goes beside another (the demo panel beside the main window,
// the guide beside the window that asked for it): beside it, whole on a
// screen, never over it while there is room.

#include <QList>
#include <QRect>

#include <gtest/gtest.h>

#include "ui/Placement.h"

using namespace vk47;

namespace {

TEST(PlacementTest, BesideTheWindowWholeOnAScreenNeverOverIt)
{
    const QRect left(0, 0, 1920, 1040);     // the primary screen, less its task bar
    const QRect right(1920, 0, 1280, 1024); // a second screen right of it
    const QSize panel(300, 400);
    const struct {
        const char* name;
        QRect window;
        QList<QRect> screens;
        QPoint expected;
    } cases[] = {
        {"room on the right", {100, 100, 600, 500}, {left}, {708, 100}},
        {"at the right edge: left of it", {1300, 100, 600, 500}, {left}, {992, 100}},
        {"wide, at the top: below it", {60, 0, 1800, 500}, {left}, {60, 508}},
        {"wide, at the bottom: above it", {60, 540, 1800, 500}, {left}, {60, 132}},
        {"low on the screen: raised to fit beside it", {100, 900, 600, 140}, {left}, {708, 640}},
        {"filling its screen: on the other screen", {0, 0, 1920, 1040}, {left, right}, {1920, 0}},
        {"on the second screen", {2000, 100, 600, 500}, {left, right}, {2608, 100}},
        {"filling the only screen: at its right edge", {0, 0, 1920, 1040}, {left}, {1620, 0}},
        {"half off the screen: a place on it", {-400, -50, 600, 500}, {left}, {208, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint at = PlaceBeside(c.window, panel, c.screens, 8);
        EXPECT_EQ(at, c.expected);
        const QRect placed(at, panel);
        bool onAScreen = false;
        for (const QRect& s : c.screens) onAScreen = onAScreen || s.contains(placed);
        EXPECT_TRUE(onAScreen);
    }
}

}  // namespace
