// The link controller's rules for what an answer is, and the waits between
// its telegrams, on the in-process line under the virtual clock: a meter of
// the simulator answers, the line puts its answers and any noise on at given
// moments, and every telegram is counted with the moment it went out.
// Nothing here waits for real time, so no time-out can be cut short or
// stretched by a busy machine.
#include "inprocess_line.h"

#include <QtTest>

namespace {

QByteArray Hex(const char *hex) { return QByteArray::fromHex(hex); }

QByteArray Answer(const LinkController &sio)
{
    return QByteArray(reinterpret_cast<const char *>(sio.RxTelegram.data()), sio.RxLength);
}

// At 2400 baud one character of 11 bits takes 4.58 ms.
constexpr int kBaud = 2400;
// The application reset, 68 03 03 68 C A 50 CS 16: 9 characters, 41 ms on
// the line; its 0xE5 can come 46 ms after the write at the earliest.
const int kAppResetEarliestMs = mbus::EarliestAnswerMs(9, kBaud);
// Ten character times: the quiet an 0xE5 needs around it.
const int kQuietMs = mbus::InterCharTimeoutMs(kBaud);

enum class Op { Request, AppReset, LinkReset };
bool Run(LinkController &sio, Op op)
{
    switch (op) {
    case Op::Request: return sio.RequestData(254);
    case Op::AppReset: return sio.ApplicationReset(254);
    case Op::LinkReset: return sio.SendLinkReset(254);
    }
    return false;
}

QList<LinePiece> Noise(qint64 afterMs, const char *hex) { return {{afterMs, Hex(hex)}}; }

} // namespace

Q_DECLARE_METATYPE(Op)
Q_DECLARE_METATYPE(QList<LinePiece>)

class TestLinkTiming : public QObject {
    Q_OBJECT
private slots:
    void acknowledgement_data();
    void acknowledgement();
    void longFrame_data();
    void longFrame();
    void lateLinkResetAck_data();
    void lateLinkResetAck();
    void waits_data();
    void waits();
    void selectionBehindBroadcastReset_data();
    void selectionBehindBroadcastReset();
    void endlessStream();
    void commandRightBehindAnswer();
    void adapterPieces_data();
    void adapterPieces();
};

void TestLinkTiming::acknowledgement_data()
{
    // What an application reset hears instead of the meter (which stays
    // silent), after each of its telegrams; no link reset ahead.
    QTest::addColumn<QList<LinePiece>>("line");
    QTest::addColumn<QList<TryOutcome>>("outcomes");
    const int t = kAppResetEarliestMs;
    const QList<TryOutcome> unreadable{TryOutcome::Garbled, TryOutcome::Garbled, TryOutcome::Garbled};
    QTest::newRow("0xE5 alone") << Noise(t, "E5") << QList<TryOutcome>{TryOutcome::Answered};
    QTest::newRow("0xE5 inside noise") << Noise(t, "1337A0E54299") << unreadable;
    QTest::newRow("0xE5 with noise before") << Noise(t, "42E5") << unreadable;
    QTest::newRow("0xE5 with a byte just behind")
        << QList<LinePiece>{{t, Hex("E5")}, {t + kQuietMs - 5, Hex("42")}} << unreadable;
    QTest::newRow("0xE5 with a byte just before")
        << QList<LinePiece>{{t, Hex("42")}, {t + kQuietMs - 5, Hex("E5")}} << unreadable;
    QTest::newRow("0xE5 twice") << QList<LinePiece>{{t, Hex("E5")}, {t + 20, Hex("E5")}} << unreadable;
    QTest::newRow("0xE5 before the telegram's line time") << Noise(t - 2, "E5") << unreadable;
    QTest::newRow("0xE5 well behind noise")
        << QList<LinePiece>{{t - 20, Hex("42")}, {t - 20 + kQuietMs + 5, Hex("E5")}}
        << QList<TryOutcome>{TryOutcome::Answered};
    QTest::newRow("0xE5 behind a long frame") << Noise(t, "68040468080172E56016E5") << unreadable;
}

