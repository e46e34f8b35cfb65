#include "maskedit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>

// ---------------------------------------------------------------------------
// TMaskEdit

TMaskEdit::TMaskEdit(QWidget *parent) : QLineEdit(parent)
{
    setAcceptDrops(false);
    setDragEnabled(false);
    // The fields were sized for their widest values with a one-pixel inner
    // margin; QLineEdit keeps two.
    setTextMargins(-1, 0, -1, 0);
    connect(this, &QLineEdit::textChanged, this, &TMaskEdit::OnTextChanged);
}

void TMaskEdit::SetEditMask(const QString &mask)
{
    const QString current = Text();
    m_mask = TEditMask(mask);
    if (!m_mask.IsMasked()) {
        setMaxLength(32767);
        return;
    }
    setMaxLength(m_mask.Length());
    SetShown(m_mask.Format(current), 0);
    TakeAsFocusText();
}

QString TMaskEdit::Text() const
{
    return m_mask.Normalize(text());
}

void TMaskEdit::SetText(const QString &text)
{
    if (!m_mask.IsMasked()) {
        setText(text);
        return;
    }
    SetShown(m_mask.Format(text), 0);
    TakeAsFocusText();
}

void TMaskEdit::TakeAsFocusText()
{
    // A text the program sets while the field is not being edited is what
    // Esc goes back to, even if the field never gets the focus first.
    if (hasFocus())
        return;
    m_focusText = text();
    m_modified = false;
}

void TMaskEdit::SetShown(const QString &shown, int cursor)
{
    m_updating = true;
    setText(shown);
    setCursorPosition(cursor);
    m_updating = false;
}

void TMaskEdit::MarkEdited()
{
    m_modified = true;
    emit edited();
}

void TMaskEdit::OnTextChanged(const QString &text)
{
    // A change that did not come through the mask (QLineEdit::setText, a
    // toolkit editing path) is put back into the mask's positions.
    if (m_updating || !m_mask.IsMasked())
        return;
    const QString shown = m_mask.Format(text);
    if (shown != text)
        SetShown(shown, qMin(cursorPosition(), int(shown.size())));
}

void TMaskEdit::ClearRange(QString &shown, int from, int to) const
{
    for (int i = qMax(from, 0); i < qMin(to, int(shown.size())); ++i)
        if (!m_mask.IsLiteral(i))
            shown[i] = m_mask.Blank();
}

TEditMask::Typed TMaskEdit::TypeChar(QChar c)
{
    const bool selected = hasSelectedText();
    const int start = selected ? selectionStart() : cursorPosition();
    const int end = selected ? start + int(selectedText().size()) : start;
    const TEditMask::TypeStep step = m_mask.Type(text(), start, end, c);
    if (step.outcome == TEditMask::Typed::Refused)
        return step.outcome;
    SetShown(step.shown, step.cursor);
    if (step.changed)
        MarkEdited();
    return step.outcome;
}

// Types `text` character by character; a character that is refused is
// skipped with a beep, and a value that stops fitting ends the typing.
void TMaskEdit::TypeText(const QString &text)
{
    bool refused = false;
    for (const QChar c : text) {
        if (c == u'\n' || c == u'\r')
            continue;
        const TEditMask::Typed typed = TypeChar(c);
        refused = refused || typed != TEditMask::Typed::Taken;
        if (typed == TEditMask::Typed::Overflow)
            break;
    }
    if (refused)
        QApplication::beep();
}

bool TMaskEdit::ClearSelection()
{
    if (!hasSelectedText())
        return false;
    QString shown = text();
    const int start = selectionStart();
    ClearRange(shown, start, start + int(selectedText().size()));
    SetShown(shown, start);
    MarkEdited();
    return true;
}

void TMaskEdit::Backspace()
{
    if (ClearSelection())
        return;
    QString shown = text();
    const int pos = m_mask.PrevEditable(cursorPosition());
    if (pos < 0)
        return;
    shown[pos] = m_mask.Blank();
    SetShown(shown, pos);
    MarkEdited();
}

void TMaskEdit::DeleteForward()
{
    if (ClearSelection())
        return;
    QString shown = text();
    const int cursor = cursorPosition();
    const int pos = m_mask.NextEditable(cursor);
    if (pos < 0)
        return;
    shown[pos] = m_mask.Blank();
    SetShown(shown, cursor);
    MarkEdited();
}

