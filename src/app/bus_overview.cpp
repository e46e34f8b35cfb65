#include "bus_overview.h"

#include "app_texts.h"
#include "bus_access.h"
#include "desktop.h"
#include "export.h"
#include "output_json.h"
#include "output_text.h"
#include "meter_reading.h"
#include "meters_read.h"
#include "mbus_types.h"
#include "messages.h"
#include "record_names.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace {

// The table's columns, as texts::kOverviewColumns names them.
enum Column { kAddressColumn, kIdColumn, kManufacturerColumn, kVersionColumn, kMediumColumn, kBaudColumn, kNoteColumn };

} // namespace

TBusOverview *TBusOverview::Open(BusAccess &bus)
{
    auto *overview = bus.Window()->findChild<TBusOverview *>(QString(), Qt::FindDirectChildrenOnly);
    if (!overview) {
        overview = new TBusOverview(bus);
        PlaceNear(overview, bus.Window());
    }
    overview->show();
    overview->raise();
    overview->activateWindow();
    return overview;
}

TBusOverview::TBusOverview(BusAccess &bus) : QWidget(bus.Window(), Qt::Window), m_bus(bus), m_owner(bus.Window())
{
    setObjectName(QStringLiteral("BusOverview"));
    setWindowTitle(texts::kOverviewTitle);
    QLabel *toLabel = CreateControls();
    LayOut(toLabel);
    ConnectControls();
    m_owner->installEventFilter(this);
    setTabOrder(m_byPrimary, m_first);
    setTabOrder(m_first, m_last);
    setTabOrder(m_last, m_allRates);
    setTabOrder(m_allRates, m_bySecondary);
    setTabOrder(m_bySecondary, m_mask);
    setTabOrder(m_mask, m_search);
    setTabOrder(m_search, m_cancel);
    setTabOrder(m_cancel, m_export);
    setTabOrder(m_export, m_readAll);
    setTabOrder(m_readAll, m_table);
}

QLabel *TBusOverview::CreateControls()
{
    m_byPrimary = new QRadioButton(texts::kOverviewByPrimary, this);
    m_byPrimary->setObjectName(QStringLiteral("ByPrimary"));
    m_byPrimary->setChecked(true);
    m_first = new QSpinBox(this);
    m_first->setObjectName(QStringLiteral("FirstAddress"));
    m_first->setRange(0, 250);
    m_first->setValue(0);
    auto *toLabel = new QLabel(texts::kOverviewTo, this);
    m_last = new QSpinBox(this);
    m_last->setObjectName(QStringLiteral("LastAddress"));
    m_last->setRange(0, 250);
    m_last->setValue(250);
    toLabel->setBuddy(m_last);
    m_bySecondary = new QRadioButton(texts::kOverviewBySecondary, this);
    m_bySecondary->setObjectName(QStringLiteral("BySecondary"));
    m_allRates = new QCheckBox(texts::kOverviewAllRates, this);
    m_allRates->setObjectName(QStringLiteral("AllRates"));
    m_mask = new QLineEdit(meter::SecondaryAddress().Text(), this);
    m_mask->setObjectName(QStringLiteral("Mask"));
    m_search = new QPushButton(texts::kOverviewSearch, this);
    m_search->setObjectName(QStringLiteral("Search"));
    m_search->setDefault(true);
    m_cancel = new QPushButton(texts::kOverviewCancel, this);
    m_cancel->setObjectName(QStringLiteral("Cancel"));
    m_cancel->setEnabled(false);
    m_export = new QPushButton(texts::kExport, this);
    m_export->setObjectName(QStringLiteral("Export"));
    m_export->setEnabled(false);
    m_readAll = new QPushButton(texts::kOverviewReadAll, this);
    m_readAll->setObjectName(QStringLiteral("ReadAll"));
    m_readAll->setEnabled(false);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("Progress"));
    m_progress->setValue(0);
    m_progressText = new QLabel(this);
    m_progressText->setObjectName(QStringLiteral("ProgressText"));
    m_table = new QTableWidget(0, int(texts::kOverviewColumns.size()), this);
    m_table->setObjectName(QStringLiteral("Meters"));
    m_table->setHorizontalHeaderLabels(texts::kOverviewColumns);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setTabKeyNavigation(false);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    return toLabel;
}

