#pragma once

// The user guide inside the program: docs/user-guide.md and its pictures,
// compiled into the program's resources and shown by Qt's own Markdown
// renderer, so that no browser and no network are needed. F1 in any window of
// the program opens it at the section about that window.

#include <QString>
#include <QWidget>

class QTextBrowser;
class QUrl;

namespace vk47 {

inline constexpr const char* kGuideSource = "qrc:/help/user-guide.md";

// The sections that the windows open, by their headings' anchors.
inline constexpr const char* kSectionMainWindow = "the-main-window";
inline constexpr const char* kSectionPortDialog = "the-port-dialog";
inline constexpr const char* kSectionTagEditor = "the-tag-editor";
inline constexpr const char* kSectionFaults = "faults-and-what-to-do";
inline constexpr const char* kSectionDemo = "demo-mode";

// A heading's anchor as GitHub makes it, so that the same links work there:
// lower case, spaces to hyphens, other punctuation dropped.
QString HeadingAnchor(const QString& heading);

class HelpWindow : public QWidget {
    Q_OBJECT

public:
    explicit HelpWindow(QWidget* parent);

    // Shows the guide with the heading of that anchor at the top (the
    // beginning when none has it), over whatever window is modal now.
    void showSection(const QString& anchor);
    // The section about that window (a box: the faults); empty for any other.
    static QString SectionFor(const QWidget* window);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Scrolls the heading of that anchor to the top; false when none has it.
    bool scrollTo(const QString& anchor);
    void followLink(const QUrl& link);

    QTextBrowser* browser_ = nullptr;
};

// Lets F1 in every window of the program open the guide; the help window
// belongs to the main window and goes with it.
void InstallHelpKey(QWidget* mainWindow);

}  // namespace vk47
