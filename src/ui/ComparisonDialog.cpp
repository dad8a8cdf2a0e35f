/*
 * Lays out a finished memory comparison as a table, one row per field, with a count of the
 * differences below it. The constructor does all the work: it copies the comparison's texts into
 * table items and keeps no reference to it, then adds the buttons that the mode calls for.
 * AskWithComparison runs the dialog in Ask mode and turns its result code into a yes or no, so the
 * accept and reject connections carry the operator's answer.
 */
#include "ui/ComparisonDialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "seams/Bytes.h"

namespace vk47 {

namespace {

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// A changed row's colour: light enough for the text on it to stay readable.
const QColor kDiffers(0xFF, 0xD6, 0xD6);

}  // namespace

ComparisonDialog::ComparisonDialog(const records::MemoryComparison& comparison, const QString& first,
                                   const QString& second, const QString& title, const QString& text, Mode mode,
                                   QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("comparisonDialog"));
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("comparisonText"));
    label->setWordWrap(true);
    layout->addWidget(label);

    // The row count is fixed here, so the loop below must fill exactly one row for each field.
    table_ = new QTableWidget(static_cast<int>(comparison.fields.size()), 5, this);
    table_->setObjectName(QStringLiteral("comparisonTable"));
    table_->setAccessibleName(QStringLiteral("Comparison"));
    table_->setHorizontalHeaderLabels({QString(), QStringLiteral("Field"), first, second, QStringLiteral("Bytes")});
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    int row = 0;
    for (const records::FieldComparison& f : comparison.fields) {
        // Equal bytes are shown once; unequal ones as both values with a bar between them. This
        // tests the bytes themselves, while the mark and the colour follow f.differs.
        const QString bytes = Q(HexBytes(f.firstBytes)) +
                              (f.firstBytes == f.secondBytes ? QString() : QStringLiteral(" | ") + Q(HexBytes(f.secondBytes)));
        const QString cells[] = {f.differs ? QStringLiteral("\u2260") : QString(), Q(f.name), Q(f.first), Q(f.second),
                                 bytes};
        for (int column = 0; column < 5; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            if (f.differs) {
                item->setBackground(kDiffers);
                // font() returns a copy, so the bold version has to be set back on the item.
                QFont bold = item->font();
                bold.setBold(true);
                item->setFont(bold);
                item->setToolTip(QStringLiteral("differs"));
            }
            // The table takes ownership of the item.
            table_->setItem(row, column, item);
        }
        ++row;
    }
    // Done after the rows are filled, since the widths come from the contents; the last column
    // then takes up the room that is left.
    table_->resizeColumnsToContents();
    table_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table_);

    const std::size_t n = comparison.differing();
    auto* summary = new QLabel(n == 0   ? QStringLiteral("Equal.")
                               : n == 1 ? QStringLiteral("1 field differs.")
                                        : QStringLiteral("%1 fields differ.").arg(n),
                               this);
    summary->setObjectName(QStringLiteral("comparisonSummary"));
    layout->addWidget(summary);

    auto* buttons = new QDialogButtonBox(this);
    if (mode == Mode::Ask) {
        QPushButton* yes = buttons->addButton(QDialogButtonBox::Yes);
        QPushButton* no = buttons->addButton(QDialogButtonBox::No);
        // A push button in a dialog becomes the default while it has the focus, unless this is
        // off. With it off, Enter answers No even when the focus is on Yes.
        yes->setAutoDefault(false);
        no->setDefault(true);
        no->setFocus();
        connect(yes, &QPushButton::clicked, this, &QDialog::accept);
        connect(no, &QPushButton::clicked, this, &QDialog::reject);
    } else {
        QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
        close->setDefault(true);
        // Close accepts while Escape rejects, so the result code means nothing in Show mode.
        connect(close, &QPushButton::clicked, this, &QDialog::accept);
    }
    layout->addWidget(buttons);
    resize(760, 520);
}

bool AskWithComparison(const records::MemoryComparison& comparison, const QString& first, const QString& second,
                       const QString& title, const QString& question, QWidget* parent)
{
    ComparisonDialog dialog(comparison, first, second, title, question, ComparisonDialog::Mode::Ask, parent);
    // Blocks until the dialog closes. Only the Yes button accepts, so Escape or closing the window
    // counts as No.
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace vk47
