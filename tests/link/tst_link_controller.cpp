// The link controller against the meter simulator on the in-process line
// under the virtual clock: frame count bit, retries, echo skipping, the
// receive checks, the answer buffers and header, and the failures around an
// exchange. Every time-out runs out at its exact moment without waiting for
// it. (Real devices, a pseudo-terminal and TCP: tst_link_controller_devices.)
#include "link_controller.h"
#include "meter_simulator.h"
#include "../loopback_port.h"
#include "../received_telegrams.h"
#include "../virtual_clock_main.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

QByteArray Hex(const char *hex) { return QByteArray::fromHex(hex); }

QByteArray Answer(const LinkController &sio)
{
    return QByteArray(reinterpret_cast<const char *>(sio.RxTelegram.data()), sio.RxLength);
}

// A port whose driver misbehaves on request; everything else is the real
// TCP backend.
class FaultyLinkController : public LinkController {
public:
    int writeReturnsMinusOneAt = 0;  // 1-based write call that "times out"
    int readThrowsAt = 0;            // 1-based read call that fails
    int writes = 0;
    int reads = 0;
    std::function<void()> onRead;    // runs inside the receive handler

    int Write(const char *data, int count) override
    {
        if (++writes == writeReturnsMinusOneAt)
            return -1;
        return LinkController::Write(data, count);
    }
    int Read(char *data, int count) override
    {
        if (++reads == readThrowsAt)
            throw PortError(porterror::kReadError, 5);
        if (onRead)
            onRead();
        return LinkController::Read(data, count);
    }
};

enum class Op { Request, UserData, Reset, MeterBaud };

bool Run(LinkController &sio, Op op, uint8_t address = 254)
{
    switch (op) {
    case Op::Request: return sio.RequestData(address);
    case Op::UserData: return sio.SendUserData(address, mbus::kCiDataSend, Hex("E568E5"));
    case Op::Reset: return sio.ApplicationReset(address);
    case Op::MeterBaud: return sio.SetMeterBaudRate(address, 2);
    }
    return false;
}

} // namespace

Q_DECLARE_METATYPE(Op)
Q_DECLARE_METATYPE(TryOutcome)
Q_DECLARE_METATYPE(LineRate)

class TestLinkController : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void constructionDefaults();
    void frameCountBit();
    void acknowledgedCommands_data();
    void acknowledgedCommands();
    void retriesAfterBrokenAnswer_data();
    void retriesAfterBrokenAnswer();
    void silentMeter_data();
    void silentMeter();
    void triesAndResponseTimeout_data();
    void triesAndResponseTimeout();
    void echoIsSkipped_data();
    void echoIsSkipped();
    void echoOfEveryTryIsSkipped_data();
    void echoOfEveryTryIsSkipped();
    void interCharTimeoutFollowsBaudRate_data();
    void interCharTimeoutFollowsBaudRate();
    void meterHeader_data();
    void meterHeader();
    void shortAnswerReadsNoStaleHeader();
    void overlongFrame_data();
    void overlongFrame();
    void secondExchangeIsRefused();
    void writeError_data();
    void writeError();
    void readFailureEndsExchange();
    void peerClosesAfterLinkReset();
    void portCannotBeOpened();
    void tryLogLines_data();
    void tryLogLines();
    void chunkedAnswer_data();
    void chunkedAnswer();
    void cancelEndsExchangeAtOnce();
    void strayByteAtIdleThenRead();
    void longFrameIsNoAcknowledgement_data();
    void longFrameIsNoAcknowledgement();
    void longFrameBehindEchoIsNoAcknowledgement();
    void retryWaitsForQuietLine();
    void linkReset();
    void linkResetOnItsOwn();
    void garbledAnswerIsNoSilence_data();
    void garbledAnswerIsNoSilence();
    void strictMeterSeesEveryWrite();
    void portChangeRefusedWhileBusy();

private:
    void Connect(LinkController &sio, LineRate rate = LineRate::Baud9600);
    // The telegrams the meter received, without the SND_NKE ahead of the
    // first exchange (linkReset covers those).
    QList<QByteArray> Telegrams() const;

    std::unique_ptr<sim::MeterSimulator> m_sim;
    std::unique_ptr<LinkController> m_sio;
};

void TestLinkController::init()
{
    m_sim = std::make_unique<sim::MeterSimulator>();
    m_sim->listenInProcess();
    m_sio = std::make_unique<LinkController>();
    Connect(*m_sio);
}

void TestLinkController::cleanup()
{
    m_sio.reset();
    m_sim.reset();
}

void TestLinkController::Connect(LinkController &sio, LineRate rate)
{
    sio.SetPort(LoopbackPort(*m_sim));
    sio.SetBaudRate(rate);
    QVERIFY(sio.Enabled());
}

QList<QByteArray> TestLinkController::Telegrams() const
{
    QList<QByteArray> telegrams = m_sim->received();
    telegrams.removeIf(IsLinkReset);
    return telegrams;
}

void TestLinkController::constructionDefaults()
{
    LinkController sio;
    QCOMPARE(sio.DeviceName(), QStringLiteral("COM1"));
    QVERIFY(!sio.Enabled());
    QCOMPARE(sio.BaudRate(), LineRate::Baud2400);
    QCOMPARE(sio.BaudValue(), uint16_t(2400));
    QVERIFY(sio.EvenParity());
    QCOMPARE(sio.LinkStatus, LinkStatus::Ok);
    QCOMPARE(sio.RxLength, uint16_t(0));
    QVERIFY(sio.TxTelegram.isEmpty());
    QVERIFY(!sio.Busy());
    // Rates the controller does not time with count as 2400.
    sio.SetBaudRate(LineRate::Baud14400);
    QCOMPARE(sio.BaudValue(), uint16_t(2400));
    sio.SetBaudRate(LineRate::Baud38400);
    QCOMPARE(sio.BaudValue(), uint16_t(38400));
}

