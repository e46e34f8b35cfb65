#pragma once
// "Alle lesen": the readings of every meter the overview found, read in one
// operation (MeterSession::ReadMeters), as one table: a row per record of
// each meter with the meter's address, identity, time and outcome in front,
// a row with the outcome alone for a meter that was not read. "Exportieren…"
// writes it as CSV, or as the command line's JSON lines of `read -a ...`.

#include "meter_target.h"

#include <QDateTime>
#include <QWidget>

class BusAccess;
class QTableWidget;

class TMetersRead : public QWidget {
    Q_OBJECT
public:
    TMetersRead(BusAccess &bus, QWidget *owner);

    // Empties the table for a new read.
    void Clear();
    // A meter's rows: what was read at `target`, or why nothing was
    // (`failure`, empty when it was read), at `time`.
    void Add(const MeterTarget &target, const session::SelectedReadResult &read, const QString &failure,
             const QDateTime &time);
    // The table as CSV, as "Exportieren…" writes it.
    QByteArray Csv() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void Export();

    BusAccess &m_bus;
    QTableWidget *m_table;
    QByteArray m_json;  // each meter as a line of the command line's JSON
};