void TBusOverview::LayOut(QLabel *toLabel)
{
    auto *criteria = new QGridLayout;
    criteria->addWidget(m_byPrimary, 0, 0);
    criteria->addWidget(m_first, 0, 1);
    criteria->addWidget(toLabel, 0, 2);
    criteria->addWidget(m_last, 0, 3);
    criteria->addWidget(m_allRates, 0, 4);
    criteria->addWidget(m_bySecondary, 1, 0);
    criteria->addWidget(m_mask, 1, 1, 1, 4);
    criteria->addWidget(m_search, 0, 5);
    criteria->addWidget(m_cancel, 1, 5);
    criteria->addWidget(m_readAll, 2, 4);
    criteria->addWidget(m_export, 2, 5);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(criteria);
    layout->addWidget(m_progress);
    layout->addWidget(m_progressText);
    layout->addWidget(m_table);
    resize(720, 420);
}

void TBusOverview::ConnectControls()
{
    // Typing into a criterion picks its kind of search.
    connect(m_first, &QSpinBox::valueChanged, m_byPrimary, [this] { m_byPrimary->setChecked(true); });
    connect(m_last, &QSpinBox::valueChanged, m_byPrimary, [this] { m_byPrimary->setChecked(true); });
    connect(m_mask, &QLineEdit::textEdited, m_bySecondary, [this] { m_bySecondary->setChecked(true); });
    // A selection by secondary address holds at one rate only: the search
    // over every rate is one by primary address.
    connect(m_allRates, &QCheckBox::toggled, m_byPrimary, [this](bool on) {
        if (on)
            m_byPrimary->setChecked(true);
    });
    connect(m_bySecondary, &QRadioButton::toggled, m_allRates, [this](bool on) {
        if (on)
            m_allRates->setChecked(false);
    });
    connect(m_search, &QPushButton::clicked, this, &TBusOverview::Search);
    connect(m_cancel, &QPushButton::clicked, this, &TBusOverview::Cancel);
    connect(m_export, &QPushButton::clicked, this, &TBusOverview::Export);
    connect(m_readAll, &QPushButton::clicked, this, &TBusOverview::ReadAll);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { ReadRow(row); });
}

