// The user guide inside the program: F1 in every window opens it at that
// window's section, its links lead to its headings, and every picture it
// names is compiled into the program.

#include <memory>
#include <set>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QImage>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QAbstractTextDocumentLayout>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DemoSupport.h"
#include "QtSupport.h"
#include "QtUi.h"
#include "RigFixture.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::IsEmpty;

namespace {

// Reads the guide's Markdown out of the compiled-in resources. The open is checked with EXPECT, so
// a missing guide doesn't stop the caller: it gets an empty string, and the link, picture or
// heading checks that follow fail as well.
QString Guide()
{
    // QFile knows a resource by a path that starts with ":/", while the help window's source is a
    // qrc URL. Dropping the three letters "qrc" turns the one into the other.
    QFile f(QString::fromLatin1(kGuideSource).mid(3));  // ":/help/user-guide.md"
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << "the guide is in the program's resources";
    return QString::fromUtf8(f.readAll());
}

// The first heading that the help window shows, from the top of its view.
QString HeadingInView(HelpWindow& help)
{
    // Block positions and the scroll bar's value are both in document pixels. With the bar at 300
    // and a viewport 400 high, the view covers 300 up to 700, and a heading whose top is at 320 is
    // in it.
    QTextBrowser* b = HelpBrowser(help);
    const int top = b->verticalScrollBar()->value();
    const int bottom = top + b->viewport()->height();
    QTextDocument* document = b->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // Level 0 is ordinary text; Markdown headings carry level 1 and up.
        if (block.blockFormat().headingLevel() == 0) continue;
        const QRectF place = document->documentLayout()->blockBoundingRect(block);
        // The layout gives fractional positions and the scroll bar whole ones, hence the pixel of
        // slack: a heading at 349.6 still counts when the bar stands at 350. Only its top must be
        // in view. Blocks come in document order, so the first match is the topmost.
        if (place.top() >= top - 1 && place.top() < bottom) return block.text();
    }
    // With no heading in view the result is empty, which equals no expected heading, so the
    // caller's comparison fails.
    return {};
}

// Every heading the help window shows, top to bottom.
QStringList HeadingsInView(HelpWindow& help)
{
    QTextBrowser* b = HelpBrowser(help);
    const int top = b->verticalScrollBar()->value();
    const int bottom = top + b->viewport()->height();
    QStringList seen;
    QTextDocument* document = b->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() == 0) continue;
        const QRectF place = document->documentLayout()->blockBoundingRect(block);
        // Stricter than HeadingInView: the whole heading must fit, so one cut off by the lower
        // edge is left out.
        if (place.top() >= top - 1 && place.bottom() <= bottom) seen << block.text();
    }
    return seen;
}

// The anchors of the guide's headings, from its Markdown.
std::set<QString> HeadingAnchors(const QString& guide)
{
    // A set, so two headings with the same anchor become one entry and count() gives 0 or 1, never
    // more.
    std::set<QString> anchors;
    // The multiline option makes ^ and $ match at every line; without it only the start and end of
    // the whole text would do. Headings of every level match: "## Demo mode" captures "Demo mode",
    // which becomes "demo-mode".
    static const QRegularExpression heading(QStringLiteral("^#+ +(.+)$"), QRegularExpression::MultilineOption);
    for (auto it = heading.globalMatch(guide); it.hasNext();) anchors.insert(HeadingAnchor(it.next().captured(1)));
    return anchors;
}

TEST(HelpTest, HeadingsAreAnchoredAsGitHubAnchorsThem)
{
    // Between them the cases cover lower-casing, spaces turned into hyphens, a hyphen of the
    // heading's own that stays ("vk47-sim"), digits that stay, and brackets and a colon that
    // vanish without leaving a hyphen.
    const struct {
        const char* heading;
        const char* anchor;
    } cases[] = {
        {"The port dialog", "the-port-dialog"},
        {"vk47ctl and the production loop", "vk47ctl-and-the-production-loop"},
        {"The simulator (vk47-sim)", "the-simulator-vk47-sim"},
        {"F1: the help window", "f1-the-help-window"},
        {"Faults and what to do", "faults-and-what-to-do"},
    };
    for (const auto& c : cases) EXPECT_EQ(HeadingAnchor(QString::fromLatin1(c.heading)), QString::fromLatin1(c.anchor));
}

