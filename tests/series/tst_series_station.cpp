// A station run against the simulator's station mode on the in-process
// line under the virtual clock, with the record in a real SQLite file: meter
// after meter programmed with consecutive IDs, read back, labelled and
// recorded; a meter the series programmed already skipped without an ID;
// several meters on the line refused until one is left.

#include "meter_label.h"
#include "meter_session.h"
#include "meter_simulator.h"
#include "series_label.h"
#include "series_station.h"
#include "series_texts.h"
#include "station_mode.h"
#include "store.h"
#include "../label/pdf_text.h"
#include "../loopback_port.h"
#include "../virtual_clock_main.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using session::SeriesOutcome;
using session::StationState;

namespace {

const QByteArray kProfile = "[Serie]\nName=Los 27\nIDs=27000001-27000100\nAdresse=1\n"
                            "[Werte]\nmanufacturer=QZR\nfabrication-date=now\nclock=now\n"
                            "next-due=01.01.28_00:00\nimport-energy=0\nexport-energy=0\nrated-current=A1\n"
                            "input-voltage=U3\n";
const QDateTime kNow(QDate(2026, 12, 18), QTime(9, 30));
// The meter as it leaves the assembly: the factory default ID.
constexpr uint32_t kFactoryId = 0x99999999;

sim::MeterState FreshMeter()
{
    sim::MeterState m;
    m.id = kFactoryId;
    m.primaryAddress = 0;
    return m;
}

} // namespace

class TestSeriesStation : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QString error;
        m_store = record::Store::Open(m_dir->filePath(QStringLiteral("protokoll.sqlite")), &error);
        QVERIFY2(m_store, qPrintable(error));
        m_sim = std::make_unique<sim::MeterSimulator>();
        m_sim->listenInProcess();
        m_sim->setMeters({FreshMeter()});
        m_session = std::make_unique<session::MeterSession>();
        m_session->Pause = [](int ms) { VirtualWaitFor([] { return false; }, ms); };
        session::Recording recording;
        recording.store = m_store.get();
        recording.context = record::Context{QStringLiteral("station-1"), QStringLiteral("werker"), QStringLiteral("1.1"),
                                            QStringLiteral("abc"), record::kModeFactory};
        m_session->UseRecord(recording);
        QVERIFY(m_session->OpenPort(LoopbackPort(*m_sim)));
        const auto profile =
            session::ParseSeriesProfile(kProfile, QStringLiteral("los27.ini"), config::WriteAccess::Default(), kNow, &error);
        QVERIFY2(profile, qPrintable(error));
        m_profile = *profile;
        m_statuses.clear();
        m_meters.clear();
    }
    void cleanup()
    {
        m_session.reset();
        m_sim.reset();
        m_store.reset();
        m_dir.reset();
    }

    // Five meters: consecutive IDs, every value read back as written, a
    // label per meter whose text holds its ID, one entry per meter tied to
    // the series, and the series' count.
    void fiveMeters()
    {
        sim::StationMode station(*m_sim, FreshMeter(), 1500);
        const session::StationSummary summary = Run(5, true);
        QCOMPARE(summary.programmed, 5);
        QVERIFY(summary.Complete(5));
        QCOMPARE(m_meters.size(), 5);
        for (int i = 0; i < 5; ++i) {
            const session::SeriesMeterResult &r = m_meters[i];
            const QString id = QString::number(27000001 + i);
            QCOMPARE(r.outcome, SeriesOutcome::Programmed);
            QCOMPARE(r.id, id);
            QCOMPARE(r.meterId, QStringLiteral("99999999"));
            QCOMPARE(r.idState, record::Outcome::Ok);
            QVERIFY(!r.values.isEmpty());
            for (const record::Value &v : r.values)
                QVERIFY2(v.readBack == v.written, qPrintable(v.name + u' ' + v.written + u' ' + v.readBack));
            QVERIFY2(r.label.endsWith(id + QStringLiteral(".pdf")), qPrintable(r.label + r.labelProblem));
            QFile label(r.label);
            QVERIFY(label.open(QIODevice::ReadOnly));
            const QStringList text = pdf_text::PageText(label.readAll());
            QVERIFY2(text.join(u' ').contains(id), qPrintable(text.join(u'|')));
            QVERIFY(text.join(u' ').contains(QStringLiteral("Los 27")));
        }
        QCOMPARE(station.connected(), 5);
        // The station's words, in order, for the first meter.
        const QStringList first = m_statuses.mid(0, 3);
        QCOMPARE(first, (QStringList{texts::kSeriesConnect, texts::kSeriesProgramming.arg(QStringLiteral("27000001")),
                                     texts::kSeriesDone.arg(QStringLiteral("27000001"))}));

        record::Filter filter;
        filter.series = m_profile.range.name;
        const auto entries = m_store->Find(filter);
        QVERIFY(entries);
        QCOMPARE(entries->size(), 5);
        for (const record::Entry &e : *entries) {
            QCOMPARE(e.outcome, record::Outcome::Ok);
            QCOMPARE(e.operation, session::operation::kWrite);
            QCOMPARE(e.context.station, QStringLiteral("station-1"));
            QVERIFY(!e.telegrams.isEmpty());
        }
        const auto state = m_store->StateOfSeries(m_profile.range.name);
        QVERIFY(state);
        QCOMPARE(state->programmed, 5);
        QCOMPARE(state->left, 95u);
        QVERIFY(state->review.isEmpty());
    }

    // A meter that carries an ID this series programmed is said so and
    // uses no ID; the next meter gets the next one.
    void alreadyProgrammedSkipped()
    {
        sim::StationMode station(*m_sim, FreshMeter(), 1500);
        QCOMPARE(Run(1, false).programmed, 1);
        // The programmed meter comes back; once it is taken off, a fresh one.
        VirtualWaitFor([&] { return station.connected() == 2; }, 5000);
        sim::MeterState again = FreshMeter();
        again.id = 0x27000001;
        m_sim->state() = again;
        m_meters.clear();
        int swaps = 0;
        m_onStatus = [&](const session::StationStatus &s) {
            if (s.state == StationState::AlreadyProgrammed && swaps++ == 0)
                SwapMeterLater();
        };
        QCOMPARE(Run(1, false).programmed, 1);
        QCOMPARE(m_meters.size(), 2);
        QCOMPARE(m_meters[0].outcome, SeriesOutcome::AlreadyProgrammed);
        QCOMPARE(m_meters[0].id, QStringLiteral("27000001"));
        QVERIFY(m_statuses.contains(texts::kSeriesAlreadyProgrammed.arg(QStringLiteral("27000001"))));
        QCOMPARE(m_meters[1].id, QStringLiteral("27000002"));
        const auto state = m_store->StateOfSeries(m_profile.range.name);
        QCOMPARE(state->programmed, 2);
        QCOMPARE(state->left, 98u);
        // Its step is an entry of the series too.
        record::Filter filter;
        filter.series = m_profile.range.name;
        const auto entries = m_store->Find(filter);
        QCOMPARE(entries->size(), 3);
        QCOMPARE(entries->at(1).message, texts::kSeriesRecordAlready);
        QCOMPARE(entries->at(1).meterId, QStringLiteral("27000001"));
    }

    // Two meters answer at 254: refused in words, recorded once, no ID
    // used; once one is taken off, the other is programmed.
    void severalMetersRefused()
    {
        sim::MeterState second = FreshMeter();
        second.id = 0x99999998;
        m_sim->setMeters({FreshMeter(), second});
        m_onStatus = [&](const session::StationStatus &s) {
            if (s.state == StationState::SeveralMeters)
                QTimer::singleShot(3000, m_sim.get(), [this] { m_sim->setMeters({FreshMeter()}); });
        };
        QCOMPARE(Run(1, false).programmed, 1);
        QVERIFY(m_statuses.contains(texts::kSeriesSeveralMeters));
        QCOMPARE(m_meters.size(), 2);
        QCOMPARE(m_meters[0].outcome, SeriesOutcome::Refused);
        QCOMPARE(m_meters[0].status, session::Status::SeveralMeters);
        QVERIFY(m_meters[0].id.isEmpty());
        QCOMPARE(m_meters[1].id, QStringLiteral("27000001"));
        record::Filter filter;
        filter.series = m_profile.range.name;
        const auto entries = m_store->Find(filter);
        QCOMPARE(entries->size(), 2);
        QCOMPARE(entries->first().outcome, record::Outcome::Refused);
    }

