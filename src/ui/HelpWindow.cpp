/*
 * Shows the guide's pages in a window with a contents pane, a find bar and a history, and opens it
 * on F1. Links, contents entries and Home go through navigate, which records the place left and
 * calls goTo; Back and Forward move places between the two stacks and call goTo directly. goTo
 * loads a page when it differs from the one shown, then scrolls. Headings are found by the anchors
 * that HeadingAnchor makes from their text, so the contents, the links and the window sections
 * depend on that one rule.
 */
#include "ui/HelpWindow.h"

#include <algorithm>
#include <functional>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/Glyphs.h"
#include "ui/Placement.h"

namespace vk47 {

namespace {

constexpr int kWidth = 920;
constexpr int kHeight = 640;
constexpr int kContentsWidth = 230;
// Narrower than this, the guide is not worth reading beside a window: it may
// then cover part of it.
constexpr int kNarrowest = 560;
constexpr int kGap = 8;  // between the window that asked and the guide

// The keys are just text for the tooltip here. What they do is bound separately, by Shortcut in
// the constructor or by the find field, so a changed key must be changed in both places.
QToolButton* Button(QWidget* parent, const char* name, const QString& text, QStyle::StandardPixmap icon,
                    const QString& keys)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setIcon(parent->style()->standardIcon(icon));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setToolTip(QStringLiteral("%1 (%2)").arg(text, keys));
    b->setAccessibleName(text);
    b->setAutoRaise(true);
    return b;
}

// One shortcut for all the keys of an action: two shortcuts of one key would
// be ambiguous, and neither would act.
void Shortcut(QWidget* window, QList<QKeySequence> keys, const std::function<void()>& act)
{
    auto* s = new QShortcut(window);
    s->setKeys(keys);
    // Window context lets the keys act whichever control of the window has the focus.
    s->setContext(Qt::WindowShortcut);
    QObject::connect(s, &QShortcut::activated, window, act);
}

// The platform's keys for that action, and these besides.
QList<QKeySequence> Keys(QKeySequence::StandardKey standard, const QList<QKeySequence>& besides = {})
{
    QList<QKeySequence> keys = QKeySequence::keyBindings(standard);
    for (const QKeySequence& k : besides) {
        // A key that the platform already binds to the action is not listed twice: where Back has
        // Alt+Left, only Backspace may be left to add.
        if (!keys.contains(k)) keys.append(k);
    }
    return keys;
}

}  // namespace

// Each space becomes a hyphen of its own, so "A & B" gives "a--b": the sign is dropped and both
// spaces around it stay. Trimming first keeps spaces at the ends from becoming hyphens.
QString HeadingAnchor(const QString& heading)
{
    QString anchor;
    for (const QChar c : heading.trimmed().toLower()) {
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_')) {
            anchor += c;
        } else if (c == QLatin1Char(' ')) {
            anchor += QLatin1Char('-');
        }
    }
    return anchor;
}

