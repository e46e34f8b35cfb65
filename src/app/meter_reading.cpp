#include "meter_reading.h"

#include "app_texts.h"
#include "bus_access.h"
#include "desktop.h"
#include "export.h"
#include "output_csv.h"
#include "output_json.h"
#include "output_text.h"
#include "messages.h"
#include "meter_watch.h"
#include "record_names.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

ReadingTable ReadingTableOf(const session::MultiReadResult &read)
{
    ReadingTable t;
    const TMeterHeader &h = read.header;
    t.identity = texts::kReadingIdentity.arg(h.Manufacturer, h.Id, output::Hex2(h.Version),
                                             meter::MediumName(h.Medium), output::Hex2(h.Medium));
    if (!read.complete)
        t.identity += texts::kReadingIncomplete.arg(read.failedTelegram);
    if (read.moreRecords)
        t.identity += texts::kReadingMore;
    t.columns = texts::kReadingColumns;
    const QList<ShownRecord> shown = ShownRecords(read);
    const QStringList keys = WatchKeys(shown);
    qsizetype next = 0;
    for (qsizetype telegram = 0; telegram < read.decoded.size(); ++telegram) {
        for (; next < shown.size() && shown.at(next).telegram == telegram; ++next) {
            const meter::DataRecord &record = shown.at(next).record;
            const meter::RecordColumns c = meter::RecordTableColumns(record);
            t.rows.append({QString::number(telegram + 1), QString::number(record.storage),
                           QString::number(record.tariff), QString::number(record.subunit), c.function, c.quantity,
                           c.value, c.unit});
            t.keys.append(keys.at(next));
            t.records.append(record);
        }
        const meter::VariableData &data = read.decoded.at(telegram);
        if (const QString error = meter::StructureErrorText(data.error, data.header.ci); !error.isEmpty()) {
            t.rows.append({QString::number(telegram + 1), QString(), QString(), QString(), QString(),
                           QStringLiteral("Datensätze"), error, QString()});
            t.keys.append(QString());
            t.records.append(meter::DataRecord());
        }
    }
    return t;
}

namespace {

// The table's first column ticks a record for the watch; the reading's
// columns follow.
constexpr int kWatchColumn = 0;
constexpr int kFirstReadingColumn = 1;

} // namespace

TMeterReading::TMeterReading(BusAccess &bus, const MeterTarget &target, const session::MultiReadResult &read)
    : QWidget(bus.Window(), Qt::Window), m_bus(bus), m_target(target)
{
    setObjectName(QStringLiteral("MeterReading"));
    setAttribute(Qt::WA_DeleteOnClose);
    m_identity = new QLabel(this);
    m_identity->setObjectName(QStringLiteral("Identity"));
    m_identity->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_table = new QTableWidget(0, kFirstReadingColumn + int(texts::kReadingColumns.size()), this);
    m_table->setObjectName(QStringLiteral("Records"));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setTabKeyNavigation(false);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->installEventFilter(this);
    auto *again = new QPushButton(texts::kReadingAgain, this);
    again->setObjectName(QStringLiteral("ReadAgain"));
    auto *copy = new QPushButton(texts::kReadingCopy, this);
    copy->setObjectName(QStringLiteral("Copy"));
    auto *exportButton = new QPushButton(texts::kExport, this);
    exportButton->setObjectName(QStringLiteral("Export"));
    auto *intervalLabel = new QLabel(texts::kWatchIntervalLabel, this);
    m_interval = new QSpinBox(this);
    m_interval->setObjectName(QStringLiteral("WatchInterval"));
    m_interval->setRange(2, 3600);
    m_interval->setValue(10);
    m_interval->setSuffix(texts::kWatchIntervalSuffix);
    intervalLabel->setBuddy(m_interval);
    auto *watch = new QPushButton(texts::kWatchStart, this);
    watch->setObjectName(QStringLiteral("Watch"));
    m_watchHint = new QLabel(this);
    m_watchHint->setObjectName(QStringLiteral("WatchHint"));
    m_watchHint->setWordWrap(true);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(again);
    buttons->addWidget(copy);
    buttons->addWidget(exportButton);
    buttons->addStretch();
    buttons->addWidget(intervalLabel);
    buttons->addWidget(m_interval);
    buttons->addWidget(watch);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_identity);
    layout->addWidget(m_table);
    layout->addLayout(buttons);
    layout->addWidget(m_watchHint);
    connect(again, &QPushButton::clicked, this, &TMeterReading::Reread);
    connect(copy, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(TableText()); });
    connect(exportButton, &QPushButton::clicked, this, &TMeterReading::Export);
    connect(watch, &QPushButton::clicked, this, &TMeterReading::StartWatch);
    resize(820, 440);
    Show(read);
    // The first row current, so that the arrow keys and the space bar work
    // from the start.
    if (m_table->rowCount() > 0)
        m_table->setCurrentCell(0, kWatchColumn);
    m_table->setFocus();
}

