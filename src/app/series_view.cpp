#include "series_view.h"

#include "app_texts.h"
#include "bus_access.h"
#include "desktop.h"
#include "messages.h"
#include "series_label.h"
#include "series_texts.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

OpenProfileFunction OpenProfileHook;

namespace {

QTableWidget *Table(QWidget *parent, const char *name, const QStringList &columns)
{
    auto *table = new QTableWidget(0, int(columns.size()), parent);
    table->setObjectName(QLatin1String(name));
    table->setHorizontalHeaderLabels(columns);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setTabKeyNavigation(false);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setWordWrap(false);
    return table;
}

void AddRow(QTableWidget *table, const QStringList &cells)
{
    const int row = table->rowCount();
    table->insertRow(row);
    for (int column = 0; column < cells.size(); ++column)
        table->setItem(row, column, new QTableWidgetItem(cells.at(column)));
}

// Prints `label` on the default printer, on a page of the label's size.
bool PrintLabel(const MeterLabel &label, QString *problem)
{
    QPrinter printer(QPrinterInfo::defaultPrinter());
    printer.setFullPage(true);
    printer.setPageSize(QPageSize(label.sizeMm, QPageSize::Millimeter));
    printer.setPageMargins(QMarginsF());
    QPainter painter;
    if (!painter.begin(&printer)) {
        *problem = texts::kSeriesPrintFailed.arg(printer.printerName());
        return false;
    }
    PaintLabel(painter, printer.pageRect(QPrinter::DevicePixel), label);
    return painter.end();
}

} // namespace

TSeriesView *TSeriesView::Open(BusAccess &bus, const config::WriteAccess &access, bool factoryMode)
{
    QWidget *window = bus.Window();
    const QString file = OpenProfileHook
                             ? OpenProfileHook(QDir::currentPath())
                             : QFileDialog::getOpenFileName(window, texts::kSeriesOpenCaption, QDir::currentPath(),
                                                            texts::kSeriesProfileFilter);
    if (file.isEmpty())
        return nullptr;
    QString error;
    std::optional<session::SeriesProfile> profile =
        session::LoadSeriesProfile(file, access, bus.Clock(), &error);
    if (profile && profile->NeedsFactoryMode() && !factoryMode)
        error = texts::kProfileFactoryOnly.arg(file, profile->FactoryValues());
    if (!error.isEmpty() || !profile) {
        ShowMessage(error, texts::kSeriesCaption);
        return nullptr;
    }
    auto *view = new TSeriesView(bus, std::move(*profile), access);
    PlaceNear(view, window);
    view->show();
    view->raise();
    view->activateWindow();
    return view;
}

TSeriesView::TSeriesView(BusAccess &bus, session::SeriesProfile profile, const config::WriteAccess &access)
    : QWidget(bus.Window(), Qt::Window), m_bus(bus), m_profile(std::move(profile)), m_access(access)
{
    setObjectName(QStringLiteral("SeriesView"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(texts::kSeriesTitle.arg(m_profile.range.name));

    // What every meter gets: the series' ID and address, then the profile's
    // values as the file gives them.
    QTableWidget *values = Table(this, "Values", {texts::kSeriesValue, texts::kSeriesValueText});
    AddRow(values, {texts::kSeriesIds, texts::kSeriesIdRange.arg(record::SeriesIdText(m_profile.range.first),
                                                                 record::SeriesIdText(m_profile.range.last))});
    if (m_profile.primaryAddress)
        AddRow(values, {meter::Describe(meter::WriteValue::PrimaryAddress).label,
                        QString::number(*m_profile.primaryAddress)});
    for (const auto &[value, text] : m_profile.values)
        AddRow(values, {meter::Describe(value).label, text});
    values->resizeColumnsToContents();
    values->setFocusPolicy(Qt::NoFocus);

    m_status = new QLabel(texts::kSeriesConnect, this);
    m_status->setObjectName(QStringLiteral("Status"));
    QFont big = m_status->font();
    big.setPointSizeF(big.pointSizeF() * 2);
    big.setBold(true);
    m_status->setFont(big);
    m_status->setWordWrap(true);
    m_status->setMinimumHeight(m_status->fontMetrics().height() * 2);
    m_nextId = new QLabel(this);
    m_nextId->setObjectName(QStringLiteral("NextId"));
    m_counts = new QLabel(this);
    m_counts->setObjectName(QStringLiteral("Counts"));

    m_count = new QSpinBox(this);
    m_count->setObjectName(QStringLiteral("Count"));
    m_count->setRange(0, 99999999);
    m_count->setSpecialValueText(texts::kSeriesUnlimited);
    m_print = new QCheckBox(texts::kSeriesPrint, this);
    m_print->setObjectName(QStringLiteral("Print"));
    // Only where a printer is set up; the PDFs are written either way.
    m_print->setEnabled(!QPrinterInfo::defaultPrinter().isNull());
    auto *labels = new QLabel(texts::kSeriesLabelsIn.arg(QDir::toNativeSeparators(LabelFolder())), this);
    labels->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *settings = new QFormLayout;
    auto *countLabel = new QLabel(texts::kSeriesCount, this);
    countLabel->setBuddy(m_count);
    settings->addRow(countLabel, m_count);
    settings->addRow(m_print);
    settings->addRow(labels);

    m_meters = Table(this, "Meters", {texts::kSeriesMeterId, texts::kSeriesMeterOutcome, texts::kSeriesMeterNote});
    m_meters->setFocusPolicy(Qt::NoFocus);

    m_start = new QPushButton(texts::kSeriesStart, this);
    m_start->setObjectName(QStringLiteral("Start"));
    m_cancel = new QPushButton(texts::kSeriesCancel, this);
    m_cancel->setObjectName(QStringLiteral("Cancel"));
    m_cancel->setEnabled(false);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_start);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_status);
    layout->addWidget(m_nextId);
    layout->addWidget(m_counts);
    layout->addWidget(values, 1);
    layout->addLayout(settings);
    layout->addWidget(m_meters, 1);
    layout->addLayout(buttons);
    resize(560, 620);

    connect(m_start, &QPushButton::clicked, this, &TSeriesView::Start);
    connect(m_cancel, &QPushButton::clicked, this, &TSeriesView::Cancel);
    m_start->setFocus();
    ShowSeriesState();
}