// Qt::Window makes this a window of its own although it has a parent; the parent still owns it.
HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("helpWindow"));
    setWindowTitle(QStringLiteral("VK47 Configurator: user guide"));
    setWindowIcon(AppIcon());
    resize(kWidth, kHeight);

    backButton_ = Button(this, "helpBack", QStringLiteral("Back"), QStyle::SP_ArrowBack, QStringLiteral("Alt+Left"));
    forwardButton_ =
        Button(this, "helpForward", QStringLiteral("Forward"), QStyle::SP_ArrowForward, QStringLiteral("Alt+Right"));
    homeButton_ = Button(this, "helpHome", QStringLiteral("Home"), QStyle::SP_DirHomeIcon, QStringLiteral("Alt+Home"));
    findButton_ =
        Button(this, "helpFind", QStringLiteral("Find"), QStyle::SP_FileDialogContentsView, QStringLiteral("Ctrl+F"));
    connect(backButton_, &QToolButton::clicked, this, [this] { back(); });
    connect(forwardButton_, &QToolButton::clicked, this, [this] { forward(); });
    connect(homeButton_, &QToolButton::clicked, this, [this] { home(); });
    connect(findButton_, &QToolButton::clicked, this, [this] { openFind(); });
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(4, 2, 4, 2);
    for (QToolButton* b : {backButton_, forwardButton_, homeButton_, findButton_}) bar->addWidget(b);
    bar->addStretch();

    contents_ = new QTreeWidget(this);
    contents_->setObjectName(QStringLiteral("helpContents"));
    contents_->setAccessibleName(QStringLiteral("Contents"));
    contents_->setHeaderHidden(true);
    contents_->setRootIsDecorated(false);
    contents_->setIndentation(14);
    // A click or Enter goes to the heading; moving through the list reads it.
    connect(contents_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        // fillContents stored the anchor with the entry. Where the platform activates on a single
        // click, both signals arrive for it; the second navigate then finds the place unchanged
        // and adds nothing to the history.
        navigate({browser_->source(), item->data(0, Qt::UserRole).toString(), 0});
    });
    connect(contents_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        navigate({browser_->source(), item->data(0, Qt::UserRole).toString(), 0});
    });

    browser_ = new QTextBrowser(this);
    browser_->setObjectName(QStringLiteral("helpBrowser"));
    browser_->setAccessibleName(windowTitle());
    // Links are followed here: a section of the guide, another of its pages,
    // or (the only way out) an address of the web, which the desktop opens.
    browser_->setOpenLinks(false);
    connect(browser_, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) { followLink(link); });

    splitter_ = new QSplitter(this);
    splitter_->addWidget(contents_);
    splitter_->addWidget(browser_);
    // Extra width goes to the page when the window grows, not to the contents.
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({kContentsWidth, kWidth - kContentsWidth});

    findBar_ = new QWidget(this);
    findBar_->setObjectName(QStringLiteral("helpFindBar"));
    auto* findLabel = new QLabel(QStringLiteral("Find:"), findBar_);
    findField_ = new QLineEdit(findBar_);
    findField_->setObjectName(QStringLiteral("helpFindField"));
    findField_->setAccessibleName(QStringLiteral("Find in the guide"));
    findLabel->setBuddy(findField_);
    auto* previous = Button(findBar_, "helpFindPrevious", QStringLiteral("Previous"), QStyle::SP_ArrowUp,
                            QStringLiteral("Shift+F3"));
    auto* next = Button(findBar_, "helpFindNext", QStringLiteral("Next"), QStyle::SP_ArrowDown, QStringLiteral("F3"));
    findStatus_ = new QLabel(findBar_);
    findStatus_->setObjectName(QStringLiteral("helpFindStatus"));
    auto* findLayout = new QHBoxLayout(findBar_);
    findLayout->setContentsMargins(4, 2, 4, 2);
    findLayout->addWidget(findLabel);
    findLayout->addWidget(findField_, 1);
    findLayout->addWidget(previous);
    findLayout->addWidget(next);
    findLayout->addWidget(findStatus_);
    findBar_->hide();
    // Typing finds from where the last hit began; Enter goes on.
    connect(findField_, &QLineEdit::textEdited, this, [this] {
        QTextCursor at = browser_->textCursor();
        // A hit is left selected, and a search goes on from the cursor. Going back to the start of
        // the selection lets a longer word match at the same spot: with "re" found in "read",
        // typing "a" finds "rea" right there instead of further on.
        at.setPosition(at.selectionStart());
        browser_->setTextCursor(at);
        findNext();
    });
    connect(findField_, &QLineEdit::returnPressed, this, [this] {
        // The signal does not say which modifiers were held, so the keyboard state is asked for.
        if (QApplication::keyboardModifiers() & Qt::ShiftModifier) {
            findPrevious();
        } else {
            findNext();
        }
    });
    connect(previous, &QToolButton::clicked, this, [this] { findPrevious(); });
    connect(next, &QToolButton::clicked, this, [this] { findNext(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bar);
    layout->addWidget(splitter_, 1);
    layout->addWidget(findBar_);

    // Backspace goes back unless a field takes it as its own key.
    Shortcut(this, Keys(QKeySequence::Back, {QKeySequence(Qt::ALT | Qt::Key_Left), QKeySequence(Qt::Key_Backspace)}),
             [this] { back(); });
    Shortcut(this, Keys(QKeySequence::Forward, {QKeySequence(Qt::ALT | Qt::Key_Right)}), [this] { forward(); });
    Shortcut(this, {QKeySequence(Qt::ALT | Qt::Key_Home)}, [this] { home(); });
    Shortcut(this, Keys(QKeySequence::Find, {QKeySequence(Qt::CTRL | Qt::Key_F)}), [this] { openFind(); });
    Shortcut(this, Keys(QKeySequence::FindNext, {QKeySequence(Qt::Key_F3)}), [this] { findNext(); });
    Shortcut(this, Keys(QKeySequence::FindPrevious, {QKeySequence(Qt::SHIFT | Qt::Key_F3)}), [this] { findPrevious(); });

    // This comes last because goTo uses the browser, the contents and the history buttons made
    // above. It does not go through navigate, so Back starts out with nowhere to go.
    goTo({QUrl(QString::fromLatin1(kGuideSource)), QString(), 0});
}

void HelpWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (findBar_->isVisible()) {
            findBar_->hide();  // the find bar first, then the window
            // The find field may have had the focus; giving it to the page lets the keys scroll
            // again.
            browser_->setFocus();
        } else {
            close();  // as a dialog does
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

// A message box is known by its type, whatever its object name; the other windows are known by the
// object names they carry, so renaming one means changing the table too. An empty result makes
// showSection open the guide at its beginning.
QString HelpWindow::SectionFor(const QWidget* window)
{
    if (window == nullptr) {
        return {};
    }
    if (qobject_cast<const QMessageBox*>(window) != nullptr) {
        return QString::fromLatin1(kSectionFaults);
    }
    static const struct {
        const char* window;
        const char* section;
    } kSections[] = {{"mainWindow", kSectionMainWindow},
                     {"portSelectionDialog", kSectionPortDialog},
                     {"tagEditorDialog", kSectionTagEditor},
                     {"demoPanel", kSectionDemo},
                     {"stationWindow", kSectionStation}};
    for (const auto& s : kSections) {
        if (window->objectName() == QLatin1String(s.window)) {
            return QString::fromLatin1(s.section);
        }
    }
    return {};
}

void HelpWindow::showSection(const QString& anchor, const QWidget* askedBy)
{
    // Over a modal dialog or box the guide must be modal itself, or the
    // dialog would keep it from being scrolled; beside the main window it
    // stays open while the operator works.
    const Qt::WindowModality modality =
        QApplication::activeModalWidget() != nullptr && QApplication::activeModalWidget() != this ? Qt::ApplicationModal
                                                                                                   : Qt::NonModal;
    // Taken before the window may be hidden below, as a hidden window would pass for one just
    // opened and be placed anew.
    const bool wasOpen = isVisible();
    if (windowModality() != modality) {
        // Qt ignores a change of modality on a visible window, so it is hidden here and shown
        // again below.
        hide();
        setWindowModality(modality);
    }
    if (!wasOpen && askedBy != nullptr) {
        placeBeside(*askedBy);
    }
    show();
    if (!wasOpen && askedBy != nullptr) {
        placeBeside(*askedBy);  // again, with its own frame known now
    }
    raise();
    activateWindow();
    const Place target{QUrl(QString::fromLatin1(kGuideSource)), anchor, 0};
    // A guide that was open keeps the reader's place for Back. One just opened goes straight to
    // the section, since nobody was reading the place it had before.
    if (wasOpen) {
        navigate(target);
    } else {
        goTo(target);
    }
}

void HelpWindow::placeBeside(const QWidget& asker)
{
    // Beside the window that asked, narrowed to the room there when that is
    // enough to read; wherever the guide fits else.
    const QList<QRect> screens = AvailableScreenAreas();
    const QRect beside = asker.frameGeometry();
    // The difference is what the frame adds to the window's own size; resize takes sizes without
    // it, while the room on the screen must hold both.
    const QSize frame = FramedSize(*this, asker) - size();
    for (const QRect& screen : screens) {
        if (!screen.intersects(beside)) continue;
        // The wider side counts. On a screen from x 0 to 1919 with the asker from 500 to 1299, 620
        // are free on the right and 500 on the left, so room is 612. With a frame 10 wide, the
        // guide shrinks from 920 to 602. An asker reaching to 1399 would leave 502, less than
        // kNarrowest, and the width would stay.
        const int room = std::max(screen.right() - beside.right(), beside.left() - screen.left()) - kGap;
        const int width = room - frame.width();
        if (width < size().width() && width >= kNarrowest) resize(width, height());
        const int tallest = screen.height() - frame.height();
        if (height() > tallest) resize(size().width(), tallest);
        // The first screen that the asking window touches decides the size, even if the window
        // reaches onto another.
        break;
    }
    move(PlaceBeside(beside, size() + frame, screens, kGap));
}

void HelpWindow::back()
{
    if (backStack_.empty()) return;
    // The present place is saved before goTo moves the page, and the stacks are settled before it,
    // because goTo sets the buttons by them.
    forwardStack_.push_back(here());
    const Place to = backStack_.back();
    backStack_.pop_back();
    // Not navigate, which would clear the forward stack just added to.
    goTo(to);
}

// The mirror of back: with A and then B visited, Back shows A and keeps B on the forward stack;
// this shows B and returns A to the back stack.
void HelpWindow::forward()
{
    if (forwardStack_.empty()) return;
    backStack_.push_back(here());
    const Place to = forwardStack_.back();
    forwardStack_.pop_back();
    goTo(to);
}

void HelpWindow::home()
{
    // Through navigate, so that Back returns from here.
    navigate({QUrl(QString::fromLatin1(kGuideSource)), QString(), 0});
}

void HelpWindow::openFind()
{
    findBar_->show();
    findStatus_->clear();
    findField_->setFocus();
    // Words left from an earlier search are selected, so that typing replaces them and Enter
    // searches for them again.
    findField_->selectAll();
}

bool HelpWindow::findNext()
{
    return find(false);
}

bool HelpWindow::findPrevious()
{
    return find(true);
}

bool HelpWindow::find(bool backward)
{
    if (!findBar_->isVisible()) {
        // Hiding the bar does not empty the field, so F3 with the bar hidden opens it and goes
        // straight on with the earlier words.
        openFind();
    }
    const QString words = findField_->text();
    if (words.isEmpty()) {
        findStatus_->clear();
        return false;
    }
    // Without the flags for case and whole words, "port" is also found in "Ports".
    const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    bool found = browser_->find(words, flags);
    if (!found) {
        // Round the end (or the beginning) of the page, as browsers do.
        QTextCursor from(browser_->document());
        from.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
        // The second search must start from the other end of the page, which moves the cursor. If
        // the words are nowhere, the cursor is put back, so the reader's selection and the start
        // of the next search stay as they were.
        const QTextCursor kept = browser_->textCursor();
        browser_->setTextCursor(from);
        found = browser_->find(words, flags);
        if (!found) browser_->setTextCursor(kept);
    }
    findStatus_->setText(found ? QString() : QString::fromLatin1(kFindNothing));
    // The screen reader hears whether the words were found.
    findField_->setAccessibleDescription(findStatus_->text());
    return found;
}

HelpWindow::Place HelpWindow::here() const
{
    // The anchor stays empty so that goTo takes the scroll value: the reader may have scrolled
    // well away from any heading.
    return {browser_->source(), QString(), browser_->verticalScrollBar()->value()};
}

void HelpWindow::navigate(const Place& place)
{
    const Place from = here();
    goTo(place);
    const Place to = here();
    // What counts is where the page really ended up, not what was asked for. Two headings near the
    // end of a page can both stop at the last scroll position, and going from one to the other is
    // then no step in the history.
    if (to.source == from.source && to.scroll == from.scroll) {
        return;  // nowhere new: Back and Forward stay as they were
    }
    backStack_.push_back(from);
    // A new move starts a new path, so the places that Forward held no longer follow from here.
    forwardStack_.clear();
    // goTo set the buttons already, but before the stacks changed here.
    showHistoryState();
}

void HelpWindow::goTo(const Place& place)
{
    if (place.source != browser_->source()) {
        browser_->setSource(place.source, QTextDocument::MarkdownResource);
        // The contents belong to one page, so they are rebuilt just when the page changes; moves
        // within a page keep them.
        fillContents();
    }
    // With no anchor, or one that no heading has, the scroll value decides. Callers that give an
    // anchor pass 0 with it, so an unknown one leads to the beginning of the page.
    if (!scrollTo(place.anchor)) {
        browser_->verticalScrollBar()->setValue(place.scroll);
    }
    showHistoryState();
}

bool HelpWindow::scrollTo(const QString& anchor)
{
    if (anchor.isEmpty()) {
        return false;
    }
    QTextDocument* document = browser_->document();
    // The anchors are worked out from the heading texts at each call, and the first heading that
    // matches wins.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() > 0 && HeadingAnchor(block.text()) == anchor) {
            // The cursor moves too, so that a search starts from this heading. It is set before
            // the scroll bar because setting it can itself scroll the page, just far enough to
            // show the cursor.
            browser_->setTextCursor(QTextCursor(block));
            // The layout up to the heading gives its place and the scroll range.
            const QRectF place = document->documentLayout()->blockBoundingRect(block);
            browser_->verticalScrollBar()->setValue(static_cast<int>(place.top()));
            return true;
        }
    }
    return false;
}