void TestLinkTiming::acknowledgement()
{
    // An acknowledgement is one 0xE5 alone on a quiet line, not before the
    // telegram can have reached the meter; anything else is unreadable.
    QFETCH(QList<LinePiece>, line);
    QFETCH(QList<TryOutcome>, outcomes);
    InProcessLine sio;
    sio.SetLinkResetAhead(false);
    sio.meterSilent = true;
    sio.extra = [&line](const QByteArray &) { return line; };
    const qint64 start = InProcessLine::Now();
    QVERIFY(sio.ApplicationReset(254));
    QCOMPARE(sio.TryOutcomes, outcomes);
    const bool answered = outcomes.last() == TryOutcome::Answered;
    QCOMPARE(sio.LinkStatus, answered ? LinkStatus::Ok : LinkStatus::Timeout);
    QCOMPARE(sio.sent.size(), outcomes.size());
    // Every byte heard is in the try's record.
    QByteArray heard;
    for (const LinePiece &p : line)
        heard += p.bytes;
    QCOMPARE(sio.TryReceived.first(), heard);
    if (answered) {
        QCOMPARE(Answer(sio), Hex("E5"));
        // Taken once the line stayed quiet behind it.
        QCOMPARE(InProcessLine::Now() - start, line.last().afterMs + kQuietMs);
    }
}

void TestLinkTiming::longFrame_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("chunkBytes");
    QTest::addColumn<int>("chunkMs");
    const QByteArray noise = Hex("1337A0E54299");
    const QByteArray stray = QByteArray(20, '\x42');
    const QString serial = QStringLiteral("inproc:");
    // A gateway that packs for 250 ms: pauses up to 375 ms inside an answer.
    const QString gateway = QStringLiteral("inproc:?gap=250");
    QTest::newRow("frame after noise") << serial << noise << QByteArray() << 0 << 0;
    QTest::newRow("frame followed by bytes") << serial << QByteArray() << stray << 0 << 0;
    QTest::newRow("10 bytes every 300 ms") << gateway << QByteArray() << QByteArray() << 10 << 300;
    QTest::newRow("1 byte every 200 ms") << gateway << QByteArray() << QByteArray() << 1 << 200;
    QTest::newRow("1 byte every 40 ms") << serial << QByteArray() << QByteArray() << 1 << 40;
    // Packing 20 ms: pauses up to 220 ms (the line time of 32 characters,
    // half as much again).
    QTest::newRow("two pieces 215 ms apart") << QStringLiteral("inproc:?gap=20") << QByteArray() << QByteArray() << 40
                                             << 215;
}

void TestLinkTiming::longFrame()
{
    // A complete, valid RSP_UD is the answer, however it was paced and
    // whatever came around it; no retry goes out while it arrives.
    QFETCH(QString, device);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(int, chunkBytes);
    QFETCH(int, chunkMs);
    InProcessLine sio(device);
    sio.faults.garbageBefore = before;
    sio.faults.garbageAfter = after;
    sio.faults.chunkBytes = chunkBytes;
    sio.faults.chunkMs = chunkMs;
    const QByteArray frame = sim::BuildResponse(sio.meter.state);
    QVERIFY(sio.RequestData(254));
    QCOMPARE(sio.LinkStatus, LinkStatus::Ok);
    QCOMPARE(sio.TryOutcomes, QList<TryOutcome>{TryOutcome::Answered});
    QCOMPARE(Answer(sio), frame);
    // The link reset and one REQ_UD2.
    QCOMPARE(sio.sent.size(), 2);
    // What came around the frame stays in the record of the try.
    QCOMPARE(sio.TryReceived, QList<QByteArray>{before + frame + after});
}

void TestLinkTiming::lateLinkResetAck_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("repeatMs");
    QTest::addColumn<QByteArray>("resetAnswer");
    QTest::addColumn<QList<TryOutcome>>("outcomes");
    // The SND_NKE takes 23 ms on the line; its 0xE5 cannot come before 27 ms.
    QTest::newRow("reset: 0xE5 before its line time") << Op::LinkReset << 20 << -1 << QByteArray()
                                                      << QList<TryOutcome>{TryOutcome::Garbled, TryOutcome::Garbled, TryOutcome::Garbled};
    QTest::newRow("read behind it") << Op::Request << 20 << -1 << QByteArray() << QList<TryOutcome>{TryOutcome::Answered};
    // At 2400 baud the SND_NKE's time-out is 660 ms. The application reset
    // goes out then, and the late 0xE5 comes before it can have reached the
    // meter, which is still busy and takes it only when repeated.
    QTest::newRow("0xE5 just after the time-out") << Op::AppReset << 700 << -1 << QByteArray()
                                                  << QList<TryOutcome>{TryOutcome::Garbled, TryOutcome::Answered};
    // Two 0xE5 within ten character times: the reset is not known to be
    // taken; the command waits for the quiet line and is acknowledged.
    QTest::newRow("0xE5 twice") << Op::AppReset << 30 << 30 << QByteArray() << QList<TryOutcome>{TryOutcome::Answered};
    QTest::newRow("0xE5 twice, apart") << Op::AppReset << 30 << kQuietMs + 5 << Hex("E5")
                                       << QList<TryOutcome>{TryOutcome::Garbled, TryOutcome::Answered};
}