void TMeterReading::Show(const session::MultiReadResult &read)
{
    // The ticks stay on the records they were on.
    QSet<QString> ticked;
    for (int row = 0; row < m_table->rowCount(); ++row)
        if (const QTableWidgetItem *item = m_table->item(row, kWatchColumn); item && item->checkState() == Qt::Checked)
            ticked.insert(m_shown.keys.at(row));
    m_shown = ReadingTableOf(read);
    m_header = read.header;
    m_readAt = m_bus.Clock();
    const output::ReadRecords records = output::RecordsOfRead(read);
    const uint8_t address = m_target.primary ? *m_target.primary : meter::kAddressSelected;
    m_json = output::Json(output::MeterObject(address, read.header, read.answer, read.known, &records), std::nullopt).toUtf8() + '\n';
    setWindowTitle(texts::kReadingTitle.arg(read.header.Id));
    m_identity->setText(m_shown.identity);
    m_table->setHorizontalHeaderLabels(QStringList{texts::kWatchColumn} + m_shown.columns);
    m_table->setRowCount(int(m_shown.rows.size()));
    for (int row = 0; row < m_shown.rows.size(); ++row) {
        auto *tick = new QTableWidgetItem;
        if (const QString &key = m_shown.keys.at(row); !key.isEmpty()) {
            tick->setFlags(tick->flags() | Qt::ItemIsUserCheckable);
            tick->setCheckState(ticked.contains(key) ? Qt::Checked : Qt::Unchecked);
        } else {
            tick->setFlags(tick->flags() & ~Qt::ItemIsUserCheckable);
        }
        m_table->setItem(row, kWatchColumn, tick);
        const QStringList &cells = m_shown.rows.at(row);
        for (int column = 0; column < cells.size(); ++column) {
            auto *item = new QTableWidgetItem(cells.at(column));
            // Numbers line up on the right, texts on the left.
            if (column < 4 || column == 6)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            m_table->setItem(row, kFirstReadingColumn + column, item);
        }
    }
    m_table->resizeColumnsToContents();
}

void TMeterReading::Reread()
{
    session::MultiReadResult read;
    m_reading = true;
    const bool ran =
        m_bus.Run(texts::kCommandReadMeter, [&] { read = ReadMeter(*m_bus.Session(), m_target); });
    m_reading = false;
    if (m_closePending) {
        ClosePending();
        return;
    }
    if (!ran)
        return;
    if (!read.Ok() && !read.text.isEmpty())
        ShowMessage(read.text, read.caption);
    if (read.answered && !read.answers.isEmpty())
        Show(read);
    emit readAgain();
}

QString TMeterReading::TableText() const
{
    QString text = m_shown.identity + u'\n' + m_shown.columns.join(u'\t') + u'\n';
    for (const QStringList &row : m_shown.rows)
        text += row.join(u'\t') + u'\n';
    return text;
}

QByteArray TMeterReading::Csv() const
{
    const QStringList meter = output::MeterCsvCells(m_header, m_readAt);
    QList<QStringList> rows;
    for (const QStringList &row : m_shown.rows)
        rows << meter + row;
    return output::CsvBytes(output::MeterCsvColumns() + m_shown.columns, rows);
}

void TMeterReading::Export()
{
    ExportTable(this, m_bus.IniFileName, texts::kExportReadingName.arg(m_header.Id), Csv(), m_json);
}

TMeterWatch *TMeterReading::Watch() const
{
    return m_watch;
}

void TMeterReading::StartWatch()
{
    if (m_watch && m_watch->Running()) {
        m_watch->raise();
        m_watch->activateWindow();
        return;
    }
    QList<WatchedRecord> records;
    for (int row = 0; row < m_table->rowCount(); ++row)
        if (m_table->item(row, kWatchColumn)->checkState() == Qt::Checked)
            records << WatchedRecordOf(m_shown.keys.at(row), m_shown.records.at(row));
    if (records.isEmpty()) {
        m_watchHint->setText(texts::kWatchNothingChosen);
        m_table->setFocus();
        return;
    }
    m_watchHint->clear();
    // A stopped watch gives way to the new one.
    if (m_watch)
        m_watch->close();
    const int intervalMs = watchIntervalMs > 0 ? watchIntervalMs : m_interval->value() * 1000;
    m_watch = new TMeterWatch(m_bus, this, m_target, m_header, records, intervalMs);
    connect(m_watch, &TMeterWatch::readingTaken, this, [this] {
        if (m_closePending)
            ClosePending();
    });
    PlaceNear(m_watch, this);
    m_watch->show();
    m_watch->raise();
    m_watch->activateWindow();
}

void TMeterReading::closeEvent(QCloseEvent *event)
{
    // The watch ends with its view. Neither goes while one of their reads
    // waits in the event loop: the abort ends that read at once, and the
    // close follows.
    if (m_watch)
        m_watch->Stop();
    if (m_reading || (m_watch && m_watch->Reading())) {
        m_closePending = true;
        if (session::MeterSession *session = m_bus.Session())
            session->Abort();
        hide();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TMeterReading::ClosePending()
{
    // Called at the end of a read, which is still on the stack: the
    // deletion that WA_DeleteOnClose asks for waits for the event loop.
    m_closePending = false;
    close();
}

void TMeterReading::keyPressEvent(QKeyEvent *event)
{
    if (IsCloseKey(event)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TMeterReading::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_table && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Space) {
        if (QTableWidgetItem *tick = m_table->item(m_table->currentRow(), kWatchColumn);
            tick && (tick->flags() & Qt::ItemIsUserCheckable))
            tick->setCheckState(tick->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
