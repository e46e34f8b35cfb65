#pragma once
// A group box of radio buttons, one per item, laid out in columns, with the
// selection as an item index. Setting the index by program fires nothing;
// only the user's click changes it otherwise. No item is selected at first.
// The group is one tab stop: Tab enters at the selected button (the first
// one when none is selected); the arrow keys move between the items.

#include <QButtonGroup>
#include <QGroupBox>
#include <QList>
#include <QStringList>

class QRadioButton;

class TRadioGroup : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(QStringList items READ Items WRITE SetItems)
    Q_PROPERTY(int columns READ Columns WRITE SetColumns)
public:
    explicit TRadioGroup(QWidget *parent = nullptr);

    QStringList Items() const { return m_items; }
    void SetItems(const QStringList &items);
    int Columns() const { return m_columns; }
    void SetColumns(int columns);

    // Index of the selected item, -1 for none.
    int ItemIndex() const;
    // Selects an item (-1: none) without any signal.
    void SetItemIndex(int index);

    QList<QRadioButton *> Buttons() const { return m_buttons; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void ArrangeButtons();
    void UpdateTabStop();

    QStringList m_items;
    int m_columns = 1;
    QButtonGroup m_group;
    QList<QRadioButton *> m_buttons;
};