void TestLinkController::frameCountBit()
{
    // Every accepted answer, RSP_UD or 0xE5, toggles the one FCB; a time-out
    // does not.
    QVERIFY(m_sio->RequestData(254));
    QCOMPARE(m_sio->LinkStatus, LinkStatus::Ok);
    QCOMPARE(m_sio->TxTelegram, Hex("107BFE7916"));
    QVERIFY(m_sio->RequestData(254));
    QCOMPARE(m_sio->TxTelegram, Hex("105BFE5916"));
    QVERIFY(m_sio->ApplicationReset(254));
    QCOMPARE(m_sio->LinkStatus, LinkStatus::Ok);
    QCOMPARE(m_sio->TxTelegram, Hex("68030368" "73FE50C116"));

    // A timed-out try leaves it: the retry repeats the C field. (The silent
    // meter does not answer the SND_NKE either.)
    m_sim->faults().faultyAnswers = 1;
    m_sim->faults().silent = true;
    QVERIFY(m_sio->RequestData(1));
    QCOMPARE(m_sio->LinkStatus, LinkStatus::Ok);
    QVERIFY(m_sio->RequestData(1));
    QCOMPARE(m_sio->LinkStatus, LinkStatus::Ok);

    // The first exchange with an address resets the link, and the FCB starts
    // set after it.
    QCOMPARE(m_sim->received(), (QList<QByteArray>{
        Hex("1040FE3E16"), Hex("107BFE7916"), Hex("105BFE5916"), Hex("68030368" "73FE50C116"),
        Hex("1040014116"), Hex("107B017C16"), Hex("107B017C16"), Hex("105B015C16")}));
}

void TestLinkController::acknowledgedCommands_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<QByteArray>("telegram");
    QTest::newRow("SendUserData") << Op::UserData << Hex("68060668" "53FE51E568E5" "D416");
    QTest::newRow("ApplicationReset") << Op::Reset << Hex("68030368" "53FE50A116");
    QTest::newRow("SetMeterBaudRate 9600") << Op::MeterBaud << Hex("68030368" "53FEBD0E16");
}

void TestLinkController::acknowledgedCommands()
{
    QFETCH(Op, op);
    QFETCH(QByteArray, telegram);
    QVERIFY(m_sio->RequestData(254));
    const TMeterHeader header = m_sio->MeterHeader;

    QVERIFY(Run(*m_sio, op));
    QCOMPARE(m_sio->LinkStatus, LinkStatus::Ok);
    QCOMPARE(m_sio->TxTelegram.toHex(' '), telegram.toHex(' '));
    QCOMPARE(Telegrams().last().toHex(' '), telegram.toHex(' '));
    // The 0xE5 replaces the answer; the header stays that of the read.
    QCOMPARE(Answer(*m_sio), Hex("E5"));
    QCOMPARE(m_sio->MeterHeader.Id, header.Id);
    QCOMPARE(m_sio->MeterHeader.AccessNumber, header.AccessNumber);
}

void TestLinkController::retriesAfterBrokenAnswer_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<QString>("fault");
    // Time-out that must end the first try: the inter-character one after a
    // dropped or broken-off frame, the response one when nothing usable came.
    QTest::addColumn<bool>("responseTimeout");
    // What the first try is logged as.
    QTest::addColumn<TryOutcome>("outcome");
    QTest::newRow("differing L") << Op::Request << "differingL" << false << TryOutcome::FrameError;
    QTest::newRow("second 0x68 missing") << Op::Request << "missingSecondStart" << false << TryOutcome::FrameError;
    QTest::newRow("wrong stop") << Op::Request << "wrongStop" << false << TryOutcome::FrameError;
    QTest::newRow("wrong checksum") << Op::Request << "wrongChecksum" << false << TryOutcome::Checksum;
    QTest::newRow("broken off") << Op::Request << "truncate" << false << TryOutcome::BrokenOff;
    QTest::newRow("pause beyond inter-char time-out") << Op::Request << "pause" << false << TryOutcome::BrokenOff;
    QTest::newRow("silent") << Op::Request << "silent" << true << TryOutcome::NoAnswer;
    QTest::newRow("0xE5 to REQ_UD2") << Op::Request << "wrongKind" << true << TryOutcome::WrongKind;
    QTest::newRow("RSP_UD to SND_UD") << Op::UserData << "wrongKind" << true << TryOutcome::WrongKind;
}

void TestLinkController::retriesAfterBrokenAnswer()
{
    QFETCH(Op, op);
    QFETCH(QString, fault);
    QFETCH(bool, responseTimeout);
    QFETCH(TryOutcome, outcome);

    sim::Faults &f = m_sim->faults();
    f.faultyAnswers = 1;
    f.differingL = fault == "differingL";
    f.missingSecondStart = fault == "missingSecondStart";
    f.wrongStop = fault == "wrongStop";
    f.wrongChecksum = fault == "wrongChecksum";
    f.silent = fault == "silent";
    f.wrongKind = fault == "wrongKind";
    if (fault == "truncate")
        f.truncateTo = 40;
    if (fault == "pause") {
        f.pauseAfterByte = 20;
        f.pauseMs = 450;  // beyond the inter-character time-out over TCP at 9600 baud
    }
    // A response time-out well apart from the inter-character time-out over
    // TCP, so that the time tells which of them ended the first try.
    const int responseMs = 1500;
    m_sio->SetResponseTimeoutOverride(responseMs);

    const VirtualElapsed clock;
    QVERIFY(Run(*m_sio, op));
    const qint64 elapsed = clock.elapsed();

    // The first try timed out, the second was accepted; both carried the
    // same telegram, C field included.
    QCOMPARE(m_sio->LinkStatus, LinkStatus::Ok);
    QCOMPARE(Telegrams().size(), 2);
    QCOMPARE(Telegrams().at(0), Telegrams().at(1));
    QCOMPARE(m_sio->TxTelegram, Telegrams().at(1));
    QCOMPARE(Answer(*m_sio), m_sim->sent().last());
    QCOMPARE(m_sio->TryOutcomes, (QList<TryOutcome>{outcome, TryOutcome::Answered}));

    if (responseTimeout)
        QVERIFY2(elapsed >= responseMs, qPrintable(QString::number(elapsed)));
    else
        QVERIFY2(elapsed < responseMs, qPrintable(QString::number(elapsed)));
}

