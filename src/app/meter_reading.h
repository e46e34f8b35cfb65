#pragma once
// A meter's reading as a table: its identity, then every record of every
// telegram (telegram, storage, tariff, subunit, function, quantity, value,
// unit). "Erneut lesen" reads it again through the bus object,
// "Kopieren" puts the table on the clipboard as tab-separated text. The
// numeric records ticked in the column "Beobachten" are watched over time
// with "Beobachten" (meter_watch.h).

#include "meter_target.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

class BusAccess;
class QLabel;
class QSpinBox;
class QTableWidget;
class TMeterWatch;

// The identity line and the rows of a reading, as the view and the
// clipboard show them.
struct ReadingTable {
    QString identity;
    QStringList columns;
    QList<QStringList> rows;
    // Per row: how a watch finds its record again; empty for a row that is
    // no number.
    QStringList keys;
    QList<meter::DataRecord> records;  // per row: its record (none for a row of a telegram's fault)
};
ReadingTable ReadingTableOf(const session::MultiReadResult &read);

class TMeterReading : public QWidget {
    Q_OBJECT
public:
    TMeterReading(BusAccess &bus, const MeterTarget &target, const session::MultiReadResult &read);

    // The table as tab-separated lines, the header first.
    QString TableText() const;
    // ... as CSV, as "Exportieren…" writes it: the meter's ID and
    // manufacturer ahead of every record's columns.
    QByteArray Csv() const;

    // The time between two reads of a watch in ms; 0: the seconds of the
    // interval box.
    int watchIntervalMs = 0;
    // The watch running or shown, if any.
    TMeterWatch *Watch() const;

signals:
    void readAgain();

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // The space bar on a row of the table ticks or unticks its record for
    // the watch, whichever cell is current.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Show(const session::MultiReadResult &read);
    void Reread();
    void Export();
    // "Beobachten": a watch of the ticked records, in a window of its own.
    void StartWatch();
    // A close asked for while a read of this view or its watch ran.
    void ClosePending();

    BusAccess &m_bus;
    MeterTarget m_target;
    QLabel *m_identity;
    QTableWidget *m_table;
    ReadingTable m_shown;
    TMeterHeader m_header;  // the identity of the reading shown
    QDateTime m_readAt;     // ... and when it was read (the PC clock)
    QByteArray m_json;      // ... as the command line's JSON
    QSpinBox *m_interval;
    QLabel *m_watchHint;
    QPointer<TMeterWatch> m_watch;
    bool m_reading = false;       // "Erneut lesen" runs
    bool m_closePending = false;  // a close waits for a read to end
};