TEST(HelpTest, EveryLinkOfTheGuideAndEveryWindowsSectionIsOneOfItsHeadings)
{
    const QString guide = Guide();
    const std::set<QString> anchors = HeadingAnchors(guide);
    // These are the sections the program opens by itself. Renaming such a heading in the guide
    // without changing its constant fails here. The constants hold the bare anchor, without "#".
    for (const char* section : {kSectionMainWindow, kSectionPortDialog, kSectionTagEditor, kSectionFaults, kSectionDemo}) {
        EXPECT_EQ(anchors.count(QString::fromLatin1(section)), 1u) << section;
    }
    // Matches only links within the page: "[x](#demo-mode)" gives "demo-mode". Links to other
    // pages have no "#" straight after the bracket and are left to the next test.
    static const QRegularExpression link(QStringLiteral("\\]\\(#([^)]+)\\)"));
    // The count guards the loop itself: if the pattern matched nothing, no check inside would run
    // and the test would pass without having looked at a link.
    int links = 0;
    for (auto it = link.globalMatch(guide); it.hasNext(); ++links) {
        const QString anchor = it.next().captured(1);
        EXPECT_EQ(anchors.count(anchor), 1u) << anchor.toStdString();
    }
    EXPECT_GT(links, 5) << "the contents link to the sections";
}

// The guide's pages link to each other: each such link names a page the
// program holds, and a heading of it.
TEST(HelpTest, EveryLinkBetweenTheGuidesPagesLeadsToAPageAndHeadingTheProgramHolds)
{
    // Group 1 is the page, group 2 the optional anchor with its "#": "](records.md#history)" gives
    // "records.md" and "#history". Web addresses don't match, as ":" and "/" are outside the
    // allowed characters.
    static const QRegularExpression link(QStringLiteral("\\]\\(([a-z0-9-]+\\.md)(#[^)]*)?\\)"));
    int links = 0;
    // A page added to the guide must be added here too, or the links it contains are not checked.
    for (const char* page : {"user-guide.md", "records.md", "vk47ctl.md"}) {
        QFile f(QStringLiteral(":/help/") + QLatin1String(page));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << page << " is in the program";
        const QString text = QString::fromUtf8(f.readAll());
        for (auto it = link.globalMatch(text); it.hasNext(); ++links) {
            const QRegularExpressionMatch m = it.next();
            SCOPED_TRACE(std::string(page) + " -> " + m.captured(0).toStdString());
            QFile target(QStringLiteral(":/help/") + m.captured(1));
            ASSERT_TRUE(target.open(QIODevice::ReadOnly)) << "a page the program does not hold";
            // A link without an anchor needs only the page to exist. Otherwise mid(1) takes off
            // the "#", since HeadingAnchors returns bare anchors.
            if (!m.captured(2).isEmpty()) {
                EXPECT_EQ(HeadingAnchors(QString::fromUtf8(target.readAll())).count(m.captured(2).mid(1)), 1u)
                    << "no such heading there";
            }
        }
    }
    EXPECT_GT(links, 3);
}

TEST(HelpTest, EveryPictureTheGuideNamesIsInTheProgram)
{
    // Takes the path out of "![caption](path)"; the leading "!" is what tells a picture from a
    // link.
    static const QRegularExpression picture(QStringLiteral("!\\[[^\\]]*\\]\\(([^)]+)\\)"));
    int pictures = 0;
    for (auto it = picture.globalMatch(Guide()); it.hasNext(); ++pictures) {
        const QString path = it.next().captured(1);
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(path.contains(QStringLiteral("://"))) << "a picture of the program's own, not of the web";
        const QImage image(QStringLiteral(":/help/") + path);
        // QImage is null for a file that is missing and also for one it cannot decode, so both
        // fail here.
        EXPECT_FALSE(image.isNull()) << "missing from docs/ (make it with scripts/screenshots)";
    }
    EXPECT_GE(pictures, 5);
}

