// The meter session against the meter simulator on the in-process line under
// the virtual clock: what each operation sends and the result it classifies,
// the refusals that send nothing, one operation at a time, and a port map
// per session. (An interrupt during a held TCP connect: tst_session_sockets.)
#include "mbus_frame.h"
#include "meter_session.h"
#include "meter_simulator.h"
#include "../meter_bus.h"
#include "../loopback_port.h"
#include "../received_telegrams.h"
#include "../virtual_clock_main.h"
#include "texts.h"

#include <QtTest>

#include <algorithm>

#include <memory>

using session::MeterSession;
using session::Status;

Q_DECLARE_METATYPE(session::Status)
Q_DECLARE_METATYPE(meter::SelectionOutcome)
Q_DECLARE_METATYPE(QList<session::WriteValue>)
Q_DECLARE_METATYPE(session::Heard)

namespace {

// Writable in normal mode: address, ID and next due date.
meter::WriteInput NormalWrite()
{
    meter::WriteInput in;
    in.primaryAddress = {true, 5};
    in.id = {true, 0x12345678};
    in.nextDueDate = {true, meter::DateTimeParts{0, 0, 1, 1, 11}};
    return in;
}

// The telegrams a meter received, without the link resets (SND_NKE) ahead of
// the first exchange with an address.
QList<QByteArray> Received(const sim::MeterSimulator &meter)
{
    return WithoutLinkResets(meter.received());
}

// The try lines of an exchange whose `tries` tries all stayed unanswered;
// at the broadcast address that is what each try expected.
QStringList Unanswered(int tries, bool broadcast = false)
{
    QStringList lines;
    for (int i = 1; i <= tries; ++i)
        lines.append(QStringLiteral("Versuch %1: %2")
                         .arg(i)
                         .arg(broadcast ? "gesendet (Adresse 255: kein Zähler antwortet)" : "keine Antwort"));
    return lines;
}

} // namespace

