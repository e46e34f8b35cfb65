#include "meters_read.h"

#include "app_texts.h"
#include "bus_access.h"
#include "desktop.h"
#include "export.h"
#include "meter_reading.h"
#include "output_csv.h"
#include "output_json.h"
#include "output_text.h"
#include "output_texts.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The meter's address, its identity and time, its outcome, then the
// reading's columns.
QStringList Columns()
{
    return QStringList{texts::kMetersReadAddress} + output::MeterCsvColumns()
           + QStringList{texts::kMetersReadOutcome} + texts::kReadingColumns;
}

} // namespace

TMetersRead::TMetersRead(BusAccess &bus, QWidget *owner) : QWidget(owner, Qt::Window), m_bus(bus)
{
    setObjectName(QStringLiteral("MetersRead"));
    setWindowTitle(texts::kMetersReadTitle);
    m_table = new QTableWidget(0, int(Columns().size()), this);
    m_table->setObjectName(QStringLiteral("Readings"));
    m_table->setHorizontalHeaderLabels(Columns());
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setTabKeyNavigation(false);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    auto *exportButton = new QPushButton(texts::kExport, this);
    exportButton->setObjectName(QStringLiteral("Export"));
    connect(exportButton, &QPushButton::clicked, this, &TMetersRead::Export);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(exportButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    layout->addLayout(buttons);
    resize(900, 480);
}

void TMetersRead::Clear()
{
    m_table->setRowCount(0);
    m_json.clear();
}

void TMetersRead::Add(const MeterTarget &target, const session::SelectedReadResult &read, const QString &failure,
                      const QDateTime &time)
{
    const QString address =
        target.primary ? QString::number(*target.primary) : target.secondary ? target.secondary->Text() : QString();
    const QStringList meter = QStringList{address}
                              + (read.answered ? output::MeterCsvCells(read.header, time)
                                               : QStringList{QString(), QString(), QString(),
                                                             time.toString(texts::kCsvTimeFormat)})
                              + QStringList{failure.isEmpty() ? texts::kMeterRead : failure};
    QList<QStringList> rows;
    if (read.answered)
        for (const QStringList &row : ReadingTableOf(read).rows)
            rows << meter + row;
    // A meter without a record to show keeps a row of its own.
    if (rows.isEmpty())
        rows << meter + QStringList(texts::kReadingColumns.size());
    for (const QStringList &cells : std::as_const(rows)) {
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        for (int column = 0; column < cells.size(); ++column)
            m_table->setItem(row, column, new QTableWidgetItem(cells.at(column)));
    }
    m_table->resizeColumnsToContents();
    // As `qzrmbus-cli read` with a list prints each meter.
    const uint8_t at = target.primary.value_or(meter::kAddressSelected);
    const output::ReadRecords records = output::RecordsOfRead(read);
    const QJsonObject object = read.answered
                                   ? output::MeterObject(at, read.header, read.answer, read.known, &records)
                                   : QJsonObject{{QStringLiteral("address"), at}};
    m_json += output::Json(output::MeterOutcomeObject(object, target.secondary ? target.secondary->Text() : QString(),
                                                      failure, std::nullopt),
                           std::nullopt)
                  .toUtf8()
              + '\n';
}

QByteArray TMetersRead::Csv() const
{
    return TableCsv(m_table, Columns());
}

void TMetersRead::keyPressEvent(QKeyEvent *event)
{
    if (IsCloseKey(event)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TMetersRead::Export()
{
    ExportTable(this, m_bus.IniFileName, texts::kExportReadingsName, Csv(), m_json);
}
