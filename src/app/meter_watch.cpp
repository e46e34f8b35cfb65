#include "meter_watch.h"

#include "app_texts.h"
#include "bus_access.h"
#include "chart_axis.h"
#include "desktop.h"
#include "export.h"
#include "output_csv.h"
#include "output_json.h"
#include "output_text.h"
#include "record_names.h"

#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QDateTimeAxis>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The records of one telegram as the view lists them: the join of a read's
// telegrams drops the bare DIF 0x1F that only announces the next telegram.
QList<meter::DataRecord> TelegramRecords(const meter::VariableData &data)
{
    return output::JoinRecords({data}, false).records;
}

QString Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}

} // namespace

QList<ShownRecord> ShownRecords(const session::MultiReadResult &read)
{
    QList<ShownRecord> shown;
    for (qsizetype telegram = 0; telegram < read.decoded.size(); ++telegram)
        for (const meter::DataRecord &record : TelegramRecords(read.decoded.at(telegram)))
            shown.append({int(telegram), record});
    return shown;
}

QStringList WatchKeys(const QList<ShownRecord> &records)
{
    QStringList keys;
    QStringList seen;  // every record's key without its occurrence
    for (const ShownRecord &r : records) {
        const QString base = QStringLiteral("%1/%2/%3").arg(r.telegram).arg(Hex(r.record.dif), Hex(r.record.vif));
        const qsizetype occurrence = seen.count(base);
        seen << base;
        keys << (meter::RecordTableColumns(r.record).number ? base + u'/' + QString::number(occurrence) : QString());
    }
    return keys;
}

WatchedRecord WatchedRecordOf(const QString &key, const meter::DataRecord &record)
{
    // The record's name and, where it has one, its unit: "Volumen [m³]".
    const QString unit = meter::RecordTableColumns(record).unit;
    const QString name = meter::RecordName(record);
    return WatchedRecord{key, unit.isEmpty() ? name : QStringLiteral("%1 [%2]").arg(name, unit), unit, record};
}

// --- WatchSeries -------------------------------------------------------------

const WatchReading &WatchSeries::Add(const QDateTime &time, const session::MultiReadResult &read)
{
    WatchReading reading;
    reading.time = time;
    const QList<ShownRecord> shown = ShownRecords(read);
    const QStringList keys = WatchKeys(shown);
    bool missing = false;
    for (const WatchedRecord &watched : m_records) {
        const qsizetype at = keys.indexOf(watched.key);
        if (at >= 0) {
            reading.records.append(shown.at(at).record);
        } else {
            reading.records.append(std::nullopt);
            missing = true;
        }
    }
    // A read that failed after some telegrams keeps the values that came.
    // The message as one line (a message box breaks its lines).
    if (!read.Ok())
        reading.failure = (read.text.isEmpty() ? read.caption : read.text).simplified();
    else if (missing)
        reading.failure = texts::kWatchRecordMissing;
    m_readings.append(reading);
    return m_readings.last();
}

std::optional<double> WatchSeries::Number(int reading, int index) const
{
    const std::optional<meter::DataRecord> &record = m_readings.at(reading).records.at(index);
    return record ? meter::RecordTableColumns(*record).number : std::nullopt;
}

QList<QList<QPointF>> WatchSeries::Segments(int index) const
{
    QList<QList<QPointF>> segments;
    bool open = false;
    for (int reading = 0; reading < m_readings.size(); ++reading) {
        const std::optional<double> number = Number(reading, index);
        if (!number) {
            open = false;
            continue;
        }
        if (!open)
            segments.append(QList<QPointF>());
        open = true;
        segments.last().append(QPointF(double(m_readings.at(reading).time.toMSecsSinceEpoch()), *number));
    }
    return segments;
}

QStringList WatchSeries::Columns() const
{
    QStringList columns{texts::kWatchTime};
    for (const WatchedRecord &record : m_records)
        columns << record.name;
    columns << texts::kWatchNote;
    return columns;
}

