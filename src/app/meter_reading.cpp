#include "meter_reading.h"

#include "Qzrmain.h"
#include "app_texts.h"
#include "export.h"
#include "output_json.h"
#include "messages.h"
#include "record_output.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

QString Hex2(uint8_t value)
{
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace

ReadingTable ReadingTableOf(const session::MultiReadResult &read)
{
    ReadingTable t;
    const TMeterHeader &h = read.header;
    t.identity = texts::kReadingIdentity.arg(h.Manufacturer, h.Id, Hex2(h.Version), meter::MediumName(h.Medium),
                                             Hex2(h.Medium));
    if (!read.complete)
        t.identity += texts::kReadingIncomplete.arg(read.failedTelegram);
    if (read.moreRecords)
        t.identity += texts::kReadingMore;
    t.columns = texts::kReadingColumns;
    for (qsizetype telegram = 0; telegram < read.decoded.size(); ++telegram) {
        const meter::VariableData &data = read.decoded.at(telegram);
        // The records as the command line lists them: without the bare
        // DIF 0x1F that only announces the next telegram.
        for (const meter::DataRecord &record : cli::JoinRecords({data}, false).records) {
            const meter::RecordColumns c = meter::RecordTableColumns(record);
            t.rows.append({QString::number(telegram + 1), QString::number(record.storage),
                           QString::number(record.tariff), QString::number(record.subunit), c.function, c.quantity,
                           c.value, c.unit});
        }
        if (const QString error = meter::StructureErrorText(data.error, data.header.ci); !error.isEmpty())
            t.rows.append({QString::number(telegram + 1), QString(), QString(), QString(), QString(),
                           QStringLiteral("Datensätze"), error, QString()});
    }
    return t;
}

TMeterReading::TMeterReading(TForm1 &form, const MeterTarget &target, const session::MultiReadResult &read)
    : QWidget(&form, Qt::Window), m_form(form), m_target(target)
{
    setObjectName(QStringLiteral("MeterReading"));
    setAttribute(Qt::WA_DeleteOnClose);
    m_identity = new QLabel(this);
    m_identity->setObjectName(QStringLiteral("Identity"));
    m_identity->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_table = new QTableWidget(0, int(texts::kReadingColumns.size()), this);
    m_table->setObjectName(QStringLiteral("Records"));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setTabKeyNavigation(false);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    auto *again = new QPushButton(texts::kReadingAgain, this);
    again->setObjectName(QStringLiteral("ReadAgain"));
    auto *copy = new QPushButton(texts::kReadingCopy, this);
    copy->setObjectName(QStringLiteral("Copy"));
    auto *exportButton = new QPushButton(texts::kExport, this);
    exportButton->setObjectName(QStringLiteral("Export"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(again);
    buttons->addWidget(copy);
    buttons->addWidget(exportButton);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_identity);
    layout->addWidget(m_table);
    layout->addLayout(buttons);
    connect(again, &QPushButton::clicked, this, &TMeterReading::Reread);
    connect(copy, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(TableText()); });
    connect(exportButton, &QPushButton::clicked, this, &TMeterReading::Export);
    resize(720, 420);
    Show(read);
    m_table->setFocus();
}

void TMeterReading::Show(const session::MultiReadResult &read)
{
    m_shown = ReadingTableOf(read);
    m_header = read.header;
    cli::ReadRecords records = cli::JoinRecords(read.decoded, read.moreRecords);
    records.complete = read.complete;
    records.failedTelegram = read.failedTelegram;
    records.applicationError = read.applicationError;
    const uint8_t address = m_target.primary ? *m_target.primary : meter::kAddressSelected;
    m_json = cli::Json(cli::MeterObject(address, read.header, read.answer, read.known, &records), std::nullopt).toUtf8() + '\n';
    setWindowTitle(texts::kReadingTitle.arg(read.header.Id));
    m_identity->setText(m_shown.identity);
    m_table->setHorizontalHeaderLabels(m_shown.columns);
    m_table->setRowCount(int(m_shown.rows.size()));
    for (int row = 0; row < m_shown.rows.size(); ++row) {
        const QStringList &cells = m_shown.rows.at(row);
        for (int column = 0; column < cells.size(); ++column) {
            auto *item = new QTableWidgetItem(cells.at(column));
            // Numbers line up on the right, texts on the left.
            if (column < 4 || column == 6)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            m_table->setItem(row, column, item);
        }
    }
    m_table->resizeColumnsToContents();
}

void TMeterReading::Reread()
{
    session::MultiReadResult read;
    if (!m_form.RunBusCommand(texts::kCommandReadMeter, [&] { read = ReadMeter(*m_form.Session, m_target); }))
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
    QList<QStringList> rows;
    for (const QStringList &row : m_shown.rows)
        rows << (QStringList{m_header.Id, m_header.Manufacturer} + row);
    return CsvBytes(QStringList{texts::kOverviewColumns.at(1), texts::kOverviewColumns.at(2)} + m_shown.columns, rows);
}

void TMeterReading::Export()
{
    ExportTable(this, m_form.IniFileName, texts::kExportReadingName.arg(m_header.Id), Csv(), m_json);
}