// Has no members of its own; it names the suite and is the base on which HelpNavigationTest
// builds.
class HelpKeyTest : public RigFixture<UiRig> {};

// F1 wherever the focus is: the help window opens at that window's section,
// over a modal dialog too, and goes away with Escape.
TEST_F(HelpKeyTest, F1InEveryWindowOpensTheGuideAtThatWindowsSection)
{
    attach("COM1");
    MainWindow& f = rig.make();
    rig.showActive();
    // The demo device runs on the rig's virtual clock instead of real time. The order of these
    // locals matters: they are destroyed in reverse, so the panel goes first, then the device,
    // then the clock. The panel is also a child of the main window, but deleting it here takes it
    // off that window's list of children.
    VirtualDemoClock clock{rig.clock};
    sim::DemoDevice demo{clock};
    // Gone before the device it shows, which this test's body holds.
    const std::unique_ptr<DemoPanel> panel(new DemoPanel(demo, QStringLiteral("eeprom.bin"), &f));
    panel->show();

    // What F1 brought up, noted while the help window was still open. The defaults make a missed
    // callback show: if a dialog never appeared, the heading stays empty and the comparison after
    // it fails.
    struct Seen {
        QString heading;
        bool visible = false;
        bool modal = false;
    };
    // One round trip: F1 on the given control, note the state, Escape. The state must be read
    // before Escape, which hides the window. The help window must also be gone before the next
    // step, since over a dialog it is modal and would block it.
    const auto f1 = [&f](QWidget* control) {
        QTest::keyClick(control, Qt::Key_F1);
        HelpWindow& help = *HelpWindowOf(f);
        Seen seen{HeadingInView(help), help.isVisible(), help.isModal()};
        QTest::keyClick(HelpBrowser(help), Qt::Key_Escape);
        EXPECT_FALSE(help.isVisible()) << "Escape closes it";
        return seen;
    };

    Seen main = f1(ResolutionSelector(f));
    EXPECT_EQ(main.heading, QStringLiteral("The main window"));
    EXPECT_TRUE(main.visible);
    EXPECT_FALSE(main.modal) << "beside the main window it stays open while the operator works";

    Seen port;
    {
        // The callback has to be in place before choosePort() is called, because the dialog is
        // closed only from inside it. The tag editor and the message box below follow the same
        // pattern.
        const auto inDialog = WhenModal([&](QWidget* dialog) {
            port = f1(OkButton(*dialog));
            static_cast<QDialog*>(dialog)->reject();
        });
        f.choosePort();
    }
    EXPECT_EQ(port.heading, QStringLiteral("The port dialog"));
    EXPECT_TRUE(port.modal) << "over a modal dialog, or the dialog would keep it from being scrolled";

    Seen tag;
    {
        const auto inDialog = WhenModal([&](QWidget* dialog) {
            tag = f1(ProductNameField(*dialog));
            static_cast<QDialog*>(dialog)->reject();
        });
        f.editTag();
    }
    EXPECT_EQ(tag.heading, QStringLiteral("The tag editor"));

    // The panel is not modal and is already on screen, so the key can be sent to it directly,
    // without a callback.
    EXPECT_EQ(f1(SwapButton(*panel)).heading, QStringLiteral("Demo mode"));

    Seen box;
    {
        // A plain QMessageBox with nothing about help set on it: F1 has to work through the
        // program's own handling, not through code in the box. The key goes to the box itself,
        // whatever button has the focus.
        QMessageBox warning(QMessageBox::Warning, QStringLiteral("ERROR"), QString::fromLatin1("EEPROM read error"),
                            QMessageBox::Ok, &f);
        const auto inBox = WhenModal([&](QWidget* open) {
            box = f1(open);
            static_cast<QMessageBox*>(open)->accept();
        });
        warning.exec();
    }
    EXPECT_EQ(box.heading, QStringLiteral("Faults and what to do"));
    EXPECT_THAT(rig.host.warnings, IsEmpty());
}