void TestLinkController::silentMeter_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<bool>("keepsAnswer");
    QTest::newRow("RequestData clears RxLength") << Op::Request << false;
    QTest::newRow("ApplicationReset keeps the answer") << Op::Reset << true;
}

void TestLinkController::silentMeter()
{
    QFETCH(Op, op);
    QFETCH(bool, keepsAnswer);
    QVERIFY(m_sio->RequestData(254));
    const QByteArray answer = Answer(*m_sio);
    QCOMPARE(answer.size(), 83);
    m_sim->clearLog();

    m_sim->faults().silent = true;
    const VirtualElapsed clock;
    QVERIFY(Run(*m_sio, op));
    const qint64 elapsed = clock.elapsed();

    QCOMPARE(m_sio->LinkStatus, LinkStatus::Timeout);
    QCOMPARE(Telegrams().size(), LinkController::kMaxTries);
    for (const QByteArray &t : Telegrams())
        QCOMPARE(t, m_sio->TxTelegram);
    QVERIFY(elapsed >= LinkController::kMaxTries * mbus::ResponseTimeoutMs(int(m_sio->TxTelegram.size()), 9600));
    QCOMPARE(Answer(*m_sio), keepsAnswer ? answer : QByteArray());
}

void TestLinkController::triesAndResponseTimeout_data()
{
    QTest::addColumn<int>("tries");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("telegrams");
    // A bus scan: one telegram per address, a short wait for a silent one.
    QTest::newRow("one try, 100 ms, silent meter") << 1 << 100 << true << 1;
    QTest::newRow("two tries, 50 ms each, silent meter") << 2 << 50 << true << 2;
    QTest::newRow("0 tries count as one") << 0 << 50 << true << 1;
    // 88 characters at 2400 baud take 403 ms, twice the time-out: the answer
    // only has to start in time, the inter-character time-out carries it.
    QTest::newRow("one try, 211 ms, answer paced at 2400 baud") << 1 << 211 << false << 1;
}

void TestLinkController::triesAndResponseTimeout()
{
    QFETCH(int, tries);
    QFETCH(int, timeoutMs);
    QFETCH(bool, silent);
    QFETCH(int, telegrams);
    QCOMPARE(m_sio->Tries(), LinkController::kMaxTries);
    QCOMPARE(m_sio->ResponseTimeoutOverride(), 0);

    m_sio->SetBaudRate(LineRate::Baud2400);
    m_sio->SetTries(tries);
    m_sio->SetResponseTimeoutOverride(timeoutMs);
    m_sim->faults().silent = silent;
    m_sim->faults().lineBaud = 2400;
    const VirtualElapsed clock;
    QVERIFY(m_sio->RequestData(254));
    const qint64 elapsed = clock.elapsed();

    QCOMPARE(Telegrams().size(), telegrams);
    if (silent) {
        QCOMPARE(m_sio->LinkStatus, LinkStatus::Timeout);
        QVERIFY(elapsed >= telegrams * timeoutMs);
        // Well below as many tries by the formula (660 ms for a REQ_UD2 at
        // 2400), quiet waits included.
        QVERIFY(elapsed < telegrams * mbus::ResponseTimeoutMs(int(m_sio->TxTelegram.size()), 2400));
    } else {
        QCOMPARE(m_sio->LinkStatus, LinkStatus::Ok);
        QCOMPARE(Answer(*m_sio), m_sim->sent().last());
    }
}

void TestLinkController::echoIsSkipped_data()
{
    QTest::addColumn<Op>("op");
    QTest::newRow("RSP_UD behind the echoed REQ_UD2") << Op::Request;
    // The data bytes E5 68 E5 in the echo must not pass for the answer.
    QTest::newRow("0xE5 behind an echoed SND_UD holding E5 68 E5") << Op::UserData;
}

void TestLinkController::echoIsSkipped()
{
    QFETCH(Op, op);
    m_sim->faults().echo = true;
    QSignalSpy echoed(m_sim.get(), &sim::MeterSimulator::bytesEchoed);
    QVERIFY(Run(*m_sio, op));
    QCOMPARE(m_sio->LinkStatus, LinkStatus::Ok);
    QVERIFY(!echoed.isEmpty());
    QCOMPARE(Telegrams().size(), 1);
    QCOMPARE(Answer(*m_sio), m_sim->sent().last());
}

void TestLinkController::echoOfEveryTryIsSkipped_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<int>("address");
    // The echo of the second and third telegram must be skipped like the
    // first: an unskipped E5 in the data would pass for the acknowledgement,
    // an unskipped 0x68 would start a frame and end the try early at the
    // inter-character time-out.
    QTest::newRow("SND_UD holding E5 68 E5") << Op::UserData << 254;
    QTest::newRow("REQ_UD2 to address 0x68") << Op::Request << 0x68;
}

void TestLinkController::echoOfEveryTryIsSkipped()
{
    QFETCH(Op, op);
    QFETCH(int, address);
    m_sim->faults().echo = true;
    m_sim->faults().silent = true;
    QSignalSpy echoed(m_sim.get(), &sim::MeterSimulator::bytesEchoed);
    const VirtualElapsed clock;
    QVERIFY(Run(*m_sio, op, uint8_t(address)));
    const qint64 elapsed = clock.elapsed();

    QCOMPARE(m_sio->LinkStatus, LinkStatus::Timeout);
    QCOMPARE(m_sio->RxLength, uint16_t(0));
    QCOMPARE(Telegrams().size(), LinkController::kMaxTries);
    QByteArray echoedBytes;
    for (const QList<QVariant> &e : echoed)
        echoedBytes += e.at(0).toByteArray();
    QCOMPARE(echoedBytes, m_sio->LinkResetTelegram + m_sio->TxTelegram.repeated(LinkController::kMaxTries));
    // Every try waited its whole response time-out.
    QVERIFY2(elapsed >= LinkController::kMaxTries * mbus::ResponseTimeoutMs(int(m_sio->TxTelegram.size()), 9600),
             qPrintable(QString::number(elapsed)));
}