class TestSession : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        m_sim = std::make_unique<sim::MeterSimulator>();
        m_sim->listenInProcess();
        m_session = std::make_unique<MeterSession>();
        m_session->OnExchange = [this](const session::ExchangeRecord &r) { m_log.append(r); };
        m_session->OpenPort(LoopbackPort(*m_sim));
        m_session->SetBaudRate(session::BaudRate::Baud9600);  // short time-outs
        m_session->SetResponseTimeout(kLoopbackResponseMs);
        m_log.clear();
    }
    void cleanup()
    {
        m_session.reset();
        m_sim.reset();
    }

    // Each operation: its telegrams on the line, its result, one log record
    // per exchange with the link reset ahead of it, what was sent and
    // received, and why its tries failed.
    void operations_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<int>("telegrams");
        QTest::addColumn<Status>("status");
        QTest::addColumn<QString>("caption");
        QTest::newRow("read") << "read 1" << false << 1 << Status::Ok << QString();
        QTest::newRow("read of a silent meter") << "read 1" << true << 3 << Status::Timeout << "Empfangs Timeout";
        QTest::newRow("read at 255") << "read 255" << false << 3 << Status::Broadcast << QString();
        QTest::newRow("write") << "write 1" << false << 1 << Status::Ok << QString();
        QTest::newRow("reset of a silent meter") << "reset 1" << true << 3 << Status::Timeout << "Empfangs Timeout";
        QTest::newRow("freeze") << "freeze" << false << 3 << Status::Broadcast << QString();
        QTest::newRow("meter baud rate") << "baud 1" << false << 1 << Status::Ok << QString();
        QTest::newRow("rtc on") << "rtc 1" << false << 1 << Status::Ok << QString();
    }
    void operations()
    {
        QFETCH(QString, operation);
        QFETCH(bool, silent);
        QFETCH(int, telegrams);
        QFETCH(Status, status);
        QFETCH(QString, caption);
        m_sim->faults().silent = silent;
        const QStringList op = operation.split(u' ');
        // Each names its address but the freeze, which goes to every meter.
        const uint8_t address = op[0] == "freeze" ? mbus::kAddressBroadcast : uint8_t(op[1].toInt());
        session::Result r;
        if (op[0] == "read") {
            const session::ReadResult read = m_session->Read(address);
            QCOMPARE(read.answered, status == Status::Ok);
            QCOMPARE(read.known, status == Status::Ok);
            QCOMPARE(read.answer, status == Status::Ok ? m_sim->sent().last() : QByteArray());
            r = read;
        } else if (op[0] == "write") {
            r = m_session->Write(address, NormalWrite(), config::WriteAccess::Default());
        } else if (op[0] == "reset") {
            r = m_session->Reset(address);
        } else if (op[0] == "freeze") {
            r = m_session->Freeze();
        } else if (op[0] == "baud") {
            r = m_session->SetMeterBaudRate(address, session::BaudRate::Baud9600);
        } else {
            r = m_session->Rtc(address, true);
        }
        QCOMPARE(r.status, status);
        QCOMPARE(r.caption, caption);
        QCOMPARE(r.Ok(), caption.isEmpty());
        QCOMPARE(Received(*m_sim).size(), telegrams);
        QCOMPARE(m_sim->received().first(), mbus::BuildSndNke(address));
        QCOMPARE(m_log.size(), 1);
        QCOMPARE(m_log[0].resetTx, mbus::BuildSndNke(address));
        // No answer to the link reset from a silent meter or from 255.
        QCOMPARE(m_log[0].resetRx, silent || address == mbus::kAddressBroadcast ? QByteArray() : QByteArray(1, char(mbus::kAck)));
        QCOMPARE(m_log[0].tx, m_sim->received().last());
        QCOMPARE(m_log[0].rx, silent || status == Status::Broadcast ? QByteArray() : m_sim->sent().last());
        QCOMPARE(m_log[0].tries,
                 telegrams > 1 ? Unanswered(telegrams, address == mbus::kAddressBroadcast) : QStringList());
        // Nothing arrived for a try that was not answered.
        QCOMPARE(m_log[0].received.size(), telegrams);
        QCOMPARE(m_log[0].received.last(), m_log[0].rx);
        // The broadcast rule leaves the link status to the front end.
        QCOMPARE(m_session->Link().LinkStatus, status == Status::Ok ? LinkStatus::Ok : LinkStatus::Timeout);
    }

    // A change sent to 254 reaches every meter on the line: it goes out
    // only after a read at 254 found one meter there. Two meters answer at
    // once and garble the read: refused, and nothing that changes a meter
    // is sent.
    void oneMeterAt254_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("meters");
        QTest::addColumn<Status>("status");
        for (const char *op : {"reset", "baud", "rtc"}) {
            QTest::addRow("%s, one meter", op) << op << 1 << Status::Ok;
            QTest::addRow("%s, two meters", op) << op << 2 << Status::SeveralMeters;
        }
    }
    void oneMeterAt254()
    {
        QFETCH(QString, operation);
        QFETCH(int, meters);
        QFETCH(Status, status);
        if (meters == 2) {
            sim::MeterState other;
            other.primaryAddress = 2;
            other.id = 0x87654321;
            m_sim->setMeters({sim::MeterState{}, other});
        }
        const auto run = [&] {
            if (operation == "reset")
                return m_session->Reset(254);
            if (operation == "baud")
                return m_session->SetMeterBaudRate(254, session::BaudRate::Baud9600);
            return m_session->Rtc(254, true);
        };
        const session::Result r = run();
        QCOMPARE(r.status, status);
        const QList<QByteArray> received = Received(*m_sim);
        QVERIFY(!received.isEmpty());
        QCOMPARE(received.first(), mbus::BuildReqUd2(true, 254));
        const qsizetype changes =
            std::count_if(received.begin(), received.end(), [](const QByteArray &t) { return t.size() > 5; });
        QCOMPARE(changes, qsizetype(status == Status::Ok ? 1 : 0));
        if (status == Status::SeveralMeters) {
            QCOMPARE(r.caption, QString("Abbruch"));
            QCOMPARE(r.text, QString("Mehrere Zähler antworten an Adresse 254; nichts wurde geändert.\r\n"
                                     "Bitte die Primär- oder Sekundäradresse des Zählers wählen."));
            for (int i = 0; i < m_sim->meterCount(); ++i) {
                QCOMPARE(m_sim->meter(i).applicationResets, 0);
                QCOMPARE(m_sim->meter(i).baudRate, 2400);
                QVERIFY(!m_sim->meter(i).rtcCalibration);
            }
        }
    }

    // Two meters garble the first try at 254; one of them falls silent and
    // a later try brings one clean answer: the guard still refuses, since
    // the clean answer does not show that only one meter is there.
    void oneMeterAt254AfterGarbledTry()
    {
        sim::MeterState other;
        other.primaryAddress = 2;
        other.id = 0x87654321;
        m_sim->setMeters({sim::MeterState{}, other});
        bool garbled = false;
        QObject context;
        connect(m_sim.get(), &sim::MeterSimulator::answerSent, &context, [&](const QByteArray &answer) {
            if (answer.size() > 1 && !garbled) {
                garbled = true;
                m_sim->setMeters({sim::MeterState{}});
            }
        });
        const session::Result r = m_session->Reset(254);
        QVERIFY(garbled);
        QCOMPARE(r.status, Status::SeveralMeters);
        const QList<QByteArray> received = Received(*m_sim);
        QCOMPARE(received.size(), 2);
        for (const QByteArray &t : received)
            QCOMPARE(t, mbus::BuildReqUd2(true, 254));
        QCOMPARE(m_sim->state().applicationResets, 0);
    }

    // A meter that acknowledges the link reset at the first rate tried but
    // leaves the read unanswered: the search stops there, sends nothing at
    // the other rates and puts the PC back at its rate.
    void rateSearchStopsAtUnansweredRead()
    {
        // A serial line, whose rate the PC sets.
        m_session->OpenPort(m_sim->deviceName());
        m_session->SetBaudRate(session::BaudRate::Baud9600);
        QObject context;
        connect(m_sim.get(), &sim::MeterSimulator::telegramReceived, &context, [this](const QByteArray &t) {
            if (t.size() == 5 && !IsLinkReset(t))
                m_sim->faults().silent = true;
        });
        m_sim->clearLog();
        const session::BaudSearchResult r = m_session->FindBaudRate(1);
        QCOMPARE(r.status, Status::Timeout);
        QVERIFY(!r.rate);
        const QList<QByteArray> received = m_sim->received();
        QCOMPARE(std::count_if(received.begin(), received.end(), IsLinkReset), qsizetype(1));
        QCOMPARE(Received(*m_sim), QList<QByteArray>(3, mbus::BuildReqUd2(true, 1)));
        QCOMPARE(m_session->Link().BaudRate(), LineRate::Baud9600);
        QCOMPARE(m_sim->masterBaud(), 9600);
    }

    // A read over several telegrams keeps the first answer's header and
    // every answer in order; a follow-up that stays unanswered fails the
    // read with what came so far.
    void readAllFollowUpUnanswered()
    {
        m_sim->state().telegrams = {QByteArray::fromHex("025A2A041F"), QByteArray::fromHex("040310270000")};
        const auto silenceAfterFirstAnswer =
            connect(m_sim.get(), &sim::MeterSimulator::answerSent, this, [this](const QByteArray &answer) {
                if (answer.size() > 1) // past the link reset's 0xE5
                    m_sim->faults().silent = true;
            });
        const session::MultiReadResult r = m_session->ReadAll(1, 16);
        disconnect(silenceAfterFirstAnswer);
        QCOMPARE(r.status, Status::Timeout);
        QCOMPARE(r.answers, QList<QByteArray>{m_sim->sent().last()});
        QCOMPARE(r.answer, r.answers.first());
        QCOMPARE(r.header.PrimaryAddress, uint8_t(1));
        QCOMPARE(r.decoded.size(), 1);
        QVERIFY(r.decoded.first().moreRecordsFollow);
        QVERIFY(!r.moreRecords);
        QCOMPARE(Received(*m_sim).size(), 1 + 3); // the follow-up with its three tries
        QCOMPARE(m_log.size(), 2);
    }

    // A write that is refused sends nothing and says why: the first wrong
    // field, or factory values behind a malformed write-access value.
    void writeRefused()
    {
        meter::WriteInput in = NormalWrite();
        in.id.value.reset();
        session::WriteResult r = m_session->Write(254, in, config::WriteAccess::Default());
        QCOMPARE(r.status, Status::InputRefused);
        QCOMPARE(r.field, std::optional<meter::WriteValue>(meter::WriteValue::Id));
        QCOMPARE(r.text, QStringLiteral("M-Bus ID nicht gesetzt! Gültiger Bereich 00000000..99999999"));
        QCOMPARE(r.caption, QStringLiteral("Schreibabbruch bei Eingabe-Fehler"));

        const config::WriteAccess bad = config::WriteAccess::FromText(QStringLiteral("A1B2C3"), QStringLiteral("hier"));
        QVERIFY(!bad.Usable());
        in = NormalWrite();
        in.importEnergy = {true, 1000};
        r = m_session->Write(254, in, bad);
        QCOMPARE(r.status, Status::WriteAccessInvalid);
        QVERIFY(r.text.startsWith(texts::WriteAccessInvalid(QStringLiteral("hier"), QStringLiteral("A1B2C3"))));
        QVERIFY(!r.field);

        QVERIFY(m_sim->received().isEmpty());
        QVERIFY(m_log.isEmpty());

        // Without factory values the malformed value does not matter.
        r = m_session->Write(254, NormalWrite(), bad);
        QCOMPARE(r.status, Status::Ok);
        QCOMPARE(Received(*m_sim).size(), 1);
    }

    // The verified write: the read, one pause, the SND_UD, a pause and the
    // read-back, in that order; the telegram changes what was asked and
    // sends the rest back as the meter held it; the values the meter did
    // not take are named. The pauses are counted through the Pause hook.
    void writeVerified_data()
    {
        QTest::addColumn<QByteArray>("meterAccess"); // the write-access value the meter wants
        QTest::addColumn<bool>("readBack");
        QTest::addColumn<QList<session::WriteValue>>("notTaken");
        const QByteArray ours = meter::DefaultWriteAccess();
        QTest::newRow("taken") << ours << true << QList<session::WriteValue>{};
        QTest::newRow("factory block ignored")
            << QByteArray::fromHex("A1B2C3D4") << true << QList<session::WriteValue>{session::WriteValue::ImportEnergy};
        QTest::newRow("not read back") << ours << false << QList<session::WriteValue>{};
    }
    void writeVerified()
    {
        QFETCH(QByteArray, meterAccess);
        QFETCH(bool, readBack);
        QFETCH(QList<session::WriteValue>, notTaken);
        m_sim->state().writeAccess = meterAccess;
        QStringList events;
        m_session->Pause = [&events](int ms) { events << QStringLiteral("pause %1").arg(ms); };
        QObject context;
        connect(m_sim.get(), &sim::MeterSimulator::telegramReceived, &context, [&events](const QByteArray &t) {
            if (!IsLinkReset(t))
                events << (t.size() == 5 ? QStringLiteral("REQ_UD2") : QStringLiteral("SND_UD"));
        });
        meter::WriteInput changes;
        changes.nextDueDate = {true, meter::DateTimeParts{30, 12, 15, 6, 24}};
        changes.importEnergy = {true, 1000};

        const session::VerifiedWriteResult r =
            m_session->WriteVerified(254, changes, config::WriteAccess::Default(), readBack);
        QCOMPARE(r.status, Status::Ok);
        QStringList expected{"REQ_UD2", "pause 200", "SND_UD"};
        if (readBack)
            expected << "pause 200" << "REQ_UD2";
        QCOMPARE(events, expected);
        QVERIFY(r.acknowledged);
        QCOMPARE(r.readBack, readBack);
        QCOMPARE(r.changed, (QList<session::WriteValue>{session::WriteValue::NextDue, session::WriteValue::ImportEnergy}));
        QCOMPARE(r.notTaken, notTaken);
        // Address 1, ID 12345678 and the characteristics as held; the next
        // due date; the import energy behind the write-access value.
        QCOMPARE(r.data.toHex(), "017a010c7978563412446d1e0c0f36" + ("0f" + config::WriteAccess::Default().value.toHex())
                                     + "01e8030000");
        QCOMPARE(r.writeExchange.tx.mid(7, r.data.size()), r.data); // behind 68 L L 68 C A CI
        QCOMPARE(r.writeExchange.rx, QByteArray(1, char(0xE5)));
    }

    // What the read-back decides once the meter acknowledged: a date that
    // differs only in its year was not taken; an answer with the access
    // number of the read before is the old answer again and proves nothing.
    void writeReadBack_data()
    {
        QTest::addColumn<QString>("afterAck");
        QTest::addColumn<bool>("readBack");
        QTest::addColumn<QList<session::WriteValue>>("notTaken");
        QTest::newRow("year of the due date differs")
            << "year" << true << QList<session::WriteValue>{session::WriteValue::NextDue};
        QTest::newRow("the last answer repeated")
            << "repeat" << false << QList<session::WriteValue>{session::WriteValue::NextDue};
    }
    void writeReadBack()
    {
        QFETCH(QString, afterAck);
        QFETCH(bool, readBack);
        QFETCH(QList<session::WriteValue>, notTaken);
        m_session->Pause = [](int) {};
        bool written = false;
        QObject context;
        connect(m_sim.get(), &sim::MeterSimulator::telegramReceived, &context, [&](const QByteArray &t) {
            written = written || t.size() > 5;
        });
        connect(m_sim.get(), &sim::MeterSimulator::answerSent, &context, [&](const QByteArray &answer) {
            if (!written || answer.size() != 1)
                return;
            written = false;
            sim::MeterState &state = m_sim->state();
            if (afterAck == "year")
                ++state.nextDueDate.year;
            else
                --state.accessNumber;  // the next RSP_UD carries the number of the last one
        });
        meter::WriteInput changes;
        changes.nextDueDate = {true, meter::DateTimeParts{0, 0, 15, 6, 24}};
        const session::VerifiedWriteResult r =
            m_session->WriteVerified(254, changes, config::WriteAccess::Default(), true);
        QCOMPARE(r.status, Status::Ok);
        QVERIFY(r.acknowledged);
        QCOMPARE(r.readBack, readBack);
        QCOMPARE(r.notTaken, notTaken);
    }

    // At 255 every meter takes the telegram: only the clock and the next
    // due date go out, the record names what was left out; with neither
    // left the write is refused and nothing is sent.
    void broadcastWrite()
    {
        meter::WriteInput in = NormalWrite();
        in.importEnergy = {true, 1000};
        in.nextDueDate.value = meter::DateTimeParts{30, 12, 15, 6, 24};
        session::WriteResult r = m_session->Write(255, in, config::WriteAccess::Default());
        QCOMPARE(r.status, Status::Broadcast);
        QCOMPARE(r.data.toHex(), QByteArray("446d1e0c0f36"));
        QCOMPARE(Received(*m_sim).size(), 3);
        QCOMPARE(m_sim->state().primaryAddress, uint8_t(1));
        QCOMPARE(m_sim->state().id, uint32_t(0x12345678));
        QCOMPARE(m_sim->state().importEnergy, 12345);
        QCOMPARE(m_sim->state().nextDueDate, (meter::DateTimeParts{30, 12, 15, 6, 24}));
        QCOMPARE(m_log.size(), 1);
        QCOMPARE(m_log[0].notes,
                 QStringList{texts::kBroadcastLeftOut.arg("Primäradresse, ID/Sek.-Adr., Energie (Bezug)")});

        in.nextDueDate.enabled = false;
        m_sim->clearLog();
        r = m_session->Write(255, in, config::WriteAccess::Default());
        QCOMPARE(r.status, Status::InputRefused);
        QCOMPARE(r.text, texts::kBroadcastNothingToWrite);
        QVERIFY(!r.field);
        QVERIFY(m_sim->received().isEmpty());
        QCOMPARE(m_log.size(), 1);
    }

    // The log record holds what came in this exchange only: an unanswered
    // reset or baud change after a read has no answer of its own.
    void unansweredAfterARead_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("reset") << "reset";
        QTest::newRow("meter baud rate") << "baud";
    }
    void unansweredAfterARead()
    {
        QFETCH(QString, operation);
        QVERIFY(m_session->Read(254).answered);
        m_sim->faults().silent = true;
        const session::Result r =
            operation == "reset" ? m_session->Reset(254) : m_session->SetMeterBaudRate(254, session::BaudRate::Baud9600);
        QCOMPARE(r.status, Status::Timeout);
        QCOMPARE(m_log.size(), 2);
        QVERIFY(!m_log[0].rx.isEmpty());
        QCOMPARE(m_log[1].rx, QByteArray());
    }

    // One operation at a time: one started from inside another's wait is
    // refused without touching the running one.
    void secondOperationRefused()
    {
        m_sim->faults().answerDelayMs = 50;
        session::Result inner;
        bool tried = false;
        QObject context;
        connect(m_sim.get(), &sim::MeterSimulator::telegramReceived, &context, [&] {
            if (std::exchange(tried, true))
                return;
            QVERIFY(m_session->Busy());
            inner = m_session->Reset(254);
        });
        const session::ReadResult outer = m_session->Read(254);
        QVERIFY(tried);
        QCOMPARE(inner.status, Status::CommError);
        QCOMPARE(outer.status, Status::Ok);
        QVERIFY(outer.known);
        QCOMPARE(Received(*m_sim).size(), 1);
        QVERIFY(!m_session->Busy());
    }

    // Abort ends a waiting exchange at once, without further tries, also
    // while the meter keeps talking; the outcome is Aborted without a
    // message, the record's try line says so. Idle, it does nothing.
    void abortEndsWaitingExchange_data()
    {
        QTest::addColumn<bool>("endless");
        QTest::newRow("answer still to come") << false;
        QTest::newRow("endless stream") << true;
    }
    void abortEndsWaitingExchange()
    {
        QFETCH(bool, endless);
        m_sim->faults().answerDelayMs = endless ? 0 : 200;
        m_sim->faults().endlessStream = endless;
        m_session->Abort();
        QObject context;
        connect(m_sim.get(), &sim::MeterSimulator::telegramReceived, &context, [&](const QByteArray &t) {
            if (t != mbus::BuildSndNke(254))
                QTimer::singleShot(endless ? 50 : 0, &context, [&] { m_session->Abort(); });
        });
        const session::ReadResult r = m_session->Read(254);
        QCOMPARE(r.status, Status::Aborted);
        QVERIFY(r.text.isEmpty());
        QVERIFY(r.caption.isEmpty());
        QVERIFY(!r.answered);
        QCOMPARE(Received(*m_sim).size(), 1);
        QCOMPARE(m_log.size(), 1);
        QCOMPARE(m_log[0].tries, QStringList({QStringLiteral("Versuch 1: abgebrochen")}));
        QCOMPARE(m_session->Link().LinkStatus, LinkStatus::Timeout);
        QVERIFY(!m_session->Busy());
    }

    // A meter that keeps its FCB strictly, selected again after a
    // deselection (which cleared its FCB): the first REQ_UD2 at 253 must not
    // be taken for a repetition, or the read shows the answer of the last
    // selection and a write merges its old values (the primary address
    // among them) back into the meter.
    void selectedMeterGivesAFreshAnswer()
    {
        m_sim->state().strictFcb = true;
        const meter::SecondaryAddress id = *meter::ParseSecondaryAddress(u"12345678");
        const session::SelectResult first = m_session->Select(id);
        QCOMPARE(first.outcome, meter::SelectionOutcome::Single);
        QCOMPARE(m_session->Deselect().status, Status::Ok);
        // Meanwhile moved to another primary address (a write not read back).
        m_sim->state().primaryAddress = 9;

        const session::SelectResult again = m_session->Select(id);
        QCOMPARE(again.outcome, meter::SelectionOutcome::Single);
        QCOMPARE(again.read.header.PrimaryAddress, uint8_t(9));
        QVERIFY(!MeterSession::IsRepeatedAnswer(first.read, again.read));

        meter::WriteInput changes;
        changes.nextDueDate = {true, meter::DateTimeParts{0, 0, 1, 2, 12}};
        const session::VerifiedWriteResult w =
            m_session->WriteVerified(253, changes, config::WriteAccess::Default(), true, &again.read);
        QCOMPARE(w.status, Status::Ok);
        QVERIFY(w.readBack);
        QVERIFY(w.notTaken.isEmpty());
        QCOMPARE(m_sim->state().primaryAddress, uint8_t(9));
        QCOMPARE(m_sim->state().nextDueDate.month, 2);
    }

    // What the tries saw instead of an answer: nothing, unreadable bytes
    // (two meters at one address: a collision, and the message says so),
    // the wrong kind of answer, or bytes without end.
    void heardOnTheLine_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<session::Heard>("heard");
        QTest::addColumn<QString>("text");
        const QString timeout = "Keine Antwort vom Gerät.\r\nM-Bus Verdrahtung, COM-Port, Baudrate\r\n"
                                "und M-Bus Adresse überprüfen!";
        QTest::newRow("silent") << "silent" << session::Heard::Nothing << timeout;
        QTest::newRow("two meters at once")
            << "twin" << session::Heard::Unreadable
            << "Antwort unlesbar: mehrere Zähler haben möglicherweise gleichzeitig geantwortet.\r\n"
               "M-Bus Adressen der Zähler überprüfen!";
        QTest::newRow("0xE5 to a read") << "wrongKind" << session::Heard::WrongKind << timeout;
        QTest::newRow("endless stream") << "endless" << session::Heard::Endless
                                        << "Antwort ohne Ende: die M-Bus Leitung ist gestört.\r\n"
                                           "M-Bus Verdrahtung, Pegelwandler und Baudrate überprüfen!";
    }
    void heardOnTheLine()
    {
        QFETCH(QString, fault);
        QFETCH(session::Heard, heard);
        QFETCH(QString, text);
        sim::Faults &f = m_sim->faults();
        f.silent = fault == "silent";
        f.wrongKind = fault == "wrongKind";
        f.endlessStream = fault == "endless";
        if (fault == "twin") {
            sim::MeterState twin = m_sim->state();
            twin.id = 0x12345679;
            m_sim->addMeter(twin);
        }
        m_session->SetTries(1);
        const session::ReadResult r = m_session->Read(1);
        QCOMPARE(r.status, Status::Timeout);
        QCOMPARE(r.heard, heard);
        QCOMPARE(r.Collision(), heard == session::Heard::Unreadable);
        QCOMPARE(r.text, text);
        QCOMPARE(r.caption, QString("Empfangs Timeout"));
        // The log keeps what came instead of an answer.
        const QList<QByteArray> received = m_log.last().received;
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0].isEmpty(), heard == session::Heard::Nothing);
        if (heard == session::Heard::WrongKind)
            QCOMPARE(received[0], QByteArray(1, char(mbus::kAck)));
    }

    // A scan lists an address where several meters answered at once as a
    // collision, apart from the meters found and the silent addresses.
    void scanReportsCollisions()
    {
        QList<sim::MeterState> meters = SixteenMeters();
        m_sim->setMeters(meters.mid(0, 4)); // two at 0, one each at 1 and 2
        QList<int> told;
        session::ScanObserver observer;
        observer.collision = [&](int address) { told.append(address); };
        const session::ScanResult r = m_session->Scan(0, 3, 40, observer);
        QCOMPARE(r.status, Status::Ok);
        QCOMPARE(r.collisions, QList<uint8_t>{0});
        QCOMPARE(told, QList<int>{0});
        QCOMPARE(r.meters.size(), 2);
        QCOMPARE(r.meters[0].address, uint8_t(1));
        QCOMPARE(r.meters[1].address, uint8_t(2));
    }

    // After a write the meter is read back where it now answers: at the
    // primary address the write sent, when it was addressed by one.
    void readBackAddress_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("readBack");
        QTest::newRow("1 moved to 7") << 1 << 7 << 7;
        QTest::newRow("1 stays at 1") << 1 << 1 << 1;
        QTest::newRow("0 moved to 250") << 0 << 250 << 250;
        QTest::newRow("254 reaches it anywhere") << 254 << 7 << 254;
        QTest::newRow("253: still selected") << 253 << 7 << 253;
    }
    void readBackAddress()
    {
        QFETCH(int, address);
        QFETCH(int, sent);
        QFETCH(int, readBack);
        meter::WriteInput in = NormalWrite();
        in.primaryAddress = {true, sent};
        QCOMPARE(int(MeterSession::ReadBackAddress(uint8_t(address), in)), readBack);
    }

    // The port stays while an exchange runs: the pick is refused, nothing
    // changes, and the running read ends normally.
    void portKeptDuringExchange()
    {
        m_sim->faults().answerDelayMs = 50;
        const QString device = m_session->Link().DeviceName();
        bool opened = true;
        QObject context;
        connect(m_sim.get(), &sim::MeterSimulator::telegramReceived, &context, [&](const QByteArray &t) {
            if (t != mbus::BuildSndNke(254))
                opened = m_session->OpenPort(QStringLiteral("COM4"));
        });
        const session::ReadResult r = m_session->Read(254);
        QVERIFY(!opened);
        QCOMPARE(r.status, Status::Ok);
        QVERIFY(r.known);
        QCOMPARE(m_session->Link().DeviceName(), device);
        QVERIFY(m_session->OpenPort(LoopbackPort(*m_sim)));
    }

    // Each session resolves port names by its own map.
    void portMapPerSession()
    {
        sim::MeterSimulator other;
        other.listenInProcess();
        MeterSession mapped;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("map.ini"));
        QVERIFY(IniFile(path).WriteString(QStringLiteral("Ports"), QStringLiteral("COM3"), LoopbackPort(other)));
        PortMap otherMap;
        otherMap.Load(IniFile(path));
        mapped.UsePorts(otherMap);
        QCOMPARE(mapped.Link().ResolvePort(QStringLiteral("COM3")), LoopbackPort(other));
        QCOMPARE(m_session->Link().ResolvePort(QStringLiteral("COM3")), QStringLiteral("/dev/ttyS2"));
        mapped.OpenPort(QStringLiteral("COM3"));
        QCOMPARE(mapped.Read(254).status, Status::Ok);
        QCOMPARE(Received(other).size(), 1);
        QVERIFY(m_sim->received().isEmpty());
    }

    // A scan asks each address once, with no link reset ahead (a silent
    // address would wait out two time-outs), and gives the link its
    // settings back: the next exchange resets the link first.
    void scan()
    {
        m_sim->state().primaryAddress = 3;
        QList<int> asked;
        QList<int> found;
        session::ScanObserver observer;
        observer.asking = [&](int address, int) { asked.append(address); };
        observer.found = [&](const session::ScanHit &hit, int) { found.append(hit.address); };
        const session::ScanResult r = m_session->Scan(1, 4, 30, observer);
        QCOMPARE(r.status, Status::Ok);
        QCOMPARE(asked, QList<int>({1, 2, 3, 4}));
        QCOMPARE(found, QList<int>({3}));
        QCOMPARE(r.meters.size(), 1);
        QCOMPARE(r.meters[0].address, uint8_t(3));
        QCOMPARE(m_sim->received().size(), 4);
        QCOMPARE(Received(*m_sim).size(), 4);
        QCOMPARE(m_log.size(), 4);
        QCOMPARE(m_session->Link().Tries(), LinkController::kMaxTries);
        QCOMPARE(m_session->Link().ResponseTimeoutOverride(), kLoopbackResponseMs);
        QVERIFY(m_session->Link().LinkResetAhead());
        QCOMPARE(m_session->Read(3).status, Status::Ok);
        QCOMPARE(m_sim->received().mid(4, 1), QList<QByteArray>{mbus::BuildSndNke(3)});
    }

    // A selection counts one meter only after a clean RSP_UD at 253 that
    // fits the mask. A garbled acknowledgement or answer is a collision, not
    // silence; a meter answering at 253 with another identity took no part.
    void selection_data()
    {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("fault"); // "sel"/"req": that telegram's answer garbled; "id": another ID answers
        QTest::addColumn<meter::SelectionOutcome>("outcome");
        QTest::addColumn<int>("verifications");
        using O = meter::SelectionOutcome;
        QTest::newRow("one meter") << "12345678" << QString() << O::Single << 1;
        QTest::newRow("wildcards") << "1234FFFF4752FF02" << QString() << O::Single << 1;
        QTest::newRow("no acknowledgement") << "87654321" << QString() << O::None << 0;
        QTest::newRow("another medium") << "12345678FFFFFF07" << QString() << O::None << 0;
        QTest::newRow("an answer that does not fit") << "12345678" << "id" << O::None << 1;
        QTest::newRow("garbled acknowledgement") << "FFFFFFFF" << "sel" << O::Collision << 0;
        QTest::newRow("garbled answer") << "FFFFFFFF" << "req" << O::Collision << 1;
    }
    void selection()
    {
        QFETCH(QString, mask);
        QFETCH(QString, fault);
        QFETCH(meter::SelectionOutcome, outcome);
        QFETCH(int, verifications);
        m_session->SetTries(1);
        MisbehaveAtSelection(fault);
        const session::SelectResult r = m_session->Select(*meter::ParseSecondaryAddress(mask));
        QCOMPARE(r.status, Status::Ok);
        QCOMPARE(r.outcome, outcome);
        QCOMPARE(r.selectionTries, 1);
        QCOMPARE(r.verificationTries, verifications);
        QCOMPARE(r.read.answered, outcome == meter::SelectionOutcome::Single);
        if (r.read.answered) {
            QCOMPARE(r.read.header.Id, QStringLiteral("12345678"));
            QCOMPARE(r.read.answer, m_sim->sent().last());
        }
        // The link reset (a broadcast, no meter answers it) only ahead of
        // the selection, never between it and the REQ_UD2.
        // Both without FCV: the selected meter's FCB is unknown.
        QList<QByteArray> expected{mbus::BuildSndNke(255),
                                   mbus::BuildSndUd(false, 253, meter::kCiSelectSecondary,
                                                    meter::ParseSecondaryAddress(mask)->SelectionData(), false)};
        if (verifications)
            expected.append(mbus::BuildReqUd2(false, 253, false));
        QCOMPARE(m_sim->received(), expected);
        const bool selected = outcome != meter::SelectionOutcome::None || verifications > 0;
        QCOMPARE(m_sim->state().selected, selected);

        // Deselection: the SND_NKE to 253 alone, acknowledged by a selected meter.
        m_sim->faults().silent = false;
        m_sim->clearLog();
        QCOMPARE(m_session->Deselect().status, selected ? Status::Ok : Status::Timeout);
        QCOMPARE(m_sim->received(), QList<QByteArray>{mbus::BuildSndNke(253)});
        QVERIFY(!m_sim->state().selected);
    }

    // Select, read and deselect as one operation for both front ends: the
    // read follows only a Single selection, the SND_NKE to 253 any
    // acknowledgement (also of a meter whose answer did not fit), and no
    // meter is left selected.
    void readSelected_data() { selection_data(); }
    void readSelected()
    {
        QFETCH(QString, mask);
        QFETCH(QString, fault);
        QFETCH(meter::SelectionOutcome, outcome);
        QFETCH(int, verifications);
        m_session->SetTries(1);
        MisbehaveAtSelection(fault);
        const meter::SecondaryAddress address = *meter::ParseSecondaryAddress(mask);
        const session::SelectedReadResult r = m_session->ReadSelected(address, session::kReadTelegrams);
        QCOMPARE(r.status, Status::Ok);
        QCOMPARE(r.selection.outcome, outcome);
        const bool single = outcome == meter::SelectionOutcome::Single;
        QCOMPARE(r.answered, single);
        QCOMPARE(r.answers.size(), single ? 1 : 0);
        QList<QByteArray> expected{mbus::BuildSndNke(255),
                                   mbus::BuildSndUd(false, 253, meter::kCiSelectSecondary, address.SelectionData(),
                                                    false)};
        if (verifications)
            expected.append(mbus::BuildReqUd2(false, 253, false));
        if (outcome != meter::SelectionOutcome::None || verifications > 0)
            expected.append(mbus::BuildSndNke(253));
        QCOMPARE(m_sim->received(), expected);
        QVERIFY(!m_sim->state().selected);
    }

    // The tree search on a bus, narrowed by a mask: each collision splits
    // a wildcard digit (the last one, while nothing else is known), meters sharing a whole ID are reported as
    // such, every REQ_UD2 follows its selection directly (no link reset in
    // between), and the link gets its settings back.
    void secondaryScan()
    {
        QList<sim::MeterState> meters = SixteenMeters();
        sim::MeterState twin = meters[10]; // ID 45000000
        twin.primaryAddress = 30;
        meters.append(twin);
        // At the PC's rate: their 0xE5 keeps the timing of the line, and
        // the 40 ms time-out is meant for 9600 baud.
        for (sim::MeterState &m : meters)
            m.baudRate = 9600;
        m_sim->setMeters(meters);
        QStringList masks, found;
        session::SecondaryScanObserver observer;
        observer.selecting = [&](const meter::SecondaryAddress &mask, int) { masks.append(mask.id); };
        observer.found = [&](const session::SecondaryHit &hit, int) { found.append(hit.header.Id); };
        const session::SecondaryScanResult r =
            m_session->ScanSecondary(*meter::ParseSecondaryAddress(u"45FFFFFF"), 40, observer);
        QCOMPARE(r.status, Status::Ok);
        QCOMPARE(found, QStringList{"45000009"});
        QCOMPARE(r.meters.size(), 1);
        QCOMPARE(r.meters[0].header.PrimaryAddress, uint8_t(10));
        QCOMPARE(r.sharedIds, QStringList{"45000000"});
        // 45FFFFFF, then ten children for each of the six collisions with a
        // wildcard left (45FFFFF0 ... 45F00000), 0 first.
        QCOMPARE(masks.size(), 61);
        QCOMPARE(masks.mid(0, 3), (QStringList{"45FFFFFF", "45FFFFF0", "45FFFF00"}));
        QCOMPARE(masks.last(), QStringLiteral("45FFFFF9"));
        QCOMPARE(r.selections, 61);
        QCOMPARE(r.verifications, 8); // six splits, the shared ID, 45000009
        const QList<QByteArray> rx = m_sim->received();
        QCOMPARE(rx.first(), mbus::BuildSndNke(255));
        // The last selection (45FFFFF9) took 45000009: the scan deselects it.
        QCOMPARE(rx.count(mbus::BuildSndNke(253)), 1);
        QCOMPARE(rx.last(), mbus::BuildSndNke(253));
        for (qsizetype i = 1; i + 1 < rx.size(); ++i) {
            if (rx[i].size() == 5)
                QCOMPARE(rx[i - 1].size(), mbus::BuildSndUd(true, meter::kAddressSelected, meter::kCiSelectSecondary,
                                                        meter::SecondaryAddress().SelectionData()).size());
        }
        QCOMPARE(m_session->Link().Tries(), LinkController::kMaxTries);
        QCOMPARE(m_session->Link().ResponseTimeoutOverride(), kLoopbackResponseMs);
    }

private:
    // The simulator's part in a selection's fault (selection_data): "sel"
    // or "req" garbles the answer to that telegram, "id" makes the meter
    // answer the REQ_UD2 with another ID.
    void MisbehaveAtSelection(const QString &fault)
    {
        connect(m_sim.get(), &sim::MeterSimulator::telegramReceived, m_sim.get(), [this, fault](const QByteArray &t) {
            const bool selection = t.size() == 17;
            const bool request = t.size() == 5 && !IsLinkReset(t);
            const bool garbled = (fault == "sel" && selection) || (fault == "req" && request);
            m_sim->faults().silent = garbled;
            if (garbled)
                m_sim->sendNoise(QByteArray::fromHex(selection ? "6100" : "4008"));
            if (fault == "id" && request)
                m_sim->state().id = 0x87654321;
        });
    }

    std::unique_ptr<sim::MeterSimulator> m_sim;
    std::unique_ptr<MeterSession> m_session;
    QList<session::ExchangeRecord> m_log;
};

QZR_VIRTUAL_CLOCK_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