TEST_F(HelpKeyTest, ALinkOfTheGuideScrollsToItsSection)
{
    attach("COM1");
    MainWindow& f = rig.make();
    rig.showActive();
    QTest::keyClick(ResolutionSelector(f), Qt::Key_F1);
    HelpWindow& help = *HelpWindowOf(f);
    // Emitting the signal stands in for a mouse click on the link, so the test needn't find the
    // link's place on the screen.
    emit HelpBrowser(help)->anchorClicked(QUrl(QStringLiteral("#the-tag-editor")));
    EXPECT_EQ(HeadingInView(help), QStringLiteral("The tag editor"));
    emit HelpBrowser(help)->anchorClicked(QUrl(QStringLiteral("#faults-and-what-to-do")));
    EXPECT_EQ(HeadingInView(help), QStringLiteral("Faults and what to do"));
    Screenshot(help, "help-window.png");
}

// The help window opened with F1 and made active, as the operator has it.
class HelpNavigationTest : public HelpKeyTest {
protected:
    // Call this once, at the start of a test: it attaches the device, makes the main window and
    // opens the guide from the resolution selector, so at "The main window". Activation and focus
    // are set explicitly because key() chooses its target by the focus widget.
    HelpWindow& openHelp()
    {
        attach("COM1");
        MainWindow& f = rig.make();
        rig.showActive();
        QTest::keyClick(ResolutionSelector(f), Qt::Key_F1);
        HelpWindow& help = *HelpWindowOf(f);
        QApplication::setActiveWindow(&help);
        HelpBrowser(help)->setFocus();
        return help;
    }
    // Sends the key to where an operator's would go: the focused widget if it is in the help
    // window, otherwise the browser. After Ctrl+F, for example, F3 and Escape reach the find
    // field. The fallback covers a focus that is null or in another window.
    static void key(HelpWindow& help, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus != nullptr && focus->window() == &help ? focus : HelpBrowser(help), key, modifiers);
    }
    static void link(HelpWindow& help, const char* to) { emit HelpBrowser(help)->anchorClicked(QUrl(QString::fromLatin1(to))); }
};

