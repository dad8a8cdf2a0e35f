#include "ui/WriteProgress.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>

namespace vk47 {

namespace {

// Reading, the pages, verifying: one step each on the bar.
constexpr int kStepsAroundPages = 2;

}  // namespace

WriteProgress::WriteProgress(QStatusBar* bar, QWidget* hidden)
    : QObject(bar), hidden_(hidden), step_(new QLabel(bar)), bar_(new QProgressBar(bar))
{
    step_->setObjectName(QStringLiteral("writeStep"));
    step_->hide();
    bar->addWidget(step_, 1);
    bar_->setObjectName(QStringLiteral("writeProgress"));
    bar_->setAccessibleName(QStringLiteral("Write progress"));
    bar_->setTextVisible(false);
    bar_->setMaximumWidth(90);
    bar_->setMaximumHeight(12);
    bar_->hide();
    bar->addPermanentWidget(bar_);
}

void WriteProgress::reading()
{
    // The reads before the pages; their number is the procedure's own.
    show(QString::fromLatin1(kStepReading), 0, 1);
}

void WriteProgress::page(std::size_t page, std::size_t pages)
{
    const int n = static_cast<int>(pages);
    show(QString::fromLatin1(kStepWritingPage).arg(page + 1).arg(pages), static_cast<int>(page) + 1,
         n + kStepsAroundPages);
}

void WriteProgress::verifying()
{
    const int of = bar_->maximum();
    show(QString::fromLatin1(kStepVerifying), of > 1 ? of - 1 : 0, of > 1 ? of : 1);
}

void WriteProgress::finish()
{
    step_->hide();
    step_->clear();
    bar_->hide();
    hidden_->show();
}

void WriteProgress::show(const QString& text, int done, int of)
{
    hidden_->hide();
    step_->setText(text);
    step_->setAccessibleName(text);
    step_->show();
    bar_->setRange(0, of);
    bar_->setValue(done);
    bar_->show();
    // A screen reader hears each step, not only the first.
    QAccessibleEvent changed(step_, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
    emit stepShown(text);
    // Painted now: the write's waits let the window repaint, but a step
    // followed at once by the next frame would otherwise never be seen.
    step_->repaint();
    bar_->repaint();
}

}  // namespace vk47
