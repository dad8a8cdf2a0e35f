#pragma once

#include <QLineEdit>

namespace vk47 {

// An edit whose length limit binds only what the operator types, pastes or
// drops: text the program puts in may be longer, and the operator can then
// only shorten it. Optionally turns typed and pasted letters to upper case.
class TypedEdit : public QLineEdit {
    Q_OBJECT

public:
    TypedEdit(int typedLimit, bool upperCase, QWidget* parent);

    // A paste: as much of the text as fits, upper-cased when the field is.
    void insertTyped(const QString& pasted);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    // Characters that may still be typed in place of the selection.
    int room() const;

    int limit_;
    bool upper_;
};

// The text with each letter in upper case where that stays one Latin-1
// character (ß and ÿ stay as they are); other characters unchanged.
QString UpperCaseLatin1(QString text);

}  // namespace vk47
