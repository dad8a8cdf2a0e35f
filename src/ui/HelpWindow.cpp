#include "ui/HelpWindow.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

#include "ui/Glyphs.h"

namespace vk47 {

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 640;

}  // namespace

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

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("helpWindow"));
    setWindowTitle(QStringLiteral("VK47 Configurator: user guide"));
    setWindowIcon(AppIcon());
    resize(kWidth, kHeight);
    browser_ = new QTextBrowser(this);
    browser_->setObjectName(QStringLiteral("helpBrowser"));
    browser_->setAccessibleName(windowTitle());
    // Links are followed here: a section of the guide, or (the only way out)
    // an address of the web, which the desktop opens.
    browser_->setOpenLinks(false);
    connect(browser_, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) { followLink(link); });
    browser_->setSource(QUrl(QString::fromLatin1(kGuideSource)), QTextDocument::MarkdownResource);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
}

void HelpWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();  // as a dialog does
        return;
    }
    QWidget::keyPressEvent(event);
}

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
                     {"demoPanel", kSectionDemo}};
    for (const auto& s : kSections) {
        if (window->objectName() == QLatin1String(s.window)) {
            return QString::fromLatin1(s.section);
        }
    }
    return {};
}

void HelpWindow::showSection(const QString& anchor)
{
    // Over a modal dialog or box the guide must be modal itself, or the
    // dialog would keep it from being scrolled; beside the main window it
    // stays open while the operator works.
    const Qt::WindowModality modality =
        QApplication::activeModalWidget() != nullptr && QApplication::activeModalWidget() != this ? Qt::ApplicationModal
                                                                                                   : Qt::NonModal;
    if (windowModality() != modality) {
        hide();
        setWindowModality(modality);
    }
    show();
    raise();
    activateWindow();
    if (!scrollTo(anchor)) {
        browser_->verticalScrollBar()->setValue(0);
    }
}

bool HelpWindow::scrollTo(const QString& anchor)
{
    if (anchor.isEmpty()) {
        return false;
    }
    QTextDocument* document = browser_->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() > 0 && HeadingAnchor(block.text()) == anchor) {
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
    const bool inGuide = link.isRelative() && link.path().isEmpty();
    if (inGuide || link.matches(browser_->source(), QUrl::RemoveFragment)) {
        scrollTo(link.fragment());
    } else if (link.scheme() == QLatin1String("http") || link.scheme() == QLatin1String("https")) {
        QDesktopServices::openUrl(link);
    }
}

namespace {

// F1, seen before any window's own handling of the key.
class HelpKey : public QObject {
public:
    explicit HelpKey(QWidget* mainWindow) : QObject(mainWindow), mainWindow_(mainWindow)
    {
        qApp->installEventFilter(this);
    }
    ~HelpKey() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_F1) {
            return false;
        }
        // The key goes to the window system's window first, then to the
        // focused control: the control tells the window.
        const auto* control = qobject_cast<QWidget*>(watched);
        if (control == nullptr) {
            return false;
        }
        const QWidget* window = control->window();
        if (window->windowType() == Qt::Popup && window->parentWidget() != nullptr) {
            window = window->parentWidget()->window();  // a selector's list: its window's help
        }
        if (help_ == nullptr) {
            help_ = new HelpWindow(mainWindow_);
        }
        if (window != help_) {
            help_->showSection(HelpWindow::SectionFor(window));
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
    new HelpKey(mainWindow);
}

}  // namespace vk47
