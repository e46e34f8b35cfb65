#include "record_view.h"

#include "app_texts.h"
#include "desktop.h"
#include "export.h"
#include "output_csv.h"
#include "output_json.h"
#include "output_text.h"
#include "postgres_location.h"
#include "record_table.h"
#include "store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Times in the view are the PC's local time, to the second; the record
// keeps UTC, and the export gives that.
QString LocalTime(const QDateTime &utc)
{
    return utc.isValid() ? utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

// A meter's texts (and every other field) with their control characters
// escaped, so that none breaks a cell or a line.
QStringList RowOf(const record::Entry &e)
{
    QStringList cells{LocalTime(e.start), LocalTime(e.end),        e.operation,       e.address,    e.meterId,
                      record::OutcomeKey(e.outcome), e.message, e.context.station, e.context.user};
    for (QString &cell : cells)
        cell = output::EscapedControls(cell);
    return cells;
}

// A date-time edit that starts at `at`, local time, with a calendar.
QDateTimeEdit *TimeEdit(QWidget *parent, const char *name, const QDateTime &at)
{
    auto *edit = new QDateTimeEdit(at, parent);
    edit->setObjectName(QLatin1String(name));
    edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm"));
    edit->setCalendarPopup(true);
    edit->setEnabled(false);
    return edit;
}

} // namespace

QString RecordDetailsText(const record::Entry &e)
{
    const auto inParens = [](const QString &text) { return text.isEmpty() ? QString() : u'(' + text + u')'; };
    QStringList lines{
        texts::kRecordDetailsStart.arg(LocalTime(e.start),
                                       e.end.isValid() ? LocalTime(e.end) : texts::kRecordDetailsRunning),
        texts::kRecordDetailsStation.arg(e.context.station, e.context.user, e.context.version, e.context.commit,
                                         e.context.mode),
        texts::kRecordDetailsPort.arg(e.port, e.device).arg(e.baud).arg(e.address),
        texts::kRecordDetailsMeter.arg(e.meterId, e.manufacturer, e.meterVersion, e.medium),
        texts::kRecordDetailsOperation.arg(e.operation, inParens(e.parameters)).trimmed(),
        texts::kRecordDetailsOutcome.arg(record::OutcomeKey(e.outcome), inParens(e.message)).trimmed(),
    };
    if (!e.values.isEmpty()) {
        lines << QString() << texts::kRecordDetailsValues;
        for (const record::Value &v : e.values)
            lines << QStringLiteral("  ") + output::ValueLine(v);
    }
    if (!e.telegrams.isEmpty()) {
        lines << QString() << texts::kRecordDetailsTelegrams;
        for (const record::Telegram &t : e.telegrams)
            lines << QStringLiteral("  ") + output::TelegramLine(t);
    }
    for (QString &line : lines)
        line = output::EscapedControls(line);
    return lines.join(u'\n');
}

TRecordView *TRecordView::Open(QWidget *parent, const QString &location, const QString &iniFileName)
{
    auto *view = parent->findChild<TRecordView *>(QString(), Qt::FindDirectChildrenOnly);
    if (!view) {
        view = new TRecordView(parent, location, iniFileName);
        PlaceNear(view, parent);
    }
    view->show();
    view->raise();
    view->activateWindow();
    view->Refresh();
    return view;
}

TRecordView::TRecordView(QWidget *parent, const QString &location, const QString &iniFileName)
    : QWidget(parent, Qt::Window), m_location(location), m_iniFileName(iniFileName)
{
    setObjectName(QStringLiteral("RecordView"));
    setWindowTitle(texts::kRecordTitle.arg(record::ShownLocation(location)));

    QPushButton *search = CreateFilters();
    QGridLayout *filters = FilterGrid(search);
    QSplitter *entries = CreateEntries();

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("Status"));
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status->setWordWrap(true);
    auto *exportButton = new QPushButton(texts::kExport, this);
    exportButton->setObjectName(QStringLiteral("Export"));
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_status, 1);
    bottom->addWidget(exportButton);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(entries, 1);
    layout->addLayout(bottom);

    // Enter in any filter, "Suchen" or F5 queries again.
    for (QLineEdit *edit : {m_id, m_address, m_operation->lineEdit()})
        connect(edit, &QLineEdit::returnPressed, this, &TRecordView::Refresh);
    connect(search, &QPushButton::clicked, this, &TRecordView::Refresh);
    connect(new QShortcut(QKeySequence(Qt::Key_F5), this), &QShortcut::activated, this, &TRecordView::Refresh);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &TRecordView::ShowDetails);
    connect(exportButton, &QPushButton::clicked, this, &TRecordView::Export);
    resize(900, 620);
    m_id->setFocus();
}

