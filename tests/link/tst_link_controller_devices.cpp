// The link controller on real devices, in real time: a pseudo-terminal for
// a serial line that answers or vanishes, and TCP for a gateway that goes
// away or holds its connect back. The rules
// themselves run on the virtual clock in tst_link_controller and tst_link_timing.
#include "link_controller.h"
#include "meter_simulator.h"
#include "pty_pair.h"
#include "../held_listener.h"
#include "../loopback_port.h"
#include "../received_telegrams.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

namespace {

QByteArray Hex(const char *hex) { return QByteArray::fromHex(hex); }

QByteArray Answer(const LinkController &sio)
{
    return QByteArray(reinterpret_cast<const char *>(sio.RxTelegram.data()), sio.RxLength);
}

} // namespace

class TestLinkControllerDevices : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void peerClosesMidExchange();
    void serialDeviceVanishesMidExchange();
    void answerOnSerialLine();
    void cancelWhileThePortOpens();

private:
    // The telegrams the meter received, without the SND_NKE ahead of the
    // first exchange.
    QList<QByteArray> Telegrams() const;

    std::unique_ptr<sim::MeterSimulator> m_sim;
    std::unique_ptr<LinkController> m_sio;
};

void TestLinkControllerDevices::init()
{
    m_sim = std::make_unique<sim::MeterSimulator>();
    QVERIFY(m_sim->listen());
    m_sio = std::make_unique<LinkController>();
    m_sio->SetPort(LoopbackPort(*m_sim));
    m_sio->SetBaudRate(LineRate::Baud9600);
    QVERIFY(m_sio->Enabled());
}

void TestLinkControllerDevices::cleanup()
{
    m_sio.reset();
    m_sim.reset();
}

QList<QByteArray> TestLinkControllerDevices::Telegrams() const
{
    QList<QByteArray> telegrams = m_sim->received();
    telegrams.removeIf(IsLinkReset);
    return telegrams;
}

// A link controller on the pseudo-terminal at 9600 baud. A pseudo-terminal
// takes no parity.
static void UsePty(LinkController &sio, const PtyPair &pty)
{
    sio.SetEvenParity(false);
    sio.SetBaudRate(LineRate::Baud9600);
    sio.SetDeviceName(pty.slave);
}

void TestLinkControllerDevices::peerClosesMidExchange()
{
    QVERIFY(m_sio->RequestData(254));
    m_sim->faults().silent = true;
    connect(m_sim.get(), &sim::MeterSimulator::telegramReceived, m_sim.get(),
            &sim::MeterSimulator::dropConnection, Qt::SingleShotConnection);

    // The gateway going away is a read failure of the port, raised once and
    // as soon as the connection is gone, not after the time-outs of three
    // tries; the status is that from before the exchange.
    QElapsedTimer clock;
    clock.start();
    try {
        m_sio->RequestData(254);
        QFAIL("the lost connection was not raised");
    } catch (const PortError &e) {
        QCOMPARE(e.Message(), QStringLiteral("Lesefehler (Fehler: -1) "));
    }
    QVERIFY(clock.elapsed() < mbus::ResponseTimeoutMs(5, 9600));
    QCOMPARE(m_sio->LinkStatus, LinkStatus::Ok);
    QVERIFY(!m_sio->Enabled());
    QVERIFY(!m_sio->Busy());
    QCOMPARE(m_sio->RxLength, uint16_t(0));
    // No telegram goes to a closed port.
    QCOMPARE(Telegrams().size(), 2);

    // The next exchange connects again and, the device being a new one,
    // resets the link first: the FCB starts set again.
    m_sim->faults().silent = false;
    QVERIFY(m_sio->RequestData(254));
    QVERIFY(m_sio->Enabled());
    QCOMPARE(m_sio->LinkStatus, LinkStatus::Ok);
    QCOMPARE(m_sim->received(), (QList<QByteArray>{Hex("1040FE3E16"), Hex("107BFE7916"), Hex("105BFE5916"),
                                                   Hex("1040FE3E16"), Hex("107BFE7916")}));
}

void TestLinkControllerDevices::serialDeviceVanishesMidExchange()
{
    PtyPair pty;
    QVERIFY(pty.IsValid());
    LinkController sio;
    UsePty(sio, pty);
    // The line goes dead as soon as the telegram is out.
    QSocketNotifier telegramOut(pty.master, QSocketNotifier::Read);
    connect(&telegramOut, &QSocketNotifier::activated, this, [&] {
        telegramOut.setEnabled(false);
        pty.CloseMaster();
    });

    // A read failure with the OS's code, once; the port is closed.
    try {
        sio.RequestData(254);  // opens the port itself
        QFAIL("the vanished device was not raised");
    } catch (const PortError &e) {
        QCOMPARE(e.Text(), porterror::kReadError);
        QVERIFY(e.Code() > 0);
    }
    QCOMPARE(sio.LinkStatus, LinkStatus::Ok);
    QVERIFY(!sio.Enabled());
    QVERIFY(!sio.Busy());
    // The next exchange tries the device again, and it is gone.
    try {
        sio.RequestData(254);
        QFAIL("opened a vanished device");
    } catch (const PortError &e) {
        QCOMPARE(e.Code(), ENOENT);
    }
    QCOMPARE(sio.LinkStatus, LinkStatus::Ok);
}

void TestLinkControllerDevices::answerOnSerialLine()
{
    // A serial device allows for a USB adapter's delivery gap beyond the
    // inter-character time-out of the rate; the answer comes whole here
    // (pieces and gaps are timed on the virtual clock in tst_link_controller).
    PtyPair pty;
    QVERIFY(pty.IsValid());
    LinkController sio;
    UsePty(sio, pty);

    const QByteArray answer = sim::BuildResponse(sim::MeterState{});
    QSocketNotifier telegram(pty.master, QSocketNotifier::Read);
    connect(&telegram, &QSocketNotifier::activated, this, [&] {
        const QByteArray in = pty.ReceiveAll();
        if (in.contains(mbus::BuildSndNke(254)))
            pty.Send(QByteArray(1, char(mbus::kAck)));
        if (in.contains(mbus::BuildReqUd2(true, 254)))
            pty.Send(answer);
    });

    QVERIFY(sio.RequestData(254));
    QCOMPARE(sio.LinkStatus, LinkStatus::Ok);
    QCOMPARE(sio.TryOutcomes, QList<TryOutcome>{TryOutcome::Answered});
    QCOMPARE(Answer(sio), answer);
    QCOMPARE(sio.InterCharTimeoutMs(), MbusPort::kSerialDeliveryGapMs);
}

void TestLinkControllerDevices::cancelWhileThePortOpens()
{
    // The exchange opens its port itself, and the connect is held back: a
    // cancel meanwhile ends the exchange before its first telegram.
    HeldListener held;
    QVERIFY(held.IsValid());
    LinkController sio;
    sio.SetDeviceName(held.Url());
    QObject context;
    QTimer::singleShot(300, &context, [&] {
        sio.CancelExchange();
        held.Release();
    });
    QVERIFY(sio.RequestData(254));
    QVERIFY(sio.Enabled());
    QCOMPARE(sio.LinkStatus, LinkStatus::Timeout);
    QCOMPARE(sio.TryOutcomes, QList<TryOutcome>{TryOutcome::Cancelled});
    QVERIFY(sio.LinkResetTelegram.isEmpty());
    QVERIFY(held.Accept(3000));
    sio.Close();
    QCOMPARE(held.ReadUntilClosed(3000), QByteArray());
}

QTEST_GUILESS_MAIN(TestLinkControllerDevices)
#include "tst_link_controller_devices.moc"