void TestLinkController::interCharTimeoutFollowsBaudRate_data()
{
    QTest::addColumn<LineRate>("rate");
    QTest::addColumn<int>("lineBaud");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<int>("telegrams");
    // 110000 / baud: 11 ms at 9600, 45 ms at 2400; over TCP never below the
    // pause of a gateway that packs: the longer of its 250 ms and the line
    // time of 32 characters, and half as much again (375 ms at 9600, 1761 ms
    // at 300).
    QTest::newRow("9600, 300 ms gap: within the TCP floor") << LineRate::Baud9600 << 0 << 300 << 1;
    QTest::newRow("9600, 450 ms gap: retried") << LineRate::Baud9600 << 0 << 450 << 2;
    QTest::newRow("300, 1500 ms gap: within the TCP floor at 300 baud") << LineRate::Baud300 << 0 << 1500 << 1;
    QTest::newRow("2400, 10 ms gap: accepted") << LineRate::Baud2400 << 0 << 10 << 1;
    QTest::newRow("2400, answer paced at 2400 baud: accepted") << LineRate::Baud2400 << 2400 << 0 << 1;
}

void TestLinkController::interCharTimeoutFollowsBaudRate()
{
    QFETCH(LineRate, rate);
    QFETCH(int, lineBaud);
    QFETCH(int, pauseMs);
    QFETCH(int, telegrams);
    // The floor is that of the default gap of a network port.
    m_sio->SetPort(DefaultGapPort(*m_sim));
    m_sio->SetBaudRate(rate);
    sim::Faults &f = m_sim->faults();
    f.lineBaud = lineBaud;
    if (pauseMs > 0) {
        f.faultyAnswers = 1;
        f.pauseAfterByte = 30;
        f.pauseMs = pauseMs;
    }
    QVERIFY(m_sio->RequestData(254));
    QCOMPARE(m_sio->LinkStatus, LinkStatus::Ok);
    QCOMPARE(Telegrams().size(), telegrams);
    QCOMPARE(Answer(*m_sio), m_sim->sent().last());
}

void TestLinkController::meterHeader_data()
{
    QTest::addColumn<uint32_t>("id");
    QTest::addColumn<uint16_t>("manufacturer");
    QTest::addColumn<QString>("idText");
    QTest::addColumn<QString>("letters");
    QTest::newRow("BCD id, ABC") << 0x12345678u << uint16_t(0x0443) << "12345678" << "ABC";
    QTest::newRow("hex digits in the id") << 0x0000000Au << uint16_t(0x4752) << "0000000A" << "QZR";
    QTest::newRow("code 0 is FFF") << 0x99999999u << uint16_t(0x0000) << "99999999" << "FFF";
    QTest::newRow("bit 15 set is FFF") << 0x00000001u << uint16_t(0x8443) << "00000001" << "FFF";
}

void TestLinkController::meterHeader()
{
    QFETCH(uint32_t, id);
    QFETCH(uint16_t, manufacturer);
    QFETCH(QString, idText);
    QFETCH(QString, letters);
    sim::MeterState &s = m_sim->state();
    s.id = id;
    s.manufacturer = manufacturer;
    s.primaryAddress = 42;
    s.version = 0x17;
    s.medium = 0x02;
    s.status = 0x85;
    s.accessNumber = 0x3C;

    QVERIFY(m_sio->RequestData(254));
    QCOMPARE(m_sio->LinkStatus, LinkStatus::Ok);
    const TMeterHeader &h = m_sio->MeterHeader;
    QCOMPARE(h.Id, idText);
    QCOMPARE(h.Manufacturer, letters);
    QCOMPARE(h.PrimaryAddress, uint8_t(42));
    QCOMPARE(h.Version, uint8_t(0x17));
    QCOMPARE(h.Medium, uint8_t(0x02));
    QCOMPARE(h.Status, uint8_t(0x85));
    QCOMPARE(h.AccessNumber, uint8_t(0x3C));
    QCOMPARE(Answer(*m_sio), m_sim->sent().last());
}

void TestLinkController::shortAnswerReadsNoStaleHeader()
{
    QVERIFY(m_sio->RequestData(254));
    QCOMPARE(m_sio->MeterHeader.Id, QStringLiteral("12345678"));

    // A valid long frame with L = 3 (68 03 03 68 C A CI CS 16) ahead of the
    // meter's answer is accepted as the answer. Of the header positions only
    // 5 (A) and 7, 8 (its checksum and stop byte) lie inside it; the others
    // read 0, not the bytes of the earlier answer.
    m_sim->faults().faultyAnswers = 1;
    m_sim->faults().garbageBefore = Hex("68030368" "080572" "7F16");
    QVERIFY(m_sio->RequestData(254));
    QCOMPARE(m_sio->LinkStatus, LinkStatus::Ok);
    QCOMPARE(Answer(*m_sio), Hex("68030368" "080572" "7F16"));
    const TMeterHeader &h = m_sio->MeterHeader;
    QCOMPARE(h.PrimaryAddress, uint8_t(5));
    QCOMPARE(h.Id, QStringLiteral("0000167F"));
    QCOMPARE(h.Manufacturer, QStringLiteral("FFF"));
    QCOMPARE(h.Version, uint8_t(0));
    QCOMPARE(h.Medium, uint8_t(0));
    QCOMPARE(h.AccessNumber, uint8_t(0));
    QCOMPARE(h.Status, uint8_t(0));
}

void TestLinkController::overlongFrame_data()
{
    QTest::addColumn<bool>("answerBehind");
    QTest::addColumn<int>("telegrams");
    // 68 00 00 68 never completes; 2000 more bytes would run past the
    // 1024-byte receive buffer.
    QTest::newRow("answer behind it is accepted") << true << 1;
    QTest::newRow("alone: the try times out and is repeated") << false << 2;
}