QPushButton *TRecordView::CreateFilters()
{
    m_id = new QLineEdit(this);
    m_id->setObjectName(QStringLiteral("IdFilter"));
    m_address = new QLineEdit(this);
    m_address->setObjectName(QStringLiteral("AddressFilter"));
    // The operations the record holds join the list as the view finds them;
    // any other can be typed.
    m_operation = new QComboBox(this);
    m_operation->setObjectName(QStringLiteral("OperationFilter"));
    m_operation->setEditable(true);
    m_operation->setInsertPolicy(QComboBox::NoInsert);
    m_operation->addItem(QString());
    m_outcome = new QComboBox(this);
    m_outcome->setObjectName(QStringLiteral("OutcomeFilter"));
    m_outcome->addItem(texts::kRecordAll);
    for (const record::Outcome o :
         {record::Outcome::Ok, record::Outcome::Failed, record::Outcome::Refused, record::Outcome::Unknown,
          record::Outcome::Aborted})
        m_outcome->addItem(record::OutcomeKey(o), QVariant::fromValue(int(o)));
    const QDateTime now = QDateTime::currentDateTime();
    m_fromOn = new QCheckBox(texts::kRecordFrom, this);
    m_fromOn->setObjectName(QStringLiteral("FromOn"));
    m_from = TimeEdit(this, "From", QDateTime(now.date(), QTime(0, 0)));
    m_toOn = new QCheckBox(texts::kRecordTo, this);
    m_toOn->setObjectName(QStringLiteral("ToOn"));
    m_to = TimeEdit(this, "To", QDateTime(now.date(), QTime(23, 59)));
    connect(m_fromOn, &QCheckBox::toggled, m_from, &QWidget::setEnabled);
    connect(m_toOn, &QCheckBox::toggled, m_to, &QWidget::setEnabled);
    auto *search = new QPushButton(texts::kRecordSearch, this);
    search->setObjectName(QStringLiteral("Search"));
    return search;
}

QGridLayout *TRecordView::FilterGrid(QPushButton *search)
{
    auto *filters = new QGridLayout;
    const auto labelled = [this, filters](const QString &text, QWidget *field, int row, int column) {
        auto *label = new QLabel(text, this);
        label->setBuddy(field);
        filters->addWidget(label, row, column);
        filters->addWidget(field, row, column + 1);
    };
    labelled(texts::kRecordId, m_id, 0, 0);
    labelled(texts::kRecordAddress, m_address, 0, 2);
    labelled(texts::kRecordOperation, m_operation, 1, 0);
    labelled(texts::kRecordOutcome, m_outcome, 1, 2);
    filters->addWidget(m_fromOn, 2, 0);
    filters->addWidget(m_from, 2, 1);
    filters->addWidget(m_toOn, 2, 2);
    filters->addWidget(m_to, 2, 3);
    filters->addWidget(search, 2, 4);
    filters->setColumnStretch(1, 1);
    filters->setColumnStretch(3, 1);
    return filters;
}

QSplitter *TRecordView::CreateEntries()
{
    m_table = new QTableWidget(0, int(texts::kRecordColumns.size()), this);
    m_table->setObjectName(QStringLiteral("Records"));
    m_table->setHorizontalHeaderLabels(texts::kRecordColumns);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setTabKeyNavigation(false);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_details = new QPlainTextEdit(this);
    m_details->setObjectName(QStringLiteral("Details"));
    m_details->setReadOnly(true);
    m_details->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto *split = new QSplitter(Qt::Vertical, this);
    split->addWidget(m_table);
    split->addWidget(m_details);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    return split;
}

record::Filter TRecordView::CurrentFilter() const
{
    record::Filter f;
    f.meterId = m_id->text().trimmed();
    f.address = m_address->text().trimmed();
    f.operation = m_operation->currentText().trimmed();
    if (m_outcome->currentIndex() > 0)
        f.outcome = record::Outcome(m_outcome->currentData().toInt());
    // Whole minutes as shown: "bis 10:15" keeps what started in 10:15.
    if (m_fromOn->isChecked())
        f.from = m_from->dateTime().toUTC();
    if (m_toOn->isChecked())
        f.to = m_to->dateTime().addSecs(59).addMSecs(999).toUTC();
    return f;
}

void TRecordView::Refresh()
{
    m_shown.clear();
    m_table->setRowCount(0);
    m_details->clear();
    QString error;
    // Listing only: nothing created, no writer waited for, a read-only
    // copy of a record listed as it is.
    const auto store = record::Store::Open(m_location, &error, record::Store::Access::ReadOnly);
    std::optional<QList<record::Entry>> found;
    if (store) {
        found = store->Find(CurrentFilter(), kShownAtMost);
        if (!found)
            error = store->LastError();
    }
    if (!found) {
        m_status->setText(error);
        return;
    }
    m_shown = *found;
    m_table->setRowCount(int(m_shown.size()));
    for (int row = 0; row < m_shown.size(); ++row) {
        const QStringList cells = RowOf(m_shown.at(row));
        for (int column = 0; column < cells.size(); ++column)
            m_table->setItem(row, column, new QTableWidgetItem(cells.at(column)));
        const QString &operation = m_shown.at(row).operation;
        if (m_operation->findText(operation) < 0)
            m_operation->addItem(operation);
    }
    m_table->resizeColumnsToContents();
    m_status->setText(m_shown.size() == kShownAtMost ? texts::kRecordLimited.arg(kShownAtMost)
                                                     : texts::kRecordCount.arg(m_shown.size()));
    // The newest entry, last in the list, is selected and in sight.
    if (!m_shown.isEmpty()) {
        m_table->selectRow(int(m_shown.size()) - 1);
        m_table->scrollToBottom();
    }
}

void TRecordView::keyPressEvent(QKeyEvent *event)
{
    if (IsCloseKey(event)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TRecordView::ShowDetails()
{
    const QList<QTableWidgetItem *> selected = m_table->selectedItems();
    const int row = selected.isEmpty() ? -1 : selected.first()->row();
    m_details->setPlainText(row >= 0 && row < m_shown.size() ? RecordDetailsText(m_shown.at(row)) : QString());
}

void TRecordView::Export()
{
    ExportTable(this, m_iniFileName, texts::kExportRecordName, output::RecordCsv(m_shown),
                output::RecordJson(m_shown).toUtf8() + '\n');
}