void TestLinkTiming::lateLinkResetAck()
{
    // An 0xE5 of the SND_NKE is never the acknowledgement of the command
    // behind it, nor is one sent before the SND_NKE could reach the meter
    // the acknowledgement of the reset.
    QFETCH(Op, op);
    QFETCH(int, delayMs);
    QFETCH(int, repeatMs);
    QFETCH(QByteArray, resetAnswer);
    QFETCH(QList<TryOutcome>, outcomes);
    InProcessLine sio;
    sio.faults.linkResetAckDelayMs = delayMs;
    sio.faults.linkResetAckRepeatMs = repeatMs;
    QVERIFY(Run(sio, op));
    QCOMPARE(sio.TryOutcomes, outcomes);
    QCOMPARE(sio.LinkStatus, outcomes.last() == TryOutcome::Answered ? LinkStatus::Ok : LinkStatus::Timeout);
    if (op != Op::LinkReset)
        QCOMPARE(sio.LinkResetAnswer, resetAnswer);
    QCOMPARE(sio.meter.state.applicationResets, op == Op::AppReset ? 1 : 0);
}

void TestLinkTiming::waits_data()
{
    // The moments (ms from the first write) at which the telegrams go out,
    // and when the exchange ends: each wait is one the line needs.
    QTest::addColumn<Op>("op");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("timeoutMs");   // response time-out override, 0: by formula
    QTest::addColumn<int>("tries");
    QTest::addColumn<QList<qint64>>("writes");
    QTest::addColumn<qint64>("endMs");
    // SND_NKE: 5 characters, its 0xE5 complete after 6 character times
    // (28 ms); the time-out of a 5-byte telegram is 660 ms.
    const qint64 ack = 28;
    const qint64 timeout5 = mbus::ResponseTimeoutMs(5, kBaud);
    // A read goes out as soon as the reset's 0xE5 is in: a second 0xE5
    // cannot pass for its answer. Its RSP_UD (83 characters) is complete
    // when the REQ_UD2 (5) and it have crossed the line.
    const qint64 rspUd = (88 * sim::CharNs(kBaud) + 999999) / 1000000;
    QTest::newRow("read") << Op::Request << false << 0 << 3 << QList<qint64>{0, ack} << ack + rspUd;
    // A command waits for the quiet behind the reset's 0xE5 (its own
    // acknowledgement could be a second one of the reset) and for the quiet
    // behind its own.
    const qint64 command = ack + kQuietMs;
    QTest::newRow("command") << Op::AppReset << false << 0 << 3 << QList<qint64>{0, command}
                             << command + 46 + kQuietMs;
    // Nothing arrives: no wait for a quiet line, each telegram follows the
    // time-out of the one before.
    QTest::newRow("silent meter") << Op::Request << true << 0 << 3
                                  << QList<qint64>{0, timeout5, 2 * timeout5, 3 * timeout5} << 4 * timeout5;
    QTest::newRow("silent meter, 100 ms, one try")
        << Op::Request << true << 100 << 1 << QList<qint64>{0, 100} << qint64(200);
}

void TestLinkTiming::waits()
{
    QFETCH(Op, op);
    QFETCH(bool, silent);
    QFETCH(int, timeoutMs);
    QFETCH(int, tries);
    QFETCH(QList<qint64>, writes);
    QFETCH(qint64, endMs);
    InProcessLine sio;
    sio.faults.lineBaud = kBaud;
    sio.meterSilent = silent;
    sio.SetResponseTimeoutOverride(timeoutMs);
    sio.SetTries(tries);
    const qint64 start = InProcessLine::Now();
    QVERIFY(Run(sio, op));
    QCOMPARE(sio.LinkStatus, silent ? LinkStatus::Timeout : LinkStatus::Ok);
    QList<qint64> at;
    for (const LineEvent &e : sio.sent)
        at.append(e.atMs - start);
    QCOMPARE(at, writes);
    QCOMPARE(InProcessLine::Now() - start, endMs);
}

void TestLinkTiming::selectionBehindBroadcastReset_data()
{
    QTest::addColumn<QByteArray>("selection");
    QTest::addColumn<bool>("matches");
    // The meter (ID 12345678) was left selected by an earlier master.
    QTest::newRow("selection of that meter") << Hex("78563412FFFFFFFF") << true;
    QTest::newRow("selection of another meter") << Hex("11111111FFFFFFFF") << false;
}