private:
    session::StationSummary Run(int count, bool labels)
    {
        session::StationSetup setup{m_profile, config::WriteAccess::Default(), count, [] { return kNow; }};
        session::SeriesStation station(*m_session, setup);
        station.OnStatus = [this](const session::StationStatus &s) {
            m_statuses.append(s.text);
            if (m_onStatus)
                m_onStatus(s);
        };
        station.OnMeter = [this](const session::SeriesMeterResult &r) { m_meters.append(r); };
        if (labels)
            station.MakeLabel = [this](const session::SeriesMeterResult &r, QString *problem) {
                const MeterLabel label =
                    SeriesMeterLabel(m_profile.range.name, r.readBack.header, r.readBack.answer, m_profile.labelMm);
                const QString path = session::SeriesLabelFile(m_dir->path(), r.id);
                return WriteLabelPdf(label, path, problem) ? path : QString();
            };
        // A station that waits for ever fails the test instead of hanging it.
        QTimer limit;
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, this, [&station] {
            qWarning("the station did not finish in time");
            station.Cancel();
        });
        limit.start(600000);
        return station.Run();
    }
    // Takes the meter off for a moment and connects a fresh one.
    void SwapMeterLater()
    {
        m_sim->faults().silent = true;
        QTimer::singleShot(2000, m_sim.get(), [this] {
            m_sim->state() = FreshMeter();
            m_sim->faults().silent = false;
        });
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<record::Store> m_store;
    std::unique_ptr<sim::MeterSimulator> m_sim;
    std::unique_ptr<session::MeterSession> m_session;
    session::SeriesProfile m_profile;
    QStringList m_statuses;
    QList<session::SeriesMeterResult> m_meters;
    std::function<void(const session::StationStatus &)> m_onStatus;
};

QZR_VIRTUAL_CLOCK_MAIN_WITH(TestSeriesStation, QGuiApplication)
#include "tst_series_station.moc"
