#pragma once
// Watching a meter's values: the reading view's "Beobachten" reads the meter
// again every few seconds through the bus object and draws the chosen
// numeric records over time (Qt Charts), beside the table of the readings,
// which exports as a reading does. A read that brings no value leaves a gap
// in its line and a line in the form's log, never a zero.

#include "meter_target.h"
#include "output_json.h"

#include <QColor>
#include <QDateTime>
#include <QPointF>
#include <QTimer>
#include <QWidget>

#include <optional>

class BusAccess;
class QChart;
class QChartView;
class QLabel;
class QLineSeries;
class QPushButton;
class QTableWidget;
class QValueAxis;
class QDateTimeAxis;

// A record of a reading as the reading view lists it: the telegram it came
// in (from 0) and the record.
struct ShownRecord {
    int telegram = 0;
    meter::DataRecord record;
};
// Every record of every telegram of `read`, without the bare DIF 0x1F that
// only announces the next telegram, in the order the view lists them.
QList<ShownRecord> ShownRecords(const session::MultiReadResult &read);
// How each of `records` is found again in a later reading of the same
// meter: its telegram, its DIF and VIF chains and how many records before it
// in that telegram have the same; empty for a record that is no number
// (nothing to draw).
QStringList WatchKeys(const QList<ShownRecord> &records);

// A record chosen for watching.
struct WatchedRecord {
    QString key;            // as WatchKeys gives it
    QString name;           // what it is, with what sets it apart, and its unit: "Volumen [m³]"
    QString unit;           // the unit of its numbers ("m³", "kWh")
    meter::DataRecord first;  // as first read: what the JSON describes
};
// `record`, found by `key`, as the watch names and draws it.
WatchedRecord WatchedRecordOf(const QString &key, const meter::DataRecord &record);

// One reading of the watched records (what the watch's JSON lists).
using output::WatchReading;

// The readings of a watch, without widgets: what the chart draws and what
// the table and its export show.
class WatchSeries {
public:
    explicit WatchSeries(QList<WatchedRecord> records) : m_records(std::move(records)) {}

    const QList<WatchedRecord> &Records() const { return m_records; }
    const QList<WatchReading> &Readings() const { return m_readings; }
    // A read at `time`: each watched record's value from `read`; a failed
    // read (or one that is not the meter's records) leaves all of them out
    // with its message.
    const WatchReading &Add(const QDateTime &time, const session::MultiReadResult &read);

    // The number of watched record `index` in reading `reading`, in the
    // record's unit; none where there is no number.
    std::optional<double> Number(int reading, int index) const;
    // The lines of record `index`: runs of points (x: ms since the epoch, y:
    // the number), a gap between two runs wherever a reading had no value.
    QList<QList<QPointF>> Segments(int index) const;

    // The table: the time, a column per record, the note of a failure.
    QStringList Columns() const;
    QStringList Row(int reading) const;
    // The command line's conventions: the meter's identity, the records
    // described (telegram, storage, tariff, subunit, function, quantity,
    // unit, dif, vif), then each reading's time (ISO 8601) and values in the
    // records' units (null for none), with the failure where there is one.
    QByteArray Json(const TMeterHeader &header) const;
    // Reading `reading` as the record keeps it in the watch's entry: each
    // watched record's value, then the failure where there is one, each
    // named with the reading's time (UTC, ISO 8601).
    QList<record::Value> RecordValues(int reading) const;

private:
    QList<WatchedRecord> m_records;
    QList<WatchReading> m_readings;
};

class TMeterWatch : public QWidget {
    Q_OBJECT
public:
    // Starts at once with a first read, then one every `intervalMs`,
    // counted from the start of one read to the start of the next.
    TMeterWatch(BusAccess &bus, QWidget *readingView, const MeterTarget &target, const TMeterHeader &header,
                QList<WatchedRecord> records, int intervalMs);

    const WatchSeries &Series() const { return m_series; }
    bool Running() const { return m_running; }
    // True while a read of the watch holds the session.
    bool Reading() const { return m_reading; }
    // Ends the watch; the window stays with what was read.
    void Stop();
    // The table as CSV, as "Exportieren…" writes it.
    QByteArray Csv() const;

signals:
    // A read has ended and its values (or its gap) are drawn.
    void readingTaken(int readings);

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // A close of the form ends the watch.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The chart: a time axis, a value axis per unit, no line yet.
    QChartView *CreateChart();
    void Tick();
    void Draw(int reading);
    void Export();
    void ShowState();

    BusAccess &m_bus;
    QWidget *m_owner;  // the window that owns the line
    MeterTarget m_target;
    TMeterHeader m_header;
    WatchSeries m_series;
    int m_intervalMs;
    QTimer m_timer;
    bool m_running = true;
    bool m_reading = false;
    bool m_closePending = false;  // a close waits for the read to end
    session::MeterSession *m_recorded = nullptr;  // the session that records the watch, until it ends

    QChart *m_chart;
    QDateTimeAxis *m_timeAxis;
    QList<QValueAxis *> m_valueAxes;   // per record: the axis of its unit
    QList<QLineSeries *> m_openLine;   // per record: the line a next value continues; null after a gap
    QList<QColor> m_colors;            // per record
    QTableWidget *m_table;
    QPushButton *m_stop;
    QLabel *m_state;
};