void TestLinkTiming::selectionBehindBroadcastReset()
{
    // The link reset ahead of a selection goes to 255, which no meter
    // answers: the selection follows its line time and ten character times
    // of quiet, and itself deselects a meter it does not match.
    QFETCH(QByteArray, selection);
    QFETCH(bool, matches);
    InProcessLine sio;
    sio.faults.lineBaud = kBaud;
    sio.meter.state.selected = true;
    QVERIFY(sio.SendUserData(mbus::kAddressSelected, mbus::kCiSelectSecondary, selection));
    QCOMPARE(sio.sent.first().bytes, mbus::BuildSndNke(mbus::kAddressBroadcast));
    QCOMPARE(sio.LinkResetTelegram, mbus::BuildSndNke(mbus::kAddressBroadcast));
    QCOMPARE(sio.LinkResetAnswer, QByteArray());
    QCOMPARE(sio.meter.state.linkResets, 1);
    const qint64 selectionAt = mbus::LineTimeMs(5, kBaud) + kQuietMs;
    QCOMPARE(sio.sent.at(1).atMs - sio.sent.first().atMs, selectionAt);
    QCOMPARE(sio.meter.state.selected, matches);
    if (matches) {
        // Its 0xE5 is complete when the selection (17 characters) and it
        // have crossed the line, and taken after ten character times of quiet.
        QCOMPARE(sio.TryOutcomes, QList<TryOutcome>{TryOutcome::Answered});
        const qint64 ackMs = (18 * sim::CharNs(kBaud) + 999999) / 1000000;
        QCOMPARE(sio.delivered.size(), 1);
        QCOMPARE(sio.delivered.first().atMs - sio.sent.first().atMs, selectionAt + ackMs);
        QCOMPARE(InProcessLine::Now() - sio.sent.first().atMs, selectionAt + ackMs + kQuietMs);
    } else {
        QCOMPARE(sio.TryOutcomes, QList<TryOutcome>(LinkController::kMaxTries, TryOutcome::NoAnswer));
        QVERIFY(sio.delivered.isEmpty());
    }
}

void TestLinkTiming::endlessStream()
{
    // A broken RSP_UD repeated back to back: the try ends at its bound once
    // the frame in hand is dropped, and no retry goes out into the stream.
    InProcessLine sio;
    sio.faults.endlessStream = true;
    QVERIFY(sio.RequestData(254));
    QCOMPARE(sio.LinkStatus, LinkStatus::Timeout);
    QCOMPARE(sio.TryOutcomes, QList<TryOutcome>{TryOutcome::NoEnd});
    QCOMPARE(sio.sent.size(), 2);
    QCOMPARE(sio.RxLength, uint16_t(0));
}

void TestLinkTiming::commandRightBehindAnswer()
{
    // The deselection behind a read goes out as soon as the RSP_UD is in;
    // its 0xE5 comes within ten character times of the RSP_UD's last byte,
    // which was no part of this try and does not make the 0xE5 unreadable.
    InProcessLine sio;
    sio.faults.lineBaud = kBaud;
    QVERIFY(sio.RequestData(254));
    QCOMPARE(sio.LinkStatus, LinkStatus::Ok);
    QVERIFY(sio.SendLinkReset(254));
    QCOMPARE(sio.LinkStatus, LinkStatus::Ok);
    QCOMPARE(sio.TryOutcomes, QList<TryOutcome>{TryOutcome::Answered});
}

void TestLinkTiming::adapterPieces_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("answered");
    // A USB adapter that keeps its 16 ms latency timer hands an answer on
    // in pieces 16 ms apart: longer than the 11 ms inter-character time-out
    // of 9600 baud, which a serial port therefore never goes below.
    QTest::newRow("serial port, adapter delivering in pieces")
        << QStringLiteral("inproc:?delivery=%1").arg(MbusPort::kSerialDeliveryGapMs) << true;
    QTest::newRow("a line without pieces: the same pauses break it off") << QStringLiteral("inproc:") << false;
}

void TestLinkTiming::adapterPieces()
{
    QFETCH(QString, device);
    QFETCH(bool, answered);
    InProcessLine sio(device);
    sio.SetBaudRate(LineRate::Baud9600);
    sio.faults.chunkBytes = 14;
    sio.faults.chunkMs = 16;
    const QByteArray frame = sim::BuildResponse(sio.meter.state);
    QVERIFY(sio.RequestData(254));
    QCOMPARE(sio.TryOutcomes.first(), answered ? TryOutcome::Answered : TryOutcome::BrokenOff);
    QCOMPARE(sio.LinkStatus, answered ? LinkStatus::Ok : LinkStatus::Timeout);
    if (answered)
        QCOMPARE(Answer(sio), frame);
}

int main(int argc, char **argv)
{
    // The clock of every timer is the test's: a wait ends at once, in
    // virtual time.
    QCoreApplication::setEventDispatcher(new VirtualClockDispatcher);
    QCoreApplication app(argc, argv);
    TestLinkTiming test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_link_timing.moc"
