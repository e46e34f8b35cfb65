#pragma once
// A meter's reading as a table: its identity, then every record of every
// telegram (telegram, storage, tariff, subunit, function, quantity, value,
// unit). "Erneut lesen" reads it again through the form's session,
// "Kopieren" puts the table on the clipboard as tab-separated text.

#include "bus_overview.h"

#include <QWidget>

class QLabel;
class QTableWidget;

// The identity line and the rows of a reading, as the view and the
// clipboard show them.
struct ReadingTable {
    QString identity;
    QStringList columns;
    QList<QStringList> rows;
};
ReadingTable ReadingTableOf(const session::MultiReadResult &read);

class TMeterReading : public QWidget {
    Q_OBJECT
public:
    TMeterReading(TForm1 &form, const MeterTarget &target, const session::MultiReadResult &read);

    // The table as tab-separated lines, the header first.
    QString TableText() const;
    // ... as CSV, as "Exportieren…" writes it: the meter's ID and
    // manufacturer ahead of every record's columns.
    QByteArray Csv() const;

signals:
    void readAgain();

private:
    void Show(const session::MultiReadResult &read);
    void Reread();
    void Export();

    TForm1 &m_form;
    MeterTarget m_target;
    QLabel *m_identity;
    QTableWidget *m_table;
    ReadingTable m_shown;
    TMeterHeader m_header;  // the identity of the reading shown
    QByteArray m_json;      // ... as the command line's JSON
};
