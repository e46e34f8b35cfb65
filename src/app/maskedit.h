#pragma once
// The masked edit field of the window: a line edit that keeps the shape of
// its edit mask (editmask.h) while the user types, deletes and pastes.

#include "editmask.h"

#include <QLineEdit>
#include <QString>

class TMaskEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QString editMask READ EditMask WRITE SetEditMask)
public:
    explicit TMaskEdit(QWidget *parent = nullptr);

    QString EditMask() const { return m_mask.Source(); }
    void SetEditMask(const QString &mask);

    // The field's text as the encoders read it (see TEditMask::Normalize).
    // Use these two rather than QLineEdit::text()/setText().
    QString Text() const;
    void SetText(const QString &text);

    // True when the user changed the text since the field got the focus.
    bool Modified() const { return m_modified; }
    // The check made when a changed field is left or Enter is pressed: when a
    // required position is empty, beep, put the cursor there and return
    // false. No message is shown.
    bool ValidateEdit();

signals:
    // A mouse click into the field.
    void clicked();
    // ValidateEdit refused the text; `position` is the first missing one.
    void validationFailed(int position);
    // The user changed the text (typing, deleting, pasting, cutting).
    void edited();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void SetShown(const QString &shown, int cursor);
    void MarkEdited();
    void TakeAsFocusText();
    void OnTextChanged(const QString &text);
    TEditMask::Typed TypeChar(QChar c);
    void TypeText(const QString &text);
    void ClearRange(QString &shown, int from, int to) const;
    // Blanks the selected positions; false when nothing is selected.
    bool ClearSelection();
    void Backspace();
    void DeleteForward();
    void CutSelection();

    TEditMask m_mask;
    QString m_focusText;        // text when the field got the focus (Esc)
    bool m_modified = false;
    bool m_updating = false;    // our own change of the shown text
    bool m_refocusing = false;  // taking the focus back after a refused exit
};
