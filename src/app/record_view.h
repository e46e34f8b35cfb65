#pragma once
// "Datei › Protokoll…": the record of every operation in a window of its
// own. The same filters as `qzrmbus-cli protokoll` (ID, address, operation,
// outcome, time range) over a table of entries, newest last; the selected
// entry's details with its values and telegrams below; "Exportieren…"
// writes the entries shown as the command line's CSV or JSON. The view has
// a connection of its own to the record, opened when it queries.

#include "record.h"

#include <QList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTableWidget;

// An entry's details as the view shows them: who, where, what, then each
// value (read, written, read back) and each telegram in hex.
QString RecordDetailsText(const record::Entry &entry);

class TRecordView : public QWidget {
    Q_OBJECT
public:
    // The most entries one query shows: the newest that many.
    static constexpr int kShownAtMost = 1000;

    // The view of `parent` (made on first use, raised after): the record at
    // `location`, its exports' folder kept in `iniFileName`.
    static TRecordView *Open(QWidget *parent, const QString &location, const QString &iniFileName);
    TRecordView(QWidget *parent, const QString &location, const QString &iniFileName);

    // The filter the controls say.
    record::Filter CurrentFilter() const;
    // Queries the record with it and shows what it finds.
    void Refresh();
    const QList<record::Entry> &Shown() const { return m_shown; }

protected:
    // Esc or Ctrl+W closes the view, as a reading's.
    void keyPressEvent(QKeyEvent *event) override;

private:
    // The filter controls, named for the tests; "Suchen".
    QPushButton *CreateFilters();
    // ... laid out with their captions.
    QGridLayout *FilterGrid(QPushButton *search);
    // The table of entries above the selected entry's details.
    QSplitter *CreateEntries();
    void ShowDetails();
    void Export();

    QString m_location;
    QString m_iniFileName;
    QLineEdit *m_id;
    QLineEdit *m_address;
    QComboBox *m_operation;
    QComboBox *m_outcome;
    QCheckBox *m_fromOn;
    QDateTimeEdit *m_from;
    QCheckBox *m_toOn;
    QDateTimeEdit *m_to;
    QTableWidget *m_table;
    QPlainTextEdit *m_details;
    QLabel *m_status;
    QList<record::Entry> m_shown;
};
