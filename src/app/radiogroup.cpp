#include "radiogroup.h"

#include <QEvent>
#include <QFontMetrics>
#include <QRadioButton>

TRadioGroup::TRadioGroup(QWidget *parent) : QGroupBox(parent)
{
    m_group.setExclusive(true);
    // The group itself sits in the window's tab chain (so the design's tab
    // order can name it) and hands the focus on to its tab-stop button.
    setFocusPolicy(Qt::TabFocus);
    connect(&m_group, &QButtonGroup::buttonToggled, this, [this] { UpdateTabStop(); });
}

void TRadioGroup::SetItems(const QStringList &items)
{
    qDeleteAll(m_buttons);
    m_buttons.clear();
    m_items = items;
    for (int i = 0; i < items.size(); ++i) {
        auto *button = new QRadioButton(items[i], this);
        m_group.addButton(button, i);
        m_buttons.append(button);
        button->show();
    }
    ArrangeButtons();
    UpdateTabStop();
}

void TRadioGroup::SetColumns(int columns)
{
    m_columns = qMax(columns, 1);
    ArrangeButtons();
}

int TRadioGroup::ItemIndex() const
{
    return m_group.checkedId();
}

void TRadioGroup::SetItemIndex(int index)
{
    const QSignalBlocker blockGroup(&m_group);
    if (index < 0 || index >= m_buttons.size()) {
        // An exclusive group keeps its checked button; clear it with the
        // exclusivity switched off for a moment.
        if (QAbstractButton *checked = m_group.checkedButton()) {
            const QSignalBlocker blockButton(checked);
            m_group.setExclusive(false);
            checked->setChecked(false);
            m_group.setExclusive(true);
        }
    } else {
        const QSignalBlocker blockButton(m_buttons[index]);
        m_buttons[index]->setChecked(true);
    }
    UpdateTabStop();
}

void TRadioGroup::resizeEvent(QResizeEvent *event)
{
    QGroupBox::resizeEvent(event);
    ArrangeButtons();
}

void TRadioGroup::changeEvent(QEvent *event)
{
    QGroupBox::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        ArrangeButtons();
}

void TRadioGroup::ArrangeButtons()
{
    if (m_buttons.isEmpty())
        return;
    // Items run down the columns; the caption's line stays free above them.
    const int perColumn = (int(m_buttons.size()) + m_columns - 1) / m_columns;
    const int textHeight = QFontMetrics(font()).height();
    const int usable = height() - textHeight - 5;
    const int buttonHeight = qMax(usable / perColumn, 1);
    const int top = textHeight + 1 + (usable % perColumn) / 2;
    const int buttonWidth = qMax((width() - 10) / m_columns, 1);
    for (int i = 0; i < m_buttons.size(); ++i) {
        const int column = i / perColumn;
        const int row = i % perColumn;
        m_buttons[i]->setGeometry(8 + column * buttonWidth, top + row * buttonHeight,
                                  buttonWidth, buttonHeight);
    }
}

void TRadioGroup::UpdateTabStop()
{
    // Only the selected button (or the first) is a tab stop; the others are
    // reached with the arrow keys or the mouse.
    QAbstractButton *stop = m_group.checkedButton();
    if (!stop && !m_buttons.isEmpty())
        stop = m_buttons.front();
    for (QRadioButton *button : m_buttons)
        button->setFocusPolicy(button == stop ? Qt::StrongFocus : Qt::ClickFocus);
    setFocusProxy(stop);
}