// Back and forward, by Alt+Left, Backspace and Alt+Right and by the
// buttons, through the sections and the pages the guide links to; Home.
TEST_F(HelpNavigationTest, BackAndForwardRetraceTheWayThroughTheGuide)
{
    HelpWindow& help = openHelp();
    auto* backButton = Child<QToolButton>(help, "helpBack");
    auto* forwardButton = Child<QToolButton>(help, "helpForward");
    ASSERT_EQ(HeadingInView(help), QStringLiteral("The main window"));
    // Opening the guide with F1 is where the history starts, not a step in it, so there is nothing
    // to go back to yet.
    EXPECT_FALSE(backButton->isEnabled());
    EXPECT_FALSE(forwardButton->isEnabled());

    // The way is now main window, tag editor, faults, with the view on the last. Alt+Left and
    // Backspace go back two steps to the first; Alt+Right and the forward button return to the
    // last; the back button then leaves the view in the middle, with one step on either side.
    link(help, "#the-tag-editor");
    link(help, "#faults-and-what-to-do");
    key(help, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(HeadingInView(help), QStringLiteral("The tag editor"));
    key(help, Qt::Key_Backspace);
    EXPECT_EQ(HeadingInView(help), QStringLiteral("The main window"));
    EXPECT_FALSE(backButton->isEnabled()) << "the way began there";
    key(help, Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(HeadingInView(help), QStringLiteral("The tag editor"));
    forwardButton->click();
    EXPECT_EQ(HeadingInView(help), QStringLiteral("Faults and what to do"));
    EXPECT_FALSE(forwardButton->isEnabled());
    backButton->click();
    EXPECT_EQ(HeadingInView(help), QStringLiteral("The tag editor"));

    // A new way from here drops the way forward.
    link(help, "#demo-mode");
    // "Faults" was still ahead until this link was followed; a new step replaces whatever lay
    // ahead.
    EXPECT_FALSE(forwardButton->isEnabled());

    // Another page of the guide's, and back.
    link(help, "records.md#history");
    EXPECT_THAT(HelpBrowser(help)->source().toString().toStdString(), ::testing::EndsWith("/records.md"));
    // A section near the end of a page can't scroll up to the top of the view, so HeadingInView
    // might return an earlier heading. It is enough that this one is wholly visible.
    EXPECT_TRUE(HeadingsInView(help).contains(QStringLiteral("History"))) << "at the page's end, in view";
    // Going back across pages has to restore both the page and the place in it, so both are
    // checked.
    key(help, Qt::Key_Left, Qt::AltModifier);
    EXPECT_THAT(HelpBrowser(help)->source().toString().toStdString(), ::testing::EndsWith("/user-guide.md"));
    EXPECT_EQ(HeadingInView(help), QStringLiteral("Demo mode"));

    // Home is a step in the history like any link, which is why Backspace afterwards returns to
    // "Demo mode".
    key(help, Qt::Key_Home, Qt::AltModifier);
    EXPECT_EQ(HelpBrowser(help)->verticalScrollBar()->value(), 0) << "Home: the guide's beginning";
    key(help, Qt::Key_Backspace);
    EXPECT_EQ(HeadingInView(help), QStringLiteral("Demo mode"));
}

// The contents pane lists the page's headings in order, and Enter (or a
// click) on one goes there.
TEST_F(HelpNavigationTest, TheContentsListTheHeadingsAndLeadToThem)
{
    HelpWindow& help = openHelp();
    auto* contents = Child<QTreeWidget>(help, "helpContents");
    QStringList listed;
    // The iterator visits nested items too, so an entry at any depth would appear in the list and
    // be compared.
    for (QTreeWidgetItemIterator it(contents); *it != nullptr; ++it) listed << (*it)->text(0);
    // Exactly two "#": in "### x" a third one stands where the space must be, and "# x" has too
    // few. The pane is thus expected to leave out the page's title and the deeper levels.
    static const QRegularExpression heading(QStringLiteral("^## +(.+)$"), QRegularExpression::MultilineOption);
    QStringList headings;
    for (auto it = heading.globalMatch(Guide()); it.hasNext();) headings << it.next().captured(1);
    EXPECT_EQ(listed, headings);

    contents->setFocus();
    contents->setCurrentItem(contents->topLevelItem(0));
    // The heading's index is the number of Down presses needed from item 0: index 4 takes four. If
    // the guide had no such heading, indexOf would give -1, the loop would not run, and the check
    // below would fail.
    for (int i = 0; i < headings.indexOf(QStringLiteral("Demo mode")); ++i) QTest::keyClick(contents, Qt::Key_Down);
    QTest::keyClick(contents, Qt::Key_Return);
    EXPECT_EQ(HeadingInView(help), QStringLiteral("Demo mode"));
    // Sent to the pane itself and not through key(), as Enter may have moved the focus, and it is
    // the pane's own handling of Backspace that is tested.
    QTest::keyClick(contents, Qt::Key_Backspace);
    EXPECT_EQ(HeadingInView(help), QStringLiteral("The main window")) << "Backspace in the contents goes back";

    // Another page, another list.
    link(help, "vk47ctl.md");
    EXPECT_EQ(contents->topLevelItem(0)->text(0), QStringLiteral("Commands"));
}

// Ctrl+F opens the find bar; typing finds, F3 and Shift+F3 go to the next
// and the previous hit, round the page; Escape closes the bar, then the window.
TEST_F(HelpNavigationTest, FindGoesFromHitToHitAndSaysWhenThereIsNone)
{
    HelpWindow& help = openHelp();
    QTextBrowser* browser = HelpBrowser(help);
    key(help, Qt::Key_F, Qt::ControlModifier);
    auto* field = Child<QLineEdit>(help, "helpFindField");
    ASSERT_TRUE(field->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), field);

    // No Enter is pressed: the search has to follow the typing. The result is lower-cased before
    // comparing, because the hit may be written with a capital.
    QTest::keyClicks(field, QStringLiteral("partly written"));
    EXPECT_EQ(browser->textCursor().selectedText().toLower(), QStringLiteral("partly written"));
    // All hits have the same text, so only the position of the selection tells one from another.
    const int first = browser->textCursor().selectionStart();
    const int hits = static_cast<int>(browser->toPlainText().toLower().count(QStringLiteral("partly written")));
    ASSERT_GE(hits, 2) << "the test needs words that are in the guide twice";
    key(help, Qt::Key_F3);
    const int second = browser->textCursor().selectionStart();
    EXPECT_NE(second, first);
    EXPECT_EQ(browser->textCursor().selectedText().toLower(), QStringLiteral("partly written"));
    key(help, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(browser->textCursor().selectionStart(), first);
    // As many steps as there are hits make one full round. With three hits, starting on the first,
    // F3 goes to the second, the third and the first again. A search that stopped at the page's
    // end would stay on the last.
    for (int i = 0; i < hits; ++i) key(help, Qt::Key_F3);
    EXPECT_EQ(browser->textCursor().selectionStart(), first) << "round the end of the page, back to the first hit";

    // Selecting everything first makes the typing replace the old words instead of adding to them.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("flux capacitor"));
    EXPECT_EQ(Child<QLabel>(help, "helpFindStatus")->text(), QString::fromLatin1(kFindNothing));
    EXPECT_EQ(field->accessibleDescription(), QString::fromLatin1(kFindNothing)) << "a screen reader hears it";
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), QStringLiteral("flux capacito")) << "Backspace edits the field, not goes back";

    // The first Escape may close only the find bar, the second the window; hence both are checked
    // after each step that could mix them up.
    key(help, Qt::Key_Escape);
    EXPECT_FALSE(field->isVisible());
    EXPECT_TRUE(help.isVisible());
    key(help, Qt::Key_Escape);
    EXPECT_FALSE(help.isVisible());
}