void TBusOverview::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on a row reads its meter; in the criteria it starts the search.
    if (enter && m_table->hasFocus()) {
        ReadRow(m_table->currentRow());
        return;
    }
    if (enter && !m_searching) {
        Search();
        return;
    }
    // Esc cancels a running search first; Ctrl+W closes, as every window
    // of the form does.
    if (event->key() == Qt::Key_Escape && m_searching) {
        Cancel();
        return;
    }
    if (IsCloseKey(event)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TBusOverview::closeEvent(QCloseEvent *event)
{
    // A search ends with its window; the rows stay for the next opening.
    Cancel();
    QWidget::closeEvent(event);
}

bool TBusOverview::eventFilter(QObject *watched, QEvent *event)
{
    // The form aborts a waiting exchange itself; a close between two
    // exchanges would leave the search running until its end.
    if (watched == m_owner && event->type() == QEvent::Close)
        Cancel();
    return QWidget::eventFilter(watched, event);
}

void TBusOverview::SetProgressText(const QString &text)
{
    m_progressText->setText(text);
}

void TBusOverview::Search()
{
    if (m_searching)
        return;
    std::optional<meter::SecondaryAddress> mask;
    if (m_bySecondary->isChecked()) {
        mask = meter::ParseSecondaryAddress(m_mask->text());
        if (!mask) {
            SetProgressText(texts::kOverviewBadMask);
            m_mask->setFocus();
            return;
        }
    }
    const int first = std::min(m_first->value(), m_last->value());
    const int last = std::max(m_first->value(), m_last->value());
    m_table->setRowCount(0);
    m_rows.clear();
    m_meters = m_collisions = m_sharedIds = 0;
    m_json.clear();
    m_cancelled = false;
    SetRunning(true);
    m_clock.start();
    // A port that fails ends the search without a box: the progress line
    // says why, and the rows found so far stay.
    QString portFailure;
    const bool ran = m_bus.Run(
        texts::kCommandSearch,
        [&] {
            if (mask)
                SearchSecondary(*mask);
            else
                SearchPrimary(first, last, m_allRates->isChecked());
        },
        &portFailure);
    if (!ran) {
        SetProgressText(texts::kOverviewBusy);
    } else if (!portFailure.isEmpty()) {
        m_progress->setRange(0, 1);
        m_progress->setValue(0);
        SetProgressText(texts::kOverviewPortFailed.arg(m_bus.PortName(), portFailure, FoundText()));
    }
    // The notes marked at the end need their room too.
    FitColumns();
    SetRunning(false);
    if (m_table->rowCount() > 0) {
        m_table->setFocus();
        m_table->selectRow(0);
    } else {
        m_search->setFocus();
    }
    emit searchFinished();
}

void TBusOverview::SetRunning(bool running)
{
    m_searching = running;
    m_search->setEnabled(!running);
    m_cancel->setEnabled(running);
    m_export->setEnabled(!running && m_table->rowCount() > 0);
    m_readAll->setEnabled(!running && std::any_of(m_rows.cbegin(), m_rows.cend(), [](const Row &row) {
                              return row.target.primary || row.target.secondary;
                          }));
    if (running)
        m_cancel->setFocus();
}

void TBusOverview::Cancel()
{
    if (!m_searching)
        return;
    m_cancelled = true;
    // Ends the exchange that waits now; asked between two exchanges (from
    // a row's insertion), the abort waits for the next one's wait instead.
    m_bus.Session()->Abort();
    QTimer::singleShot(0, this, [this] {
        if (m_searching)
            m_bus.Session()->Abort();
    });
}

QString MetersFoundText(int meters, int collisions, int sharedIds)
{
    if (collisions == 0 && sharedIds == 0)
        return texts::kOverviewFound.arg(meters);
    QStringList rows;
    if (collisions > 0)
        rows << (collisions == 1 ? texts::kOverviewCollisionsOne : texts::kOverviewCollisionsMany.arg(collisions));
    if (sharedIds > 0)
        rows << (sharedIds == 1 ? texts::kOverviewSharedIdsOne : texts::kOverviewSharedIdsMany.arg(sharedIds));
    return texts::kOverviewFoundAtLeast.arg(meters + 2 * (collisions + sharedIds)).arg(rows.join(QStringLiteral(", ")));
}

qint64 SearchMsLeft(qint64 elapsedMs, qint64 silentMsAsked, qint64 silentMsLeft)
{
    if (silentMsAsked <= 0)
        return silentMsLeft;
    return (silentMsLeft * elapsedMs + silentMsAsked - 1) / silentMsAsked;
}

QString TBusOverview::FoundText() const
{
    return MetersFoundText(m_meters, m_collisions, m_sharedIds);
}

void TBusOverview::SearchPrimary(int first, int last, bool allRates)
{
    m_allMeters = first == 0 && last == 250;
    const int count = last + 1 - first;
    QList<session::BaudRate> rates;
    if (allRates)
        rates = QList<session::BaudRate>(std::begin(session::kSearchRates), std::end(session::kSearchRates));
    else
        rates = {m_bus.PcRate()};
    const auto timeoutAt = [this](session::BaudRate rate) {
        return scanTimeoutMs > 0 ? scanTimeoutMs : session::MeterSession::ScanTimeoutMs(5, session::BaudValue(rate));
    };
    m_progress->setRange(0, count * int(rates.size()));
    m_progress->setValue(0);
    session::ScanObserver observer;
    observer.asking = [&](int address, int) {
        const session::BaudRate rate = m_bus.PcRate();
        const int baud = session::BaudValue(rate);
        const int rateIndex = int(rates.indexOf(rate));
        const int asked = rateIndex * count + address - first;
        m_progress->setValue(asked);
        // The time left is what silent addresses would take, at the pace
        // measured so far against that of silent addresses: meters that
        // answer and the port's own delays make the measured one slower.
        qint64 silentAsked = 0, silentLeft = 0;
        for (int index = 0; index < rates.size(); ++index) {
            const int done = std::clamp(asked - index * count, 0, count);
            silentAsked += qint64(done) * timeoutAt(rates[index]);
            silentLeft += qint64(count - done) * timeoutAt(rates[index]);
        }
        const qint64 left = (SearchMsLeft(m_clock.elapsed(), silentAsked, silentLeft) + 999) / 1000;
        const int place = address - first + 1;
        SetProgressText(allRates ? texts::kOverviewRatesProgress.arg(address).arg(place).arg(count).arg(baud)
                                       .arg(FoundText()).arg(left)
                                 : texts::kOverviewPrimaryProgress.arg(address).arg(place).arg(count)
                                       .arg(FoundText()).arg(left));
    };
    observer.found = [&](const session::ScanHit &hit, int) {
        ++m_meters;
        AddRow(hit.address, &hit.header, hit.baud, QString(),
               MeterTarget{hit.address, std::nullopt, session::BaudRateFromValue(hit.baud)});
    };
    observer.collision = [&](int address) {
        ++m_collisions;
        AddRow(address, nullptr, session::BaudValue(m_bus.PcRate()), texts::kOverviewCollision, MeterTarget{});
    };
    const session::ScanResult r = allRates ? m_bus.Session()->ScanRates(first, last, scanTimeoutMs, observer)
                                           : m_bus.Session()->Scan(first, last, timeoutAt(rates[0]), observer);
    m_json = output::ScanJson(r).toUtf8() + '\n';
    m_progress->setValue(m_cancelled ? m_progress->value() : m_progress->maximum());
    m_meters = int(r.meters.size());
    m_collisions = int(r.collisions.size());
    if (m_cancelled)
        SetProgressText(texts::kOverviewCancelled.arg(FoundText()));
    else if (!r.Ok())
        SetProgressText(texts::kOverviewFailed.arg(r.text));
    else
        SetProgressText(texts::kOverviewDone.arg(FoundText()));
}

void TBusOverview::SearchSecondary(const meter::SecondaryAddress &mask)
{
    m_allMeters = mask == meter::SecondaryAddress();
    // The tree search cannot know how far it has to go: a busy bar.
    m_progress->setRange(0, 0);
    const int baud = session::BaudValue(m_bus.PcRate());
    session::SecondaryScanObserver observer;
    observer.selecting = [&](const meter::SecondaryAddress &current, int) {
        SetProgressText(texts::kOverviewSecondaryProgress.arg(current.Text(), FoundText()));
    };
    observer.found = [&](const session::SecondaryHit &hit, int) {
        ++m_meters;
        AddRow(hit.header.PrimaryAddress, &hit.header, baud, QString(),
               MeterTarget{std::nullopt, meter::SecondaryAddressOf(hit.header), session::BaudRateFromValue(baud)});
    };
    const session::SecondaryScanResult r = m_bus.Session()->ScanSecondary(mask, scanTimeoutMs, observer);
    m_json = output::SecondaryScanJson(r).toUtf8() + '\n';
    for (const QString &id : r.sharedIds) {
        const int row = AddRow(std::nullopt, nullptr, baud, texts::kOverviewSharedId, MeterTarget{});
        m_table->item(row, kIdColumn)->setText(id);
    }
    MarkSharedAddresses();
    m_progress->setRange(0, 1);
    m_progress->setValue(1);
    m_meters = int(r.meters.size());
    m_sharedIds = int(r.sharedIds.size());
    if (m_cancelled)
        SetProgressText(texts::kOverviewCancelled.arg(FoundText()));
    else if (!r.Ok())
        SetProgressText(texts::kOverviewFailed.arg(r.text));
    else
        SetProgressText(texts::kOverviewDone.arg(FoundText()));
}

int TBusOverview::AddRow(std::optional<int> primary, const TMeterHeader *header, int baud, const QString &note,
                         const MeterTarget &target)
{
    // In the order of the addresses, rows without one last; meters at one
    // address in the order found.
    const auto addressOf = [](const Row &row) { return row.address.value_or(INT_MAX); };
    const auto at = std::upper_bound(m_rows.cbegin(), m_rows.cend(), primary.value_or(INT_MAX),
                                     [&](int address, const Row &row) { return address < addressOf(row); });
    const int row = int(at - m_rows.cbegin());
    m_rows.insert(row, Row{target, note, m_bus.PortName(), primary});
    m_table->insertRow(row);
    QStringList cells(kNoteColumn + 1);
    if (primary)
        cells[kAddressColumn] = QString::number(*primary);
    cells[kBaudColumn] = QString::number(baud);
    cells[kNoteColumn] = note;
    if (header) {
        cells[kIdColumn] = header->Id;
        cells[kManufacturerColumn] = header->Manufacturer;
        cells[kVersionColumn] = output::Hex2(header->Version);
        cells[kMediumColumn] = output::MediumText(header->Medium);
    }
    for (int column = 0; column < cells.size(); ++column)
        m_table->setItem(row, column, new QTableWidgetItem(cells.at(column)));
    FitColumns();
    return row;
}

void TBusOverview::FitColumns()
{
    // Every column as wide as its widest text, the window as wide as the
    // columns need (as far as its screen allows), so that no note is cut.
    m_table->resizeColumnsToContents();
    // Sizing the last column ends its stretch: the note column fills the
    // rest of the width again.
    m_table->horizontalHeader()->setStretchLastSection(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    const int needed = m_table->horizontalHeader()->length() + m_table->frameWidth() * 2
                       + m_table->verticalScrollBar()->sizeHint().width() + (width() - m_table->width());
    WidenInside(this, needed);
}

void TBusOverview::MarkSharedAddresses()
{
    for (int i = 0; i < m_rows.size(); ++i) {
        Row &row = m_rows[i];
        if (!row.target.secondary)
            continue;
        int sharing = 0;
        for (const Row &other : std::as_const(m_rows))
            sharing += other.target.secondary && other.address == row.address;
        if (sharing > 1) {
            row.note = texts::kOverviewSharedAddress;
            m_table->item(i, kNoteColumn)->setText(row.note);
        } else if (m_allMeters && row.address && *row.address <= 250) {
            // The whole bus is known: no other meter answers there.
            row.target.primary = uint8_t(*row.address);
        }
    }
}

void TBusOverview::ReadRow(int index)
{
    if (m_searching || index < 0 || index >= m_rows.size())
        return;
    MeterTarget target = m_rows.at(index).target;
    if (!target.primary && !target.secondary) {
        QApplication::beep();
        SetProgressText(texts::kOverviewNotAlone);
        return;
    }
    // A row is a meter on the line it was found on: read over another
    // port, whatever answers there at that address would be taken for it.
    const QString foundOn = m_rows.at(index).port;
    if (foundOn != m_bus.PortName()) {
        QApplication::beep();
        ShowMessage(texts::kOverviewOtherPort.arg(foundOn, m_bus.PortName()), texts::kOverviewTitle);
        return;
    }
    // Where the primary address reaches the meter alone, that is the read.
    if (target.primary)
        target.secondary.reset();
    session::MultiReadResult read;
    const bool ran = m_bus.Run(texts::kCommandReadMeter, [&] {
        read = ReadMeter(*m_bus.Session(), target);
    });
    if (!ran) {
        SetProgressText(texts::kOverviewBusy);
        return;
    }
    if (!read.answered || (!read.Ok() && read.answers.isEmpty())) {
        if (!read.text.isEmpty())
            ShowMessage(read.text, read.caption);
        return;
    }
    // Into the form only where its address field can reach the meter alone
    // again: the next command goes to that primary address.
    if (read.known && read.Ok() && target.primary) {
        m_bus.ShowRead(read, *target.primary);
        m_owner->raise();
        m_owner->activateWindow();
    } else {
        if (!read.Ok() && !read.text.isEmpty())
            ShowMessage(read.text, read.caption);
        auto *view = new TMeterReading(m_bus, target, read);
        PlaceNear(view, this);
        view->show();
        view->raise();
        view->activateWindow();
    }
    emit meterRead();
}

TMetersRead *TBusOverview::Readings() const
{
    return m_readings;
}

void TBusOverview::ReadAll()
{
    if (m_searching)
        return;
    // Each row that is a meter alone, as ReadRow reads it; a row found on
    // another port is left out: whatever answers at its address on this
    // one would be taken for it.
    QList<MeterTarget> targets;
    for (const Row &row : std::as_const(m_rows)) {
        MeterTarget target = row.target;
        if ((!target.primary && !target.secondary) || row.port != m_bus.PortName())
            continue;
        if (target.primary)
            target.secondary.reset();
        targets.append(target);
    }
    if (targets.isEmpty()) {
        QApplication::beep();
        SetProgressText(texts::kOverviewNotAlone);
        return;
    }
    if (!m_readings) {
        m_readings = new TMetersRead(m_bus, this);
        PlaceNear(m_readings, this);
    }
    m_readings->Clear();
    m_readings->show();
    const int count = int(targets.size());
    int read = 0;
    m_progress->setRange(0, count);
    m_progress->setValue(0);
    SetProgressText(texts::kOverviewReadProgress.arg(1).arg(count).arg(0));
    m_cancelled = false;
    SetRunning(true);
    QString portFailure;
    const bool ran = m_bus.Run(
        texts::kCommandReadAll,
        [&] {
            m_bus.Session()->ReadMeters(
                targets, session::kReadTelegrams, [&](int index, const session::SelectedReadResult &one) {
                    const session::Result outcome = session::MeterSession::ReadOutcome(targets.at(index), one);
                    read += outcome.Ok() ? 1 : 0;
                    const QString failure = outcome.Ok() ? QString()
                                                         : QString(outcome.caption + QStringLiteral(": ") + outcome.text)
                                                               .replace(QStringLiteral("\r\n"), QStringLiteral(" "));
                    if (m_readings)
                        m_readings->Add(targets.at(index), one, failure, m_bus.Clock());
                    m_progress->setValue(index + 1);
                    SetProgressText(texts::kOverviewReadProgress.arg(std::min(index + 2, count)).arg(count).arg(read));
                });
        },
        &portFailure);
    SetRunning(false);
    if (!ran)
        SetProgressText(texts::kOverviewBusy);
    else if (!portFailure.isEmpty())
        SetProgressText(texts::kOverviewReadPortFailed.arg(m_bus.PortName(), portFailure).arg(read).arg(count));
    else
        SetProgressText((m_cancelled ? texts::kOverviewReadCancelled : texts::kOverviewReadDone).arg(read).arg(count));
    if (m_readings) {
        m_readings->raise();
        m_readings->activateWindow();
    }
    emit allRead();
}

QByteArray TBusOverview::Csv() const
{
    return TableCsv(m_table, texts::kOverviewColumns);
}

void TBusOverview::Export()
{
    ExportTable(this, m_bus.IniFileName, texts::kExportMetersName, Csv(), m_json);
}