QStringList WatchSeries::Row(int reading) const
{
    const WatchReading &r = m_readings.at(reading);
    QStringList row{r.time.toString(texts::kCsvTimeFormat)};
    for (const std::optional<meter::DataRecord> &record : r.records)
        row << (record ? meter::RecordTableColumns(*record).value : QString());
    row << r.failure;
    return row;
}

QList<record::Value> WatchSeries::RecordValues(int reading) const
{
    const WatchReading &r = m_readings.at(reading);
    const QString time = record::TimeText(r.time.toUTC()) + u' ';
    QList<record::Value> values;
    for (int index = 0; index < m_records.size(); ++index)
        if (const std::optional<meter::DataRecord> &value = r.records.at(index))
            values.append({time + m_records.at(index).name, meter::RecordTableColumns(*value).value, {}, {}});
    if (!r.failure.isEmpty())
        values.append({time + texts::kWatchNote, r.failure, {}, {}});
    return values;
}

QByteArray WatchSeries::Json(const TMeterHeader &header) const
{
    QList<output::WatchedRecordJson> records;
    for (const WatchedRecord &watched : m_records)
        records.append({watched.key.section(u'/', 0, 0).toInt() + 1, watched.first});
    return output::WatchJson(header, records, m_readings).toUtf8() + '\n';
}

// --- TMeterWatch -------------------------------------------------------------