// F1 opens the guide beside the window that asked, not over it, on the
// screen: right of it, or left when the screen ends there; narrowed to the
// room beside it.
TEST_F(HelpNavigationTest, TheGuideOpensBesideTheWindowThatAskedForIt)
{
    attach("COM1");
    MainWindow& f = rig.make();
    rig.showActive();
    const QRect screen = f.screen()->availableGeometry();
    // A bare widget that knows nothing of the program's help, so F1 here also shows that the key
    // is handled for any window. It is small, to leave room for the guide at its side.
    QWidget asker;
    asker.resize(160, 200);
    // The two ends of the screen. On one 800 wide starting at 0, right() is 799, so the second x
    // is 639 and the widget covers 639 to 798: no room on its right, and the guide must go left.
    for (const int x : {screen.left(), screen.right() - 160}) {
        SCOPED_TRACE(x);
        asker.move(x, screen.top() + 40);
        asker.show();
        QApplication::setActiveWindow(&asker);
        QTest::keyClick(&asker, Qt::Key_F1);
        HelpWindow& help = *HelpWindowOf(f);
        ASSERT_TRUE(help.isVisible());
        // Frame geometry includes the title bar and borders, so an overlap of the decorations
        // alone counts as well.
        const QRect guide = help.frameGeometry();
        EXPECT_FALSE(guide.intersects(asker.frameGeometry())) << "over the window that asked";
        EXPECT_TRUE(screen.contains(guide)) << "off the screen: " << guide.x() << "," << guide.y() << " "
                                            << guide.width() << "x" << guide.height();
        if (x == screen.left()) {
            EXPECT_GT(guide.left(), asker.frameGeometry().right());
        } else {
            EXPECT_LT(guide.right(), asker.frameGeometry().left());
        }
        // Closed so that the second round opens and places the guide anew; left open, it would
        // satisfy the visibility check without F1 having done anything.
        help.close();
    }
}

}  // namespace