void TestLinkController::overlongFrame()
{
    QFETCH(bool, answerBehind);
    QFETCH(int, telegrams);
    sim::Faults &f = m_sim->faults();
    f.faultyAnswers = 1;
    f.garbageBefore = Hex("68000068") + QByteArray(2000, '\x55');
    if (!answerBehind)
        f.truncateTo = 0;
    QVERIFY(m_sio->RequestData(254));
    QCOMPARE(m_sio->LinkStatus, LinkStatus::Ok);
    QCOMPARE(Telegrams().size(), telegrams);
    // The meter's answer without the garbage in front of it.
    QCOMPARE(m_sio->RxLength, uint16_t(83));
    QCOMPARE(Answer(*m_sio), m_sim->sent().last().right(83));
    QCOMPARE(m_sio->MeterHeader.Id, QStringLiteral("12345678"));
}

void TestLinkController::secondExchangeIsRefused()
{
    m_sim->faults().answerDelayMs = 50;
    bool secondStarted = true;
    bool busyInside = false;
    LinkStatus statusInside = LinkStatus::Ok;
    QByteArray txInside;
    // Runs inside the first exchange's wait, as a click on another command
    // button would.
    QMetaObject::Connection inside;
    inside = connect(m_sim.get(), &sim::MeterSimulator::telegramReceived, this, [&](const QByteArray &t) {
        if (IsLinkReset(t))
            return;
        disconnect(inside);
        busyInside = m_sio->Busy();
        secondStarted = m_sio->SendUserData(7, mbus::kCiFreeze, {});
        statusInside = m_sio->LinkStatus;
        txInside = m_sio->TxTelegram;
    });

    QVERIFY(m_sio->RequestData(254));
    QVERIFY(busyInside);
    QVERIFY(!secondStarted);
    QCOMPARE(statusInside, LinkStatus::Waiting);
    QCOMPARE(txInside, Hex("107BFE7916"));
    // The first exchange ran undisturbed to its answer.
    QCOMPARE(m_sio->LinkStatus, LinkStatus::Ok);
    QCOMPARE(Telegrams(), QList<QByteArray>{Hex("107BFE7916")});
    QCOMPARE(Answer(*m_sio), m_sim->sent().last());
    QVERIFY(!m_sio->Busy());
}

void TestLinkController::writeError_data()
{
    QTest::addColumn<int>("failingWrite");
    QTest::addColumn<int>("telegrams");
    // The first write is the SND_NKE.
    QTest::newRow("SND_NKE") << 1 << 0;
    QTest::newRow("first try") << 2 << 0;
    QTest::newRow("after a timed-out try") << 3 << 1;
}

void TestLinkController::writeError()
{
    QFETCH(int, failingWrite);
    QFETCH(int, telegrams);
    FaultyLinkController sio;
    Connect(sio);
    sio.writeReturnsMinusOneAt = failingWrite;
    m_sim->faults().silent = true;

    QVERIFY(sio.RequestData(254));
    QCOMPARE(sio.LinkStatus, LinkStatus::WriteError);
    QCOMPARE(sio.writes, failingWrite);
    QCOMPARE(Telegrams().size(), telegrams);
    QVERIFY(!sio.Busy());
}

void TestLinkController::readFailureEndsExchange()
{
    FaultyLinkController sio;
    Connect(sio);
    QVERIFY(sio.RequestData(254));
    QCOMPARE(sio.LinkStatus, LinkStatus::Ok);
    // The caller may set the status; the failed exchange must give it back.
    sio.LinkStatus = LinkStatus::Timeout;
    sio.readThrowsAt = sio.reads + 1;

    const VirtualElapsed clock;
    try {
        sio.RequestData(254);
        QFAIL("the read failure was not raised");
    } catch (const PortError &e) {
        QCOMPARE(e.Code(), 5);
        QCOMPARE(e.Message(), QStringLiteral("Lesefehler (Fehler: 5) "));
    }
    // Raised as soon as the answer's bytes came, not after a time-out; the
    // status is that before the try, never LinkStatus::Waiting; the controller is free
    // for the next exchange, which works.
    QVERIFY(clock.elapsed() < mbus::ResponseTimeoutMs(5, 9600));
    QCOMPARE(sio.LinkStatus, LinkStatus::Timeout);
    QVERIFY(!sio.Busy());
    QCOMPARE(Telegrams().size(), 2);
    QVERIFY(sio.RequestData(254));
    QCOMPARE(sio.LinkStatus, LinkStatus::Ok);
    QCOMPARE(Answer(sio), m_sim->sent().last());
    QCOMPARE(Telegrams().size(), 3);
}

void TestLinkController::peerClosesAfterLinkReset()
{
    // Gone right after acknowledging the SND_NKE: the same read failure, and
    // the exchange's telegram goes nowhere.
    connect(m_sim.get(), &sim::MeterSimulator::answerSent, m_sim.get(), &sim::MeterSimulator::dropConnection,
            Qt::SingleShotConnection);
    m_sio->LinkStatus = LinkStatus::Timeout;
    QVERIFY_THROWS_EXCEPTION(PortError, m_sio->RequestData(254));
    QCOMPARE(m_sio->LinkStatus, LinkStatus::Timeout);
    QVERIFY(!m_sio->Busy());
    QCOMPARE(m_sim->received(), QList<QByteArray>{Hex("1040FE3E16")});
}

void TestLinkController::portCannotBeOpened()
{
    LinkController sio;
    const QString missing = QStringLiteral("/dev/ttyQZR-missing");
    try {
        sio.SetPort(missing);
        QFAIL("opened a missing device");
    } catch (const PortError &e) {
        QCOMPARE(e.Code(), ENOENT);
        QCOMPARE(e.Message(), QStringLiteral("COM Port kann nicht geöffnet werden (Fehler: %1) ").arg(ENOENT));
    }
    QCOMPARE(sio.DeviceName(), missing);
    QVERIFY(!sio.Enabled());

    // Each send operation tries to open it again and fails the same way,
    // with nothing changed.
    QVERIFY_THROWS_EXCEPTION(PortError, sio.RequestData(254));
    QCOMPARE(sio.LinkStatus, LinkStatus::Ok);
    QVERIFY(sio.TxTelegram.isEmpty());
    QVERIFY(!sio.Busy());

    // Picking a working port afterwards works.
    sio.SetPort(LoopbackPort(*m_sim));
    sio.SetBaudRate(LineRate::Baud9600);
    QVERIFY(sio.RequestData(254));
    QCOMPARE(sio.LinkStatus, LinkStatus::Ok);
}

