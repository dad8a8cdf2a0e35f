/*
 * Holds operator input to a length limit while text set by the program passes untouched, so a
 * field can already be over its limit. Key presses, input-method commits, the menu's paste and the
 * middle-button paste are caught before QLineEdit handles them. They measure the free space with
 * room(), and the pastes share insertTyped(). Upper-casing keeps the length, so it may come before
 * or after that measurement.
 */
#include "ui/TypedEdit.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

namespace vk47 {

namespace {

constexpr char16_t kLatin1Last = 0xFF;

QString WithShortcut(const QString& text, QKeySequence::StandardKey key)
{
    const QString shortcut = QKeySequence(key).toString(QKeySequence::NativeText);
    return shortcut.isEmpty() ? text : text + QLatin1Char('\t') + shortcut;
}

}  // namespace

QString UpperCaseLatin1(QString text)
{
    // Character by character, so that no letter turns into two (ß stays ß),
    // and never out of Latin-1 (µ and ÿ have their capitals elsewhere).
    for (QChar& c : text) {
        // é (0xE9) becomes É (0xC9), but ÿ (0xFF) stays because Ÿ is 0x178. A letter already
        // outside Latin-1 is converted as well: š (0x161) becomes Š (0x160).
        const QChar upper = c.toUpper();
        if (!c.isSurrogate() && (c.unicode() > kLatin1Last || upper.unicode() <= kLatin1Last)) c = upper;
    }
    return text;
}

TypedEdit::TypedEdit(int typedLimit, bool upperCase, QWidget* parent)
    : QLineEdit(parent), limit_(typedLimit), upper_(upperCase)
{
    setAcceptDrops(false);  // a drop would bypass the limit
}

// Selected characters do not count, since the input replaces them: limit 6 with 6 characters, 2 of
// them selected, gives 2. The result is negative when the program's text is too long, e.g. -3 for
// 7 characters with limit 4.
int TypedEdit::room() const
{
    return static_cast<int>(limit_ - (text().size() - selectedText().size()));
}

void TypedEdit::insertTyped(const QString& pasted)
{
    // insert() would change a read-only field too.
    if (isReadOnly()) return;
    QString text = upper_ ? UpperCaseLatin1(pasted) : pasted;
    // A full field keeps its text and selection; with some room left, the paste is cut to fit
    // without a beep.
    if (!text.isEmpty() && room() <= 0) {
        QApplication::beep();
        return;
    }
    text.truncate(std::max(0, room()));
    insert(text);
}

void TypedEdit::keyPressEvent(QKeyEvent* e)
{
    // Must come first: the paste key carries no printable text, so the branch below would hand it
    // to QLineEdit, whose own paste ignores the limit.
    if (e->matches(QKeySequence::Paste)) {
        insertTyped(QGuiApplication::clipboard()->text());
        e->accept();
        return;
    }
    const QString text = e->text();
    if (text.isEmpty() || !text.at(0).isPrint()) {
        QLineEdit::keyPressEvent(e);
        return;
    }
    if (text.size() > room()) {
        QApplication::beep();
        e->accept();
        return;
    }
    if (!upper_) {
        QLineEdit::keyPressEvent(e);
        return;
    }
    // The converted text travels in a copy of the event; its accepted state is copied back so that
    // Qt passes an ignored key on to the parent.
    QKeyEvent upper(e->type(), e->key(), e->modifiers(), e->nativeScanCode(), e->nativeVirtualKey(),
                    e->nativeModifiers(), UpperCaseLatin1(text), e->isAutoRepeat(), static_cast<quint16>(e->count()));
    QLineEdit::keyPressEvent(&upper);
    e->setAccepted(upper.isAccepted());
}

void TypedEdit::inputMethodEvent(QInputMethodEvent* e)
{
    const QString commit = e->commitString();
    QString allowed = upper_ ? UpperCaseLatin1(commit) : commit;
    allowed.truncate(std::max(0, room()));
    if (allowed == commit) {
        QLineEdit::inputMethodEvent(e);
        return;
    }
    // Only the committed text is replaced; the composition in progress and the replacement range
    // are carried over.
    QInputMethodEvent changed(e->preeditString(), e->attributes());
    changed.setCommitString(allowed, e->replacementStart(), e->replacementLength());
    QLineEdit::inputMethodEvent(&changed);
    e->setAccepted(changed.isAccepted());
}

void TypedEdit::contextMenuEvent(QContextMenuEvent* e)
{
    // The usual edit menu, built here so that its paste keeps the limit.
    auto* menu = new QMenu(this);
    // popup() returns at once, so the menu has to delete itself.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool editable = !isReadOnly();
    menu->addAction(WithShortcut(tr("&Undo"), QKeySequence::Undo), this, &QLineEdit::undo)
        ->setEnabled(editable && isUndoAvailable());
    menu->addAction(WithShortcut(tr("&Redo"), QKeySequence::Redo), this, &QLineEdit::redo)
        ->setEnabled(editable && isRedoAvailable());
    menu->addSeparator();
    menu->addAction(WithShortcut(tr("Cu&t"), QKeySequence::Cut), this, &QLineEdit::cut)
        ->setEnabled(editable && hasSelectedText() && echoMode() == Normal);
    menu->addAction(WithShortcut(tr("&Copy"), QKeySequence::Copy), this, &QLineEdit::copy)
        ->setEnabled(hasSelectedText() && echoMode() == Normal);
    menu->addAction(WithShortcut(tr("&Paste"), QKeySequence::Paste), this,
                    [this] { insertTyped(QGuiApplication::clipboard()->text()); })
        ->setEnabled(editable && !QGuiApplication::clipboard()->text().isEmpty());
    menu->addAction(tr("Delete"), this, [this] { del(); })->setEnabled(editable && hasSelectedText());
    menu->addSeparator();
    menu->addAction(WithShortcut(tr("Select All"), QKeySequence::SelectAll), this, &QLineEdit::selectAll)
        ->setEnabled(!text().isEmpty());
    menu->popup(e->globalPos());
}

void TypedEdit::mouseReleaseEvent(QMouseEvent* e)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (e->button() == Qt::MiddleButton && clipboard->supportsSelection() && !isReadOnly()) {
        // A middle-button paste adds to the text instead of replacing the selection, so room()
        // must count the whole text.
        deselect();
        insertTyped(clipboard->text(QClipboard::Selection));
        e->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(e);
}

}  // namespace vk47
