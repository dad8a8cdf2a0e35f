#pragma once

// Two memories side by side, field by field, the rows that differ
// highlighted (and marked, for those who do not see the colour): the
// window's "Compare with a saved image..." and the question before
// "Configure like a saved image..." writes.

#include <QDialog>

#include "records/MemoryComparison.h"

class QTableWidget;

namespace vk47 {

class ComparisonDialog : public QDialog {
    Q_OBJECT

public:
    // Show: a Close button. Ask: question above the table and Yes and No
    // buttons, No the default (Enter and Escape answer No).
    enum class Mode { Show, Ask };
    ComparisonDialog(const records::MemoryComparison& comparison, const QString& first, const QString& second,
                     const QString& title, const QString& text, Mode mode, QWidget* parent);

    QTableWidget* table() const { return table_; }

private:
    QTableWidget* table_ = nullptr;
};

// Asks the question with the comparison of what a write will change:
// whether the operator answered Yes.
bool AskWithComparison(const records::MemoryComparison& comparison, const QString& first, const QString& second,
                       const QString& title, const QString& question, QWidget* parent);

}  // namespace vk47