TSeriesView::~TSeriesView() = default;

QString TSeriesView::LabelFolder() const
{
    // Named after the file, not the series: a series' name is free text.
    const QFileInfo file(m_profile.fileName);
    return file.dir().filePath(file.completeBaseName() + texts::kSeriesLabelFolderSuffix);
}

void TSeriesView::Start()
{
    session::MeterSession *session = m_bus.Session();
    if (m_station || !session)
        return;
    session::StationSetup setup;
    setup.profile = m_profile;
    setup.access = m_access;
    setup.count = m_count->value();
    setup.clock = [this] { return m_bus.Clock(); };
    session::SeriesStation station(*session, setup);
    station.OnStatus = [this](const session::StationStatus &status) { ShowStatus(status); };
    station.OnMeter = [this](const session::SeriesMeterResult &meter) { ShowMeter(meter); };
    station.MakeLabel = [this](const session::SeriesMeterResult &meter, QString *problem) {
        return MakeLabel(meter, problem);
    };
    m_station = &station;
    m_start->setEnabled(false);
    m_count->setEnabled(false);
    m_cancel->setEnabled(true);
    m_cancel->setFocus();
    session::StationSummary summary;
    m_bus.Run(texts::kCommandSeries, [&] { summary = station.Run(); });
    m_station = nullptr;
    m_start->setEnabled(true);
    m_count->setEnabled(true);
    m_cancel->setEnabled(false);
    m_start->setFocus();
    ShowSeriesState();
    if (m_closePending) {
        close();
        return;
    }
    if (!summary.problem.isEmpty()) {
        m_status->setText(summary.problem);
        ShowMessage(summary.problem, texts::kSeriesCaption);
    }
}

void TSeriesView::Cancel()
{
    if (m_station)
        m_station->Cancel();
}

void TSeriesView::ShowStatus(const session::StationStatus &status)
{
    m_status->setText(status.text);
    // The station's steps beside the exchanges in the one log; the waits
    // only as their first line.
    if (status.state != session::StationState::WaitingForRemoval)
        m_bus.Log(texts::kSeriesLog.arg(m_profile.range.name, status.text));
}

void TSeriesView::ShowMeter(const session::SeriesMeterResult &meter)
{
    QString note = meter.label.isEmpty() ? meter.labelProblem : QFileInfo(meter.label).fileName();
    if (meter.outcome != session::SeriesOutcome::Programmed && meter.outcome != session::SeriesOutcome::AlreadyProgrammed)
        note = meter.text.simplified();
    AddRow(m_meters, {meter.id.isEmpty() ? meter.meterId : meter.id, session::SeriesOutcomeKey(meter.outcome), note});
    m_meters->scrollToBottom();
    ShowSeriesState();
}

void TSeriesView::ShowSeriesState()
{
    session::MeterSession *session = m_bus.Session();
    if (!session)
        return;
    QString problem;
    session::StationSetup setup;
    setup.profile = m_profile;
    const std::optional<record::SeriesState> state = session::SeriesStation(*session, setup).State(&problem);
    const record::SeriesRange &range = m_profile.range;
    // A series no station has begun: every ID is left.
    const quint32 total = range.last - range.first + 1;
    const quint32 left = state ? state->left : total;
    m_nextId->setText(left > 0 ? texts::kSeriesNextId.arg(record::SeriesIdText(range.last - left + 1))
                               : texts::kSeriesNoIdLeft);
    m_counts->setText(texts::kSeriesCounts.arg(state ? state->programmed : 0)
                          .arg(state ? state->failed + state->unknown : 0)
                          .arg(left));
}

QString TSeriesView::MakeLabel(const session::SeriesMeterResult &meter, QString *problem)
{
    const MeterLabel label =
        SeriesMeterLabel(m_profile.range.name, meter.readBack.header, meter.readBack.answer, m_profile.labelMm);
    const QString folder = LabelFolder();
    const QString path = session::SeriesLabelFile(folder, meter.id);
    if (!QDir().mkpath(folder) || !WriteLabelPdf(label, path, problem))
        return QString();
    if (m_print->isChecked() && m_print->isEnabled())
        PrintLabel(label, problem);
    return path;
}

void TSeriesView::keyPressEvent(QKeyEvent *event)
{
    // Esc stops a run first; Enter starts one from wherever the focus is.
    if (event->key() == Qt::Key_Escape && m_station) {
        Cancel();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !m_station) {
        Start();
        return;
    }
    if (IsCloseKey(event)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TSeriesView::closeEvent(QCloseEvent *event)
{
    // Not while the station waits in the event loop: the view goes when
    // the run has ended, which the cancel makes at once.
    if (m_station) {
        m_closePending = true;
        Cancel();
        hide();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}
