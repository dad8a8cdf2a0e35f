#pragma once

// The user guide inside the program: docs/user-guide.md, the pages it links
// to (the command line, the record store) and its pictures, compiled into the
// program's resources and shown by Qt's own Markdown renderer, so that no
// browser and no network are needed. F1 in any window of the program opens it
// at the section about that window, beside that window. It goes back and
// forward as a browser does, has a pane of the page's headings, and finds
// words.

#include <vector>

#include <QString>
#include <QUrl>
#include <QWidget>

class QLabel;
class QLineEdit;
class QSplitter;
class QTextBrowser;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vk47 {

inline constexpr const char* kGuideSource = "qrc:/help/user-guide.md";

// The sections that the windows open, by their headings' anchors.
inline constexpr const char* kSectionMainWindow = "the-main-window";
inline constexpr const char* kSectionPortDialog = "the-port-dialog";
inline constexpr const char* kSectionTagEditor = "the-tag-editor";
inline constexpr const char* kSectionFaults = "faults-and-what-to-do";
inline constexpr const char* kSectionDemo = "demo-mode";
inline constexpr const char* kSectionStation = "the-production-station";

// What the find bar says when the words are nowhere in the page.
inline constexpr const char* kFindNothing = "Not found";

// A heading's anchor as GitHub makes it, so that the same links work there:
// lower case, spaces to hyphens, other punctuation dropped.
QString HeadingAnchor(const QString& heading);

class HelpWindow : public QWidget {
    Q_OBJECT

public:
    explicit HelpWindow(QWidget* parent);

    // Shows the guide with the heading of that anchor at the top (the
    // beginning when none has it), over whatever window is modal now. Opened
    // for askedBy, it stands beside that window, on a screen.
    void showSection(const QString& anchor, const QWidget* askedBy = nullptr);
    // The section about that window (a box: the faults); empty for any other.
    static QString SectionFor(const QWidget* window);

    // As the buttons and keys do: Back (Alt+Left, Backspace), Forward
    // (Alt+Right), Home (Alt+Home), Find (Ctrl+F; F3 the next hit, Shift+F3
    // the one before).
    void back();
    void forward();
    void home();
    void openFind();
    // False when the words are nowhere in the page.
    bool findNext();
    bool findPrevious();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // A place in the guide's pages: the page and where in it.
    struct Place {
        QUrl source;
        QString anchor;  // a heading's, or empty: scroll is the place
        int scroll = 0;
    };
    void placeBeside(const QWidget& asker);
    Place here() const;
    // Goes there, the place left kept for Back.
    void navigate(const Place& place);
    // Goes there, history untouched.
    void goTo(const Place& place);
    // Scrolls the heading of that anchor to the top; false when none has it.
    bool scrollTo(const QString& anchor);
    void followLink(const QUrl& link);
    void fillContents();
    void showHistoryState();
    bool find(bool backward);

    QTextBrowser* browser_ = nullptr;
    QTreeWidget* contents_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QToolButton* backButton_ = nullptr;
    QToolButton* forwardButton_ = nullptr;
    QToolButton* homeButton_ = nullptr;
    QToolButton* findButton_ = nullptr;
    QWidget* findBar_ = nullptr;
    QLineEdit* findField_ = nullptr;
    QLabel* findStatus_ = nullptr;
    std::vector<Place> backStack_;
    std::vector<Place> forwardStack_;
};

// Lets F1 in every window of the program open the guide; the help window
// belongs to the main window and goes with it.
void InstallHelpKey(QWidget* mainWindow);

}  // namespace vk47
