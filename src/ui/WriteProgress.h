#pragma once

// The steps of a write in the status bar, while it runs: "Reading...",
// "Writing page 7 of 16", "Verifying...", with a progress bar beside them.
// The step's label changes its accessible name with its text, so that a
// screen reader says each step.

#include <QObject>
#include <QString>

class QLabel;
class QProgressBar;
class QStatusBar;
class QWidget;

namespace vk47 {

class WriteProgress : public QObject {
    Q_OBJECT

public:
    // The steps show in bar, in place of `hidden` (the bar's usual text).
    WriteProgress(QStatusBar* bar, QWidget* hidden);

    void reading();
    // Before page `page` (0-based) of `pages` is written.
    void page(std::size_t page, std::size_t pages);
    void verifying();
    // The write has ended: the bar shows its usual text again.
    void finish();

signals:
    // Each step as it is shown, for whoever follows them.
    void stepShown(const QString& text);

private:
    void show(const QString& text, int done, int of);

    QWidget* hidden_;
    QLabel* step_;
    QProgressBar* bar_;
};

inline constexpr const char* kStepReading = "Reading...";
inline constexpr const char* kStepWritingPage = "Writing page %1 of %2";
inline constexpr const char* kStepVerifying = "Verifying...";

}  // namespace vk47