TMeterWatch::TMeterWatch(BusAccess &bus, QWidget *readingView, const MeterTarget &target, const TMeterHeader &header,
                         QList<WatchedRecord> records, int intervalMs)
    : QWidget(readingView, Qt::Window), m_bus(bus), m_owner(bus.Window()), m_target(target), m_header(header),
      m_series(std::move(records)), m_intervalMs(intervalMs)
{
    setObjectName(QStringLiteral("MeterWatch"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(texts::kWatchTitle.arg(header.Id));

    QChartView *chartView = CreateChart();

    m_table = new QTableWidget(0, int(m_series.Columns().size()), this);
    m_table->setObjectName(QStringLiteral("Readings"));
    m_table->setHorizontalHeaderLabels(m_series.Columns());
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setTabKeyNavigation(false);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setWordWrap(false);

    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(chartView);
    splitter->addWidget(m_table);
    splitter->setChildrenCollapsible(false);

    m_stop = new QPushButton(texts::kWatchStop, this);
    m_stop->setObjectName(QStringLiteral("Stop"));
    auto *exportButton = new QPushButton(texts::kExport, this);
    exportButton->setObjectName(QStringLiteral("Export"));
    m_state = new QLabel(this);
    m_state->setObjectName(QStringLiteral("State"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_stop);
    buttons->addWidget(exportButton);
    buttons->addWidget(m_state, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addLayout(buttons);
    resize(760, 560);
    // Most of the height for the chart.
    splitter->setSizes({380, 140});

    connect(m_stop, &QPushButton::clicked, this, &TMeterWatch::Stop);
    connect(exportButton, &QPushButton::clicked, this, &TMeterWatch::Export);
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &TMeterWatch::Tick);
    m_owner->installEventFilter(this);
    m_stop->setFocus();
    ShowState();
    // The whole watch is one entry of the record, its readings added as
    // they come.
    if (session::MeterSession *session = m_bus.Session()) {
        m_recorded = session;
        QStringList names;
        for (const WatchedRecord &record : m_series.Records())
            names << record.name;
        const QString interval = QLocale(QLocale::German).toString(m_intervalMs / 1000.0);
        session->BeginWatch(target.primary ? QString::number(*target.primary) : target.secondary->Text(),
                            texts::kWatchRecordParameters.arg(interval, names.join(QStringLiteral(", "))));
    }
    // The first read once the window is up.
    m_timer.start(0);
}

QChartView *TMeterWatch::CreateChart()
{
    m_chart = new QChart;
    m_chart->legend()->setAlignment(Qt::AlignBottom);
    // Decimal commas on the axes, as in the tables.
    m_chart->setLocale(QLocale(QLocale::German, QLocale::Germany));
    m_chart->setLocalizeNumbers(true);
    m_timeAxis = new QDateTimeAxis(m_chart);
    m_timeAxis->setFormat(QStringLiteral("hh:mm:ss"));
    m_timeAxis->setTitleText(texts::kWatchTime);
    // A range of today from the start: Qt Charts leaves a time axis at its
    // default range (1970) undrawn once the series come.
    const QDateTime now = QDateTime::currentDateTime();
    m_timeAxis->setRange(now, now.addMSecs(std::max(m_intervalMs, 1000)));
    m_chart->addAxis(m_timeAxis, Qt::AlignBottom);
    // One value axis per unit, the first on the left, the next on the right.
    QStringList units;
    for (const WatchedRecord &record : m_series.Records()) {
        qsizetype axis = units.indexOf(record.unit);
        if (axis < 0) {
            auto *valueAxis = new QValueAxis(m_chart);
            valueAxis->setTitleText(record.unit);
            m_chart->addAxis(valueAxis, units.size() % 2 == 0 ? Qt::AlignLeft : Qt::AlignRight);
            units << record.unit;
            axis = units.size() - 1;
        }
        m_valueAxes << qobject_cast<QValueAxis *>(m_chart->axes(Qt::Vertical).at(axis));
        m_openLine << nullptr;
        m_colors << QColor();
    }
    auto *chartView = new QChartView(m_chart, this);
    chartView->setObjectName(QStringLiteral("Chart"));
    chartView->setRenderHint(QPainter::Antialiasing);
    chartView->setFocusPolicy(Qt::NoFocus);
    return chartView;
}

void TMeterWatch::Stop()
{
    m_running = false;
    m_timer.stop();
    m_stop->setEnabled(false);
    ShowState();
    // The entry ends with the watch; a session given up meanwhile (the port
    // closed) has ended it already.
    if (m_recorded && m_recorded == m_bus.Session())
        m_recorded->EndWatch(record::Outcome::Ok, m_state->text());
    m_recorded = nullptr;
}

void TMeterWatch::ShowState()
{
    const auto readings = m_series.Readings().size();
    // The interval with a decimal comma, as every number a person reads.
    const QString interval = QLocale(QLocale::German).toString(m_intervalMs / 1000.0);
    m_state->setText(m_running ? texts::kWatchRunning.arg(readings).arg(interval)
                               : texts::kWatchStopped.arg(readings));
}

void TMeterWatch::Tick()
{
    if (!m_running || m_reading)
        return;
    QElapsedTimer started;
    started.start();
    const QDateTime time = m_bus.Clock();
    session::MultiReadResult read;
    m_reading = true;
    // A port that fails (the gateway gone, the adapter pulled) stops no
    // watch behind a box: the read is a gap with the reason, and the next
    // one tries the port again.
    QString portFailure;
    const bool ran = m_bus.Run(
        texts::kCommandWatch, [&] { read = ReadMeter(*m_bus.Session(), m_target); }, &portFailure);
    m_reading = false;
    if (!ran)
        static_cast<session::Result &>(read) = {session::Status::CommError, texts::kOverviewBusy, QString()};
    else if (!portFailure.isEmpty())
        static_cast<session::Result &>(read) = {session::Status::CommError, portFailure, QString()};
    // A read the form's close cut off is no reading of the meter.
    if (read.status != session::Status::Aborted) {
        const WatchReading &reading = m_series.Add(time, read);
        if (!reading.failure.isEmpty())
            m_bus.Log(texts::kWatchFailedLog.arg(m_header.Id, reading.failure));
        if (m_recorded && m_recorded == m_bus.Session())
            m_recorded->AddWatchReading(read.header, m_series.RecordValues(int(m_series.Readings().size()) - 1));
        Draw(int(m_series.Readings().size()) - 1);
    }
    ShowState();
    emit readingTaken(int(m_series.Readings().size()));
    if (m_closePending) {
        close();
        return;
    }
    if (m_running)
        m_timer.start(int(std::max<qint64>(0, m_intervalMs - started.elapsed())));
}

void TMeterWatch::Draw(int reading)
{
    // The row of the table.
    const QStringList cells = m_series.Row(reading);
    m_table->insertRow(reading);
    for (int column = 0; column < cells.size(); ++column) {
        auto *item = new QTableWidgetItem(cells.at(column));
        if (column > 0 && column < cells.size() - 1)
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_table->setItem(reading, column, item);
    }
    if (reading == 0)
        m_table->resizeColumnsToContents();
    m_table->scrollToBottom();

    // The points: a value continues its record's line, a missing one ends
    // it, so that the next value starts a new line of the same colour.
    const QList<WatchedRecord> &records = m_series.Records();
    const qint64 x = m_series.Readings().at(reading).time.toMSecsSinceEpoch();
    for (int index = 0; index < records.size(); ++index) {
        const std::optional<double> number = m_series.Number(reading, index);
        if (!number) {
            m_openLine[index] = nullptr;
            continue;
        }
        QLineSeries *&line = m_openLine[index];
        if (!line) {
            line = new QLineSeries(m_chart);
            line->setName(records.at(index).name);
            line->setPointsVisible(true);
            m_chart->addSeries(line);
            line->attachAxis(m_timeAxis);
            line->attachAxis(m_valueAxes.at(index));
            if (m_colors.at(index).isValid()) {
                line->setColor(m_colors.at(index));
                // One entry in the legend per record.
                for (QLegendMarker *marker : m_chart->legend()->markers(line))
                    marker->setVisible(false);
            } else {
                m_colors[index] = line->color();
            }
        }
        line->append(double(x), *number);
    }

    // The axes cover every reading so far.
    const QList<WatchReading> &readings = m_series.Readings();
    const qint64 first = readings.first().time.toMSecsSinceEpoch();
    const TimeScale time = NiceTimeScale(first, std::max(readings.last().time.toMSecsSinceEpoch(),
                                                         first + std::max(m_intervalMs, 1000)));
    m_timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(time.minMs), QDateTime::fromMSecsSinceEpoch(time.maxMs));
    m_timeAxis->setTickCount(time.ticks);
    for (QValueAxis *axis : std::as_const(m_valueAxes)) {
        double low = qInf(), high = -qInf();
        for (int index = 0; index < records.size(); ++index) {
            if (m_valueAxes.at(index) != axis)
                continue;
            for (int r = 0; r < readings.size(); ++r)
                if (const std::optional<double> number = m_series.Number(r, index)) {
                    low = std::min(low, *number);
                    high = std::max(high, *number);
                }
        }
        if (low > high)
            continue;
        const AxisScale scale = NiceAxisScale(low, high);
        axis->setRange(scale.min, scale.max);
        axis->setTickCount(scale.ticks);
        axis->setLabelFormat(QStringLiteral("%.%1f").arg(scale.decimals));
    }
}

QByteArray TMeterWatch::Csv() const
{
    // The meter and the time in front, as a reading's CSV has them; the
    // table's own time column is that time.
    QList<QStringList> rows;
    for (int reading = 0; reading < m_series.Readings().size(); ++reading)
        rows << output::MeterCsvCells(m_header, m_series.Readings().at(reading).time) + m_series.Row(reading).mid(1);
    return output::CsvBytes(output::MeterCsvColumns() + m_series.Columns().mid(1), rows);
}

void TMeterWatch::Export()
{
    ExportTable(this, m_bus.IniFileName, texts::kExportWatchName.arg(m_header.Id), Csv(), m_series.Json(m_header));
}

void TMeterWatch::closeEvent(QCloseEvent *event)
{
    Stop();
    // Not while a read of the watch waits in the event loop: the window
    // goes when it has ended, which the abort makes at once.
    if (m_reading) {
        m_closePending = true;
        if (session::MeterSession *session = m_bus.Session())
            session->Abort();
        hide();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TMeterWatch::keyPressEvent(QKeyEvent *event)
{
    if (IsCloseKey(event)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TMeterWatch::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_owner && event->type() == QEvent::Close)
        Stop();
    return QWidget::eventFilter(watched, event);
}