void TestLinkController::tryLogLines_data()
{
    QTest::addColumn<QList<TryOutcome>>("outcomes");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("answered at once: nothing") << QList<TryOutcome>{TryOutcome::Answered} << QStringList{};
    QTest::newRow("second try answered")
        << QList<TryOutcome>{TryOutcome::Checksum, TryOutcome::Answered}
        << QStringList{"Versuch 1: Prüfsumme falsch", "Versuch 2: Antwort erhalten"};
    QTest::newRow("three failed tries")
        << QList<TryOutcome>{TryOutcome::NoAnswer, TryOutcome::FrameError, TryOutcome::BrokenOff}
        << QStringList{"Versuch 1: keine Antwort", "Versuch 2: Rahmen fehlerhaft", "Versuch 3: Rahmen abgebrochen"};
    QTest::newRow("one failed try") << QList<TryOutcome>{TryOutcome::WrongKind} << QStringList{"Versuch 1: falsche Antwortart"};
    QTest::newRow("bound, write error, cancel")
        << QList<TryOutcome>{TryOutcome::NoEnd, TryOutcome::WriteError, TryOutcome::Cancelled}
        << QStringList{"Versuch 1: Antwort ohne Ende", "Versuch 2: Schreibfehler", "Versuch 3: abgebrochen"};
    QTest::newRow("garbled") << QList<TryOutcome>{TryOutcome::Garbled} << QStringList{"Versuch 1: Antwort unlesbar"};
}

void TestLinkController::tryLogLines()
{
    QFETCH(QList<TryOutcome>, outcomes);
    QFETCH(QStringList, lines);
    QCOMPARE(TryLogLines(outcomes), lines);
}

void TestLinkController::chunkedAnswer_data()
{
    QTest::addColumn<LineRate>("rate");
    QTest::addColumn<int>("chunkBytes");
    QTest::addColumn<int>("chunkMs");
    QTest::addColumn<int>("pauseMs");
    // At 9600 baud the inter-character time-out by formula is 11 ms; a
    // gateway hands the answer over in pieces and pauses.
    QTest::newRow("pieces of 14 bytes every 16 ms") << LineRate::Baud9600 << 14 << 16 << 0;
    QTest::newRow("one 50 ms gap") << LineRate::Baud9600 << 0 << 0 << 50;
    // A gateway packing 32 bytes: at 300 baud each piece takes 1.2 s of
    // line time before it is forwarded.
    QTest::newRow("300 baud, pieces of 32 bytes") << LineRate::Baud300 << 32 << 0 << 0;
    QTest::newRow("38400 baud, 32 bytes every 250 ms") << LineRate::Baud38400 << 32 << 250 << 0;
}

void TestLinkController::chunkedAnswer()
{
    QFETCH(LineRate, rate);
    QFETCH(int, chunkBytes);
    QFETCH(int, chunkMs);
    QFETCH(int, pauseMs);
    // A gateway at the default gap of a network port.
    m_sio->SetPort(DefaultGapPort(*m_sim));
    m_sio->SetBaudRate(rate);
    sim::Faults &f = m_sim->faults();
    f.lineBaud = BaudRateBits(rate);
    f.chunkBytes = chunkBytes;
    f.chunkMs = chunkMs;
    if (pauseMs > 0) {
        f.pauseAfterByte = 40;
        f.pauseMs = pauseMs;
    }
    QVERIFY(m_sio->RequestData(254));
    QCOMPARE(m_sio->LinkStatus, LinkStatus::Ok);
    QCOMPARE(Telegrams().size(), 1);
    QCOMPARE(m_sio->TryOutcomes, QList<TryOutcome>{TryOutcome::Answered});
    QCOMPARE(Answer(*m_sio), m_sim->sent().last());
}

void TestLinkController::cancelEndsExchangeAtOnce()
{
    m_sim->faults().endlessStream = true;
    QObject context;
    bool armed = true;
    connect(m_sim.get(), &sim::MeterSimulator::telegramReceived, &context, [&](const QByteArray &t) {
        if (!IsLinkReset(t) && std::exchange(armed, false))
            QTimer::singleShot(200, m_sio.get(), &LinkController::CancelExchange);
    });
    QVERIFY(m_sio->RequestData(254));
    QCOMPARE(m_sio->LinkStatus, LinkStatus::Timeout);
    // The cancel ends the try it meets and no further one follows. A stall
    // of this busy test process may have ended an earlier try already.
    QVERIFY(!m_sio->TryOutcomes.isEmpty());
    QCOMPARE(m_sio->TryOutcomes.last(), TryOutcome::Cancelled);
    QCOMPARE(Telegrams().size(), m_sio->TryOutcomes.size());
    QVERIFY(!m_sio->Busy());
    // Nothing left over: the next exchange starts afresh.
    m_sim->faults().endlessStream = false;
    QVERIFY(m_sio->RequestData(254));
    QCOMPARE(m_sio->LinkStatus, LinkStatus::Ok);
}

void TestLinkController::strayByteAtIdleThenRead()
{
    // The last byte of an answer given up on arrives while no exchange
    // waits, with a read already queued behind it (a click). The read must
    // run after the receive handler, not inside it, where its own answer
    // could never be delivered.
    FaultyLinkController sio;
    Connect(sio);
    sio.SetTries(1);
    sim::Faults &f = m_sim->faults();
    f.faultyAnswers = 1;
    f.pauseAfterByte = 82;
    f.pauseMs = 800;
    QVERIFY(sio.RequestData(254));
    QCOMPARE(sio.LinkStatus, LinkStatus::Timeout);
    QCOMPARE(sio.TryOutcomes, QList<TryOutcome>{TryOutcome::BrokenOff});

    bool readDone = false;
    bool nested = false;
    bool posted = false;
    sio.onRead = [&] {
        if (std::exchange(posted, true))
            return;
        QMetaObject::invokeMethod(this, [&] {
            nested = sio.Busy();
            sio.RequestData(254);
            readDone = true;
        }, Qt::QueuedConnection);
    };
    QVERIFY(VirtualWaitFor([&] { return readDone; }, 5000));
    QVERIFY(!nested);
    QCOMPARE(sio.LinkStatus, LinkStatus::Ok);
    QCOMPARE(sio.TryOutcomes, QList<TryOutcome>{TryOutcome::Answered});
    QCOMPARE(Answer(sio), m_sim->sent().last());
}