void HelpWindow::followLink(const QUrl& link)
{
    if (link.scheme() == QLatin1String("http") || link.scheme() == QLatin1String("https")) {
        QDesktopServices::openUrl(link);
        return;
    }
    // A full address passes only when it names the page shown, whatever its fragment; relative
    // links are resolved below.
    if (!link.isRelative() && !link.matches(browser_->source(), QUrl::RemoveFragment)) {
        return;  // nothing of the guide's
    }
    // From "qrc:/help/user-guide.md", the link "other.md#part" gives "qrc:/help/other.md", and
    // "#part" alone gives the page shown.
    QUrl page = browser_->source().resolved(link);
    // The fragment travels separately as the anchor. Left on, it would make a link within the page
    // look like one to another page.
    page.setFragment(QString());
    // Another page of the guide's, if the program holds it.
    if (page != browser_->source() && !QFile::exists(QLatin1Char(':') + page.path())) {
        // A resource is "qrc:/help/other.md" as a URL but ":/help/other.md" as a file name, hence
        // the colon put before the path. A link to a page that is not there does nothing.
        return;
    }
    navigate({page, link.fragment(), 0});
}

void HelpWindow::fillContents()
{
    contents_->clear();
    // The latest heading of level 2, under which those of level 3 are hung. One of level 3 that
    // comes before any of level 2 becomes an entry at the top level.
    QTreeWidgetItem* section = nullptr;
    QTextDocument* document = browser_->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const int level = block.blockFormat().headingLevel();
        if (level < 2 || level > 3) continue;  // the title, and the finest headings, are no entries
        QTreeWidgetItem* item = level == 3 && section != nullptr ? new QTreeWidgetItem(section)
                                                                  : new QTreeWidgetItem(contents_);
        if (level == 2) section = item;
        item->setText(0, block.text());
        // Kept with the entry for the click handlers, made by the same function that scrollTo
        // compares with.
        item->setData(0, Qt::UserRole, HeadingAnchor(block.text()));
    }
    contents_->expandAll();
}

