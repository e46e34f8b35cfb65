// The session's record against the meter simulator over TCP loopback and a
// real SQLite file in a temporary folder: what a verified write leaves (each
// value before, written, read back, and its telegrams as the log showed
// them), a refused change, and what the session does when the record cannot
// be written.

#include "meter_session.h"
#include "meter_simulator.h"
#include "store.h"
#include "../loopback_port.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using session::MeterSession;
using session::Status;

Q_DECLARE_METATYPE(session::Status)
Q_DECLARE_METATYPE(record::Outcome)

class TestSessionRecord : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QString error;
        m_store = record::Store::Open(m_dir->filePath(QStringLiteral("protokoll.sqlite")), &error);
        QVERIFY2(m_store, qPrintable(error));
        m_sim = std::make_unique<sim::MeterSimulator>();
        QVERIFY(m_sim->listen());
        m_session = std::make_unique<MeterSession>();
        m_session->Pause = [](int) {};
        m_session->OnExchange = [this](const session::ExchangeRecord &r) {
            for (const session::LoggedTelegram &t : r.Logged())
                m_logged.append({t.tx, t.rx, t.reason});
        };
        m_session->OnRecordWarning = [this](const QString &warning) { m_warnings << warning; };
        m_session->OpenPort(LoopbackPort(*m_sim));
        m_session->SetResponseTimeout(kLoopbackResponseMs);
        m_session->UseRecord(Recording());
        m_logged.clear();
        m_warnings.clear();
    }
    void cleanup()
    {
        m_session.reset();
        m_sim.reset();
        m_store.reset();
        m_dir.reset();
    }

    // The write's entry holds each value asked for as the meter held it,
    // as written and as read back, the meter as read, and every telegram of
    // the write in the order the log showed it.
    void verifiedWrite()
    {
        meter::WriteInput changes;
        changes.primaryAddress = {true, 7};
        changes.nextDueDate = {true, meter::DateTimeParts{0, 0, 1, 6, 27}};
        const session::VerifiedWriteResult w = m_session->WriteVerified(1, changes, config::WriteAccess::Default());
        QVERIFY2(w.Ok() && w.notTaken.isEmpty(), qPrintable(w.text));

        const QList<record::Entry> entries = Entries();
        QCOMPARE(entries.size(), 1);
        const record::Entry &e = entries.first();
        QCOMPARE(e.operation, session::operation::kWrite);
        QCOMPARE(e.outcome, record::Outcome::Ok);
        QCOMPARE(e.address, QStringLiteral("1"));
        QCOMPARE(e.meterId, QStringLiteral("12345678"));
        QCOMPARE(e.manufacturer, QStringLiteral("QZR"));
        QCOMPARE(e.meterVersion, QStringLiteral("01"));
        QCOMPARE(e.context.station, QStringLiteral("pruefplatz"));
        QCOMPARE(e.context.mode, record::kModeNormal);
        QCOMPARE(e.port, LoopbackPort(*m_sim));
        QCOMPARE(e.baud, 2400);
        QVERIFY(e.start.isValid() && e.end >= e.start);
        const QList<record::Value> expected{
            {QStringLiteral("Primäradresse"), QStringLiteral("1"), QStringLiteral("7"), QStringLiteral("7")},
            {QStringLiteral("Nächster Stichtag"), QStringLiteral("01.01.11_00:00"), QStringLiteral("01.06.27_00:00"),
             QStringLiteral("01.06.27_00:00")},
        };
        QCOMPARE(e.values, expected);
        // Read, SND_UD, read-back: every pair the log showed, link resets included.
        QCOMPARE(e.telegrams, m_logged);
        QVERIFY(e.telegrams.size() >= 3);
    }

    // A change refused by its checks or by the one-meter rule at 254 is
    // recorded with its reason; the refused values with it.
    void refusedChange_data()
    {
        QTest::addColumn<int>("meters");
        QTest::addColumn<int>("primaryAddress");
        QTest::addColumn<Status>("status");
        QTest::addColumn<QString>("written");
        QTest::newRow("Adresse außerhalb") << 1 << 251 << Status::InputRefused << "251";
        QTest::newRow("mehrere Zähler an 254") << 2 << 9 << Status::SeveralMeters << "9";
    }
    void refusedChange()
    {
        QFETCH(int, meters);
        QFETCH(int, primaryAddress);
        QFETCH(Status, status);
        QFETCH(QString, written);
        QList<sim::MeterState> states(meters);
        for (int i = 0; i < meters; ++i)
            states[i].id = 0x12345670 + uint32_t(i);
        m_sim->setMeters(states);
        meter::WriteInput changes;
        changes.primaryAddress = {true, primaryAddress};
        const session::VerifiedWriteResult w = m_session->WriteVerified(254, changes, config::WriteAccess::Default());
        QCOMPARE(w.status, status);

        const QList<record::Entry> entries = Entries();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().outcome, record::Outcome::Refused);
        QCOMPARE(entries.first().message, w.text);
        QCOMPARE(entries.first().values.size(), 1);
        QCOMPARE(entries.first().values.first().written, written);
        QCOMPARE(entries.first().values.first().readBack, QString());
    }

    // Without its record a change is refused before its first telegram
    // unless the record is optional; a read goes on either way. Each time
    // not recorded is said as a warning.
    void storeUnavailable_data()
    {
        QTest::addColumn<bool>("required");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<Status>("status");
        QTest::addColumn<int>("telegrams");
        QTest::newRow("Reset, Pflicht") << true << "reset" << Status::RecordUnavailable << 0;
        QTest::newRow("Reset, Pflicht=0") << false << "reset" << Status::Ok << 1;
        QTest::newRow("Freeze, Pflicht") << true << "freeze" << Status::RecordUnavailable << 0;
        QTest::newRow("Lesen, Pflicht") << true << "read" << Status::Ok << 1;
    }
    void storeUnavailable()
    {
        QFETCH(bool, required);
        QFETCH(QString, operation);
        QFETCH(Status, status);
        QFETCH(int, telegrams);
        session::Recording recording = Recording();
        recording.store = nullptr;
        recording.unavailable = QStringLiteral("Protokoll /nirgends lässt sich nicht öffnen");
        recording.required = required;
        m_session->UseRecord(recording);
        int received = 0;
        connect(m_sim.get(), &sim::MeterSimulator::telegramReceived, this, [&received](const QByteArray &t) {
            if (t.size() > 1 && uint8_t(t[1]) != 0x40)  // not counting link resets (SND_NKE)
                ++received;
        });

        session::Result r;
        if (operation == u"reset")
            r = m_session->Reset(1);
        else if (operation == u"freeze")
            r = m_session->Freeze();
        else
            r = m_session->Read(1);
        QCOMPARE(r.status, status);
        QCOMPARE(received, telegrams);
        if (status == Status::RecordUnavailable) {
            QVERIFY2(r.text.contains(recording.unavailable) && r.text.contains(QStringLiteral("Pflicht=0")),
                     qPrintable(r.text));
            QVERIFY(m_warnings.isEmpty());
        } else {
            QCOMPARE(m_warnings.size(), 1);
            QVERIFY2(m_warnings.first().contains(recording.unavailable), qPrintable(m_warnings.first()));
        }
    }

    // With reads turned off, a read leaves nothing and a change is still
    // recorded.
    void readsOff()
    {
        session::Recording recording = Recording();
        recording.reads = false;
        m_session->UseRecord(recording);
        QVERIFY(m_session->Read(1).Ok());
        QVERIFY(m_session->Scan(1, 2, 100).Ok());
        QVERIFY(m_session->Reset(1).Ok());
        const QList<record::Entry> entries = Entries();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().operation, session::operation::kReset);
    }

private:
    session::Recording Recording() const
    {
        session::Recording r;
        r.store = m_store.get();
        r.context = record::Context{QStringLiteral("pruefplatz"), QStringLiteral("techniker"), QStringLiteral("1.1"),
                                    QStringLiteral("abc"), record::kModeNormal};
        return r;
    }
    QList<record::Entry> Entries()
    {
        const auto found = m_store->Find({});
        return found ? *found : QList<record::Entry>();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<record::Store> m_store;
    std::unique_ptr<sim::MeterSimulator> m_sim;
    std::unique_ptr<MeterSession> m_session;
    QList<record::Telegram> m_logged;
    QStringList m_warnings;
};

QTEST_GUILESS_MAIN(TestSessionRecord)
#include "tst_session_record.moc"