void TestLinkController::longFrameIsNoAcknowledgement_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QList<TryOutcome>>("outcomes");
    // 68 04 04 68 08 01 72 E5 CS 16: an 0xE5 inside a long frame.
    const QByteArray e5Inside = Hex("68040468" "080172E5" "6016");
    QTest::newRow("alone: no answer, tried again") << e5Inside << QList<TryOutcome>{TryOutcome::WrongKind, TryOutcome::Answered};
    QTest::newRow("L bytes 0xE5, broken off") << Hex("68E5E568" "0801") << QList<TryOutcome>{TryOutcome::WrongKind, TryOutcome::Answered};
}

void TestLinkController::longFrameBehindEchoIsNoAcknowledgement()
{
    // Behind a level converter's complete echo, another meter's long frame
    // with an 0xE5 among its data: no longer what looked like the echo of
    // the SND_UD, it must still be skipped whole.
    sim::Faults &f = m_sim->faults();
    f.faultyAnswers = 1;
    f.echo = true;
    f.garbageBefore = Hex("68040468" "080172E5" "6016");
    f.truncateTo = 0;
    QVERIFY(m_sio->ApplicationReset(254));
    QCOMPARE(m_sio->LinkStatus, LinkStatus::Ok);
    QCOMPARE(m_sio->TryOutcomes, (QList<TryOutcome>{TryOutcome::WrongKind, TryOutcome::Answered}));
    QCOMPARE(Telegrams().size(), 2);
}

void TestLinkController::longFrameIsNoAcknowledgement()
{
    // A long frame instead of the 0xE5 of an application reset (an 0xE5
    // right behind one is unreadable: tst_link_timing).
    QFETCH(QByteArray, frame);
    QFETCH(QList<TryOutcome>, outcomes);
    sim::Faults &f = m_sim->faults();
    f.faultyAnswers = 1;
    f.garbageBefore = frame;
    f.truncateTo = 0;
    QVERIFY(m_sio->ApplicationReset(254));
    QCOMPARE(m_sio->LinkStatus, LinkStatus::Ok);
    QCOMPARE(m_sio->TryOutcomes, outcomes);
    QCOMPARE(Telegrams().size(), outcomes.size());
    QCOMPARE(Answer(*m_sio), Hex("E5"));
}

void TestLinkController::retryWaitsForQuietLine()
{
    // Dropped at its third byte (differing L bytes), the 83-byte answer
    // still takes about 380 ms at 2400 baud: the retry must not go out
    // into it.
    m_sio->SetBaudRate(LineRate::Baud2400);
    sim::Faults &f = m_sim->faults();
    f.lineBaud = 2400;
    f.faultyAnswers = 1;
    f.differingL = true;
    const VirtualElapsed clock;
    qint64 brokenAnswerEnd = -1;
    QList<qint64> telegramAt;
    connect(m_sim.get(), &sim::MeterSimulator::answerSent, this, [&](const QByteArray &a) {
        if (a.size() == 83 && brokenAnswerEnd < 0)
            brokenAnswerEnd = clock.elapsed();
    });
    connect(m_sim.get(), &sim::MeterSimulator::telegramReceived, this, [&](const QByteArray &t) {
        if (!IsLinkReset(t))
            telegramAt.append(clock.elapsed());
    });
    QVERIFY(m_sio->RequestData(254));
    QCOMPARE(m_sio->LinkStatus, LinkStatus::Ok);
    QCOMPARE(m_sio->TryOutcomes, (QList<TryOutcome>{TryOutcome::FrameError, TryOutcome::Answered}));
    QCOMPARE(telegramAt.size(), 2);
    QVERIFY(brokenAnswerEnd >= 0);
    QVERIFY2(telegramAt[1] >= brokenAnswerEnd + m_sio->InterCharTimeoutMs(),
             qPrintable(QStringLiteral("answer end %1 ms, retry %2 ms").arg(brokenAnswerEnd).arg(telegramAt[1])));
}

void TestLinkController::linkReset()
{
    // SND_NKE (10 40 A CS 16) before the first exchange with an address
    // after the port was opened or the baud rate changed; its 0xE5 is
    // logged apart and changes neither the answer nor the FCB's start.
    QVERIFY(m_sio->RequestData(254));
    QCOMPARE(m_sio->LinkResetTelegram, Hex("1040FE3E16"));
    QCOMPARE(m_sio->LinkResetAnswer, Hex("E5"));
    QCOMPARE(m_sio->RxLength, uint16_t(83));

    QVERIFY(m_sio->ApplicationReset(254));
    QVERIFY(m_sio->LinkResetTelegram.isEmpty());
    QVERIFY(m_sio->LinkResetAnswer.isEmpty());

    // A new baud rate, then a silent meter: no answer to SND_NKE is no
    // error; the reset that follows keeps the read's answer.
    m_sio->SetBaudRate(LineRate::Baud9600);
    m_sim->faults().silent = true;
    m_sim->faults().faultyAnswers = 1;
    QVERIFY(m_sio->RequestData(254));
    QCOMPARE(m_sio->LinkResetTelegram, Hex("1040FE3E16"));
    QVERIFY(m_sio->LinkResetAnswer.isEmpty());
    QCOMPARE(m_sio->LinkStatus, LinkStatus::Ok);
    QCOMPARE(m_sio->TryOutcomes, (QList<TryOutcome>{TryOutcome::NoAnswer, TryOutcome::Answered}));

    // Another address; the broadcast waits for no answer.
    QVERIFY(m_sio->RequestData(1));
    QCOMPARE(m_sio->LinkResetTelegram, Hex("1040014116"));
    QVERIFY(m_sio->SendUserData(mbus::kAddressBroadcast, mbus::kCiFreeze, {}));
    QCOMPARE(m_sio->LinkResetTelegram, Hex("1040FF3F16"));
    QVERIFY(m_sio->LinkResetAnswer.isEmpty());

    QCOMPARE(m_sim->received(), (QList<QByteArray>{
        Hex("1040FE3E16"), Hex("107BFE7916"), Hex("68030368" "53FE50A116"),
        Hex("1040FE3E16"), Hex("107BFE7916"), Hex("107BFE7916"),
        Hex("1040014116"), Hex("107B017C16"),
        Hex("1040FF3F16"), Hex("68030368" "73FF54C616"), Hex("68030368" "73FF54C616"),
        Hex("68030368" "73FF54C616")}));
    QCOMPARE(m_sim->state().linkResets, 4);
}