void HelpWindow::showHistoryState()
{
    // Reads the stacks as they are now, so it must run after each change to them.
    backButton_->setEnabled(!backStack_.empty());
    forwardButton_->setEnabled(!forwardStack_.empty());
}

namespace {

// F1, seen before any window's own handling of the key.
class HelpKey : public QObject {
public:
    explicit HelpKey(QWidget* mainWindow) : QObject(mainWindow), mainWindow_(mainWindow)
    {
        // Installed on the application, the filter sees the events of all its objects in this
        // thread, dialogs opened later included.
        qApp->installEventFilter(this);
    }
    ~HelpKey() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_F1) {
            // Returning false lets the event go on its usual way.
            return false;
        }
        // The key goes to the window system's window first, then to the
        // focused control: the control tells the window.
        const auto* control = qobject_cast<QWidget*>(watched);
        if (control == nullptr) {
            // The window system's window is no QWidget. Swallowing the key here would keep it from
            // reaching the control, which is what tells the window.
            return false;
        }
        const QWidget* window = control->window();
        if (window->windowType() == Qt::Popup && window->parentWidget() != nullptr) {
            window = window->parentWidget()->window();  // a selector's list: its window's help
        }
        if (help_ == nullptr) {
            // Made at the first F1 and kept: closing merely hides it, so its history is still
            // there the next time. Should it be deleted, the QPointer turns null and the next F1
            // makes another.
            help_ = new HelpWindow(mainWindow_);
        }
        // F1 in the guide itself leaves the page where it is, but the key still counts as handled.
        if (window != help_) {
            help_->showSection(HelpWindow::SectionFor(window), window);
        }
        return true;
    }

private:
    QWidget* mainWindow_;
    QPointer<HelpWindow> help_;
};

}  // namespace

void InstallHelpKey(QWidget* mainWindow)
{
    // The main window is the parent and so deletes the filter, whose destructor takes it off the
    // application.
    new HelpKey(mainWindow);
}

}  // namespace vk47