void TMaskEdit::CutSelection()
{
    if (!hasSelectedText() || echoMode() != QLineEdit::Normal)
        return;
    QApplication::clipboard()->setText(selectedText());
    ClearSelection();
}

void TMaskEdit::keyPressEvent(QKeyEvent *event)
{
    if (!m_mask.IsMasked()) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    const int key = event->key();
    if (key == Qt::Key_Escape) {
        if (m_modified && !isReadOnly()) {
            SetShown(m_focusText, 0);
            selectAll();
            m_modified = false;
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (!ValidateEdit()) {
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (isReadOnly()) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (event == QKeySequence::Paste) {
        TypeText(QApplication::clipboard()->text());
        event->accept();
        return;
    }
    if (event == QKeySequence::Cut) {
        CutSelection();
        event->accept();
        return;
    }
    if (key == Qt::Key_Backspace && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        Backspace();
        event->accept();
        return;
    }
    if (event == QKeySequence::Delete) {
        DeleteForward();
        event->accept();
        return;
    }
    // Editing keys that would shift the text (undo, word and line deletion)
    // have no meaning in fixed positions.
    if (event == QKeySequence::Undo || event == QKeySequence::Redo
        || event == QKeySequence::DeleteStartOfWord || event == QKeySequence::DeleteEndOfWord
        || event == QKeySequence::DeleteEndOfLine || event == QKeySequence::DeleteCompleteLine
        || key == Qt::Key_Backspace || key == Qt::Key_Delete) {
        event->accept();
        return;
    }
    const QString typed = event->text();
    if (!typed.isEmpty() && typed.front().isPrint()
        && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        TypeText(typed);
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);  // cursor movement, selection, copy
}

void TMaskEdit::inputMethodEvent(QInputMethodEvent *event)
{
    if (!m_mask.IsMasked() || isReadOnly()) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    TypeText(event->commitString());
    event->accept();
}

void TMaskEdit::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    if (m_refocusing)
        return;  // back after a refused exit: keep the change and its origin
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason
        || reason == Qt::MenuBarFocusReason)
        return;  // the window got the focus back, the field was never left
    m_focusText = text();
    m_modified = false;
}

void TMaskEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    if (!m_mask.IsMasked())
        return;
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason
        || reason == Qt::MenuBarFocusReason)
        return;  // the window lost the focus, the field was not left
    if (!ValidateEdit()) {
        // Left by mouse or accelerator: take the focus back.
        m_refocusing = true;
        QTimer::singleShot(0, this, [this] {
            if (isEnabled() && isVisible()) {
                setFocus(Qt::OtherFocusReason);
                const int missing = m_mask.FirstMissing(text());
                if (missing >= 0)
                    setCursorPosition(missing);
            }
            m_refocusing = false;
        });
        return;
    }
    const QString aligned = m_mask.Align(text());
    if (aligned != text())
        SetShown(aligned, 0);
}

void TMaskEdit::mouseReleaseEvent(QMouseEvent *event)
{
    QLineEdit::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void TMaskEdit::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    // Route the editing entries through the mask, like the keys.
    for (QAction *action : menu->actions()) {
        const QString name = action->objectName();
        if (name == u"edit-undo" || name == u"edit-redo") {
            action->setEnabled(false);
        } else if (name == u"edit-cut") {
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this, [this] { CutSelection(); });
        } else if (name == u"edit-paste") {
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this,
                    [this] { TypeText(QApplication::clipboard()->text()); });
        } else if (name == u"edit-delete") {
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this, [this] { DeleteForward(); });
        }
    }
    menu->exec(event->globalPos());
    delete menu;
}

bool TMaskEdit::focusNextPrevChild(bool next)
{
    // Tab out of a changed field with a missing required digit: stay.
    if (m_mask.IsMasked() && hasFocus() && !ValidateEdit())
        return true;
    return QLineEdit::focusNextPrevChild(next);
}

bool TMaskEdit::ValidateEdit()
{
    if (!m_mask.IsMasked() || !m_modified)
        return true;
    const int missing = m_mask.FirstMissing(text());
    if (missing < 0)
        return true;
    QApplication::beep();
    setCursorPosition(missing);
    emit validationFailed(missing);
    return false;
}