void TestLinkController::linkResetOnItsOwn()
{
    // SND_NKE as the exchange itself: no second one ahead of it, its 0xE5
    // is the answer, and the next exchange with the address starts with FCB
    // set and without a reset of its own.
    QVERIFY(m_sio->RequestData(1));
    QVERIFY(m_sio->SendLinkReset(1));
    QCOMPARE(m_sio->LinkStatus, LinkStatus::Ok);
    QCOMPARE(m_sio->TxTelegram, Hex("1040014116"));
    QCOMPARE(Answer(*m_sio), Hex("E5"));
    QVERIFY(m_sio->LinkResetTelegram.isEmpty());
    QCOMPARE(m_sio->TryOutcomes, QList<TryOutcome>{TryOutcome::Answered});
    QVERIFY(m_sio->RequestData(1));
    // A new address: only the one SND_NKE; a silent meter ends it as a
    // time-out after the link's tries.
    m_sio->SetTries(2);
    m_sim->faults().silent = true;
    QVERIFY(m_sio->SendLinkReset(7));
    QCOMPARE(m_sio->LinkStatus, LinkStatus::Timeout);
    QCOMPARE(m_sio->RxLength, uint16_t(0));
    QCOMPARE(m_sio->TryOutcomes, (QList<TryOutcome>{TryOutcome::NoAnswer, TryOutcome::NoAnswer}));
    // (No meter at 7: the read is tried twice, with FCB set.)
    QVERIFY(m_sio->RequestData(7));
    QCOMPARE(m_sim->received(), (QList<QByteArray>{
        Hex("1040014116"), Hex("107B017C16"), Hex("1040014116"), Hex("107B017C16"),
        Hex("1040074716"), Hex("1040074716"), Hex("107B078216"), Hex("107B078216")}));
}

void TestLinkController::garbledAnswerIsNoSilence_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<QByteArray>("noise");
    QTest::addColumn<TryOutcome>("outcome");
    // Two meters' 0xE5 sent a little apart garble into bytes that start no
    // answer; two RSP_UD may lose their first 0x68 as well.
    QTest::newRow("acknowledgement") << Op::UserData << Hex("6100") << TryOutcome::Garbled;
    QTest::newRow("RSP_UD") << Op::Request << Hex("4008") << TryOutcome::Garbled;
    // What the other checks tell keeps its own name.
    QTest::newRow("broken frame") << Op::Request << Hex("680A0B") << TryOutcome::FrameError;
    QTest::newRow("0xE5 to a read") << Op::Request << Hex("E5") << TryOutcome::WrongKind;
}

void TestLinkController::garbledAnswerIsNoSilence()
{
    QFETCH(Op, op);
    QFETCH(QByteArray, noise);
    QFETCH(TryOutcome, outcome);
    QVERIFY(m_sio->RequestData(254)); // the link reset out of the way
    m_sio->SetTries(2);
    m_sim->faults().silent = true;
    connect(m_sim.get(), &sim::MeterSimulator::telegramReceived, m_sim.get(),
            [this, noise] { m_sim->sendNoise(noise); });
    QVERIFY(Run(*m_sio, op));
    QCOMPARE(m_sio->LinkStatus, LinkStatus::Timeout);
    QCOMPARE(m_sio->TryOutcomes, (QList<TryOutcome>{outcome, outcome}));
}

void TestLinkController::strictMeterSeesEveryWrite()
{
    // Read, write and read again, each by a link controller of its own, as
    // three program runs would do: every one starts with FCB set, and a
    // meter that keeps its FCB would take the write and the second read for
    // repetitions without the SND_NKE in front.
    m_sim->state().strictFcb = true;
    // The answer's Id, or a note of what went wrong.
    const auto run = [this](const std::function<void(LinkController &)> &exchange) {
        LinkController sio;
        sio.SetPort(LoopbackPort(*m_sim));
        sio.SetBaudRate(LineRate::Baud9600);
        exchange(sio);
        if (sio.LinkStatus != LinkStatus::Ok || sio.TryOutcomes != QList<TryOutcome>{TryOutcome::Answered})
            return QStringLiteral("failed");
        return sio.MeterHeader.Id;
    };
    QCOMPARE(run([](LinkController &sio) { sio.RequestData(254); }), QStringLiteral("12345678"));
    run([](LinkController &sio) { sio.SendUserData(254, mbus::kCiDataSend, Hex("0C79" "21436587")); });
    QCOMPARE(m_sim->state().id, 0x87654321u);
    QCOMPARE(run([](LinkController &sio) { sio.RequestData(254); }), QStringLiteral("87654321"));
}

void TestLinkController::portChangeRefusedWhileBusy()
{
    m_sim->faults().answerDelayMs = 50;
    bool changed = true;
    connect(m_sim.get(), &sim::MeterSimulator::telegramReceived, this, [&](const QByteArray &t) {
        if (!IsLinkReset(t))
            changed = m_sio->SetPort(QStringLiteral("/dev/ttyQZR-missing"));
    });
    QVERIFY(m_sio->RequestData(254));
    QVERIFY(!changed);
    QCOMPARE(m_sio->LinkStatus, LinkStatus::Ok);
    QCOMPARE(m_sio->DeviceName(), LoopbackPort(*m_sim));
    QVERIFY(m_sio->Enabled());
}

QZR_VIRTUAL_CLOCK_GUILESS_MAIN(TestLinkController)
#include "tst_link_controller.moc"
