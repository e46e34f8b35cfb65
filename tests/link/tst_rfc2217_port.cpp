// rfc2217:// ports against peers nobody here wrote: our master through
// pyserial's RFC 2217 server side (PortManager) to the meter simulator's raw
// line, and pyserial's rfc2217:// client against the simulator's own
// gateway side. Both run as Debian's python3 with python3-serial, started by
// the test on loopback. Also the gateways that will not speak the option.
#include "port.h"
#include "link_controller.h"
#include "meter_simulator.h"
#include "port_texts.h"
#include "rfc2217.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <cerrno>
#include <csignal>

namespace {

const QString kPython = QStringLiteral(QZR_PYTHON);
const QString kScripts = QStringLiteral(QZR_TEST_SCRIPTS);

bool PythonSerialAvailable()
{
    if (kPython.isEmpty())
        return false;
    QProcess p;
    p.start(kPython, {QStringLiteral("-c"), QStringLiteral("import serial.rfc2217")});
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// One line of a process's standard output, the event loop running meanwhile
// (the simulator in this thread serves the process).
QString ReadLine(QProcess &process)
{
    QSignalSpy output(&process, &QProcess::readyReadStandardOutput);
    while (!process.canReadLine()) {
        if (process.state() == QProcess::NotRunning || !output.wait(20000))
            return QString();
    }
    return QString::fromUtf8(process.readLine()).trimmed();
}

// pyserial's RFC 2217 server side (rfc2217_gateway.py) in front of the
// simulator's raw line; its port, empty when it did not start.
QString StartGateway(QProcess &gateway, const sim::MeterSimulator &meter, const QStringList &options = {})
{
    gateway.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    gateway.start(kPython, QStringList{kScripts + QStringLiteral("/rfc2217_gateway.py"),
                                       QStringLiteral("socket://127.0.0.1:%1").arg(meter.port())}
                               + options);
    return ReadLine(gateway);
}

bool AwaitFinished(QProcess &process)
{
    QSignalSpy finished(&process, &QProcess::finished);
    return process.state() == QProcess::NotRunning || finished.wait(30000);
}

// A gateway on loopback built from our own server side, for what pyserial's
// cannot be made to do: it keeps silent to the greeting (a raw TCP gateway,
// or one whose negotiation is awaited) or holds back the acknowledgement of
// every rate but the first. It notes the serial bytes and the rates set.
class FakeGateway {
public:
    enum class Silence { None, Greeting, NewRate };

    explicit FakeGateway(Silence silence)
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this, silence] {
            QTcpSocket *s = m_server.nextPendingConnection();
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, silence] {
                QByteArray data;
                QList<rfc2217::Command> commands;
                m_decoder.Feed(s->readAll(), data, commands);
                serial += data;
                ++pieces;
                if (silence == Silence::Greeting)
                    return;
                for (const rfc2217::Command &c : commands) {
                    const QByteArray answer = m_telnet.Take(c);
                    const auto request = rfc2217::ComPort(c);
                    if (request && request->command == rfc2217::kSetBaudRate) {
                        rates.append(int(m_telnet.Baud()));
                        if (silence == Silence::NewRate && rates.size() > 1)
                            continue;
                    }
                    s->write(answer);
                }
            });
        });
    }

    QString Device(const QString &query = QString()) const
    {
        return QStringLiteral("rfc2217://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(query);
    }

    QByteArray serial;   // the serial data that reached it
    QList<int> rates;    // every SET-BAUDRATE, in order
    int pieces = 0;      // reads of what the master sent

private:
    QTcpServer m_server;
    rfc2217::Decoder m_decoder;
    rfc2217::Server m_telnet;
};

} // namespace

class TestRfc2217Port : public QObject {
    Q_OBJECT
private slots:
    void ourMasterThroughPyserialGateway();
    void pyserialMasterThroughOurGateway();
    void gatewayWithoutTheOption_data();
    void gatewayWithoutTheOption();
    void telegramWaitsForTheNewRate_data();
    void telegramWaitsForTheNewRate();
    void backToBackReadsThroughABusyGateway();
    void lineSetOncePerOpen();
    void refusedUntilTheBound();
    void cancelledWaits_data();
    void cancelledWaits();
    void signalWhileTheGatewayIsAwaited_data();
    void signalWhileTheGatewayIsAwaited();
};

void TestRfc2217Port::ourMasterThroughPyserialGateway()
{
    if (!PythonSerialAvailable())
        QSKIP("python3-serial is not installed (scripts/setup installs it)");
    sim::MeterSimulator meter;
    QVERIFY(meter.listen());
    // 0xFF on the wire both ways: the status byte of every answer, and the
    // checksum of the first REQ_UD2 to 132 (C 0x7B + A 0x84).
    meter.state().primaryAddress = 132;
    meter.state().status = 0xFF;

    QProcess gateway;
    const QString port = StartGateway(gateway, meter);
    QVERIFY2(!port.isEmpty(), "the gateway did not start");

    {
        LinkController link;
        link.SetBaudRate(LineRate::Baud2400);
        QVERIFY(link.SetPort(QStringLiteral("rfc2217://127.0.0.1:%1").arg(port)));
        QVERIFY(link.IsNetworkPort());
        QVERIFY(link.RequestData(132));
        QCOMPARE(link.LinkStatus, LinkStatus::Ok);
        const auto answer = [&link] { return QByteArray(reinterpret_cast<const char *>(link.RxTelegram.data()), link.RxLength); };
        QCOMPARE(answer(), meter.sent().last());
        QVERIFY(answer().contains('\xFF'));
        QCOMPARE(meter.received().last(), QByteArray::fromHex("107B84FF16"));

        // The meter's baud-rate command, the PC following, a read at 9600.
        QVERIFY(link.SetMeterBaudRate(132, 2));
        QCOMPARE(link.LinkStatus, LinkStatus::Ok);
        link.SetBaudRate(LineRate::Baud9600);
        QVERIFY(link.RequestData(132));
        QCOMPARE(link.LinkStatus, LinkStatus::Ok);
        QCOMPARE(answer(), meter.sent().last());
    }
    QVERIFY(AwaitFinished(gateway));
    // What reached the gateway's serial side, in order.
    const QStringList lines = QString::fromUtf8(gateway.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines, (QStringList{QStringLiteral("line 2400 8E1"), QStringLiteral("line 9600 8E1"),
                                 QStringLiteral("served 1")}));
}

void TestRfc2217Port::pyserialMasterThroughOurGateway()
{
    if (!PythonSerialAvailable())
        QSKIP("python3-serial is not installed (scripts/setup installs it)");
    sim::MeterSimulator meter;
    meter.setRfc2217(true);
    QVERIFY(meter.listen());
    meter.state().primaryAddress = 5;
    meter.state().status = 0xFF;  // escaped on its way to the client

    QProcess master;
    master.setProcessChannelMode(QProcess::MergedChannels);
    master.start(kPython, {kScripts + QStringLiteral("/rfc2217_master.py"), QString::number(meter.port()),
                           QStringLiteral("5")});
    QVERIFY(AwaitFinished(master));
    const QString output = QString::fromUtf8(master.readAll());
    QVERIFY2(master.exitStatus() == QProcess::NormalExit && master.exitCode() == 0, qPrintable(output));
    QCOMPARE(meter.state().baudRate, 9600);
    QCOMPARE(meter.masterBaud(), 9600);
}

void TestRfc2217Port::gatewayWithoutTheOption_data()
{
    QTest::addColumn<QByteArray>("reply");  // to the master's greeting; empty: none
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    QTest::newRow("refuses the option") << QByteArray::fromHex("FFFE00FFFC00FFFE2C") << int(EPROTONOSUPPORT)
                                        << QStringLiteral("Gateway lehnt die COM-Port-Steuerung (RFC 2217) ab");
    QTest::newRow("never answers, a raw gateway") << QByteArray() << int(ETIME)
                                                  << QStringLiteral("keine Antwort auf die COM-Port-Steuerung");
}

void TestRfc2217Port::gatewayWithoutTheOption()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, code);
    QFETCH(QString, reason);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, reply] {
        QTcpSocket *s = server.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, s, [s, reply] {
            s->readAll();
            if (!reply.isEmpty())
                s->write(reply);
        });
    });
    // Silence is given up after the port's bound.
    const QString device = QStringLiteral("rfc2217://127.0.0.1:%1?connect=300").arg(server.serverPort());
    MbusPort comm;
    comm.SetDeviceName(device);
    try {
        comm.Open();
        QFAIL("opened");
    } catch (const PortError &e) {
        QCOMPARE(e.Text(), porterror::kCannotOpen);
        QCOMPARE(e.Code(), code);
        const QString told = porttext::Failed(comm, e);
        QVERIFY2(told.startsWith(device + QStringLiteral(": ") + reason), qPrintable(told));
    }
    QVERIFY(!comm.Enabled());
}

void TestRfc2217Port::telegramWaitsForTheNewRate_data()
{
    QTest::addColumn<int>("ackDelayMs");  // the gateway's acknowledgement of 9600; -1: none
    QTest::newRow("acknowledged late") << 100;
    QTest::newRow("never acknowledged") << -1;
}

void TestRfc2217Port::telegramWaitsForTheNewRate()
{
    QFETCH(int, ackDelayMs);
    // A gateway that agrees at once to everything but holds back its
    // acknowledgement of 9600 baud, and notes the serial bytes that reach
    // it before that acknowledgement went out.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    rfc2217::Decoder decoder;
    rfc2217::Server telnet;
    QByteArray beforeAck, afterAck;
    bool acknowledged = false;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket *s = server.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, s, [&, s] {
            QByteArray data;
            QList<rfc2217::Command> commands;
            decoder.Feed(s->readAll(), data, commands);
            (acknowledged ? afterAck : beforeAck) += data;
            for (const rfc2217::Command &c : commands) {
                const QByteArray answer = telnet.Take(c);
                const auto request = rfc2217::ComPort(c);
                if (!request || request->command != rfc2217::kSetBaudRate || telnet.Baud() != 9600) {
                    s->write(answer);
                    continue;
                }
                if (ackDelayMs >= 0) {
                    QTimer::singleShot(ackDelayMs, s, [&, s, answer] {
                        acknowledged = true;
                        s->write(answer);
                    });
                }
            }
        });
    });
    MbusPort comm;
    // A gateway that never acknowledges is given up after the port's bound.
    comm.SetDeviceName(QStringLiteral("rfc2217://127.0.0.1:%1%2")
                           .arg(server.serverPort())
                           .arg(ackDelayMs < 0 ? QStringLiteral("?connect=300") : QString()));
    comm.SetBaudRate(LineRate::Baud2400);
    comm.Open();
    comm.SetBaudRate(LineRate::Baud9600);
    const QByteArray reset = QByteArray::fromHex("1040014116");
    if (ackDelayMs >= 0) {
        QCOMPARE(comm.Write(reset.constData(), int(reset.size())), int(reset.size()));
        QTRY_COMPARE(afterAck, reset);
    } else {
        try {
            comm.Write(reset.constData(), int(reset.size()));
            QFAIL("written without the new rate");
        } catch (const PortError &e) {
            QCOMPARE(e.Text(), porterror::kDcbUpdate);
            QCOMPARE(e.Code(), int(ETIME));
        }
    }
    QCOMPARE(beforeAck, QByteArray());
}

void TestRfc2217Port::backToBackReadsThroughABusyGateway()
{
    // pyserial's server takes the next master only once it has let go of
    // the last one (its example server after up to 3 s): meanwhile a new
    // connection stands in its listen queue without an answer. Each read
    // right after the last must wait for it, not fail for want of RFC 2217.
    if (!PythonSerialAvailable())
        QSKIP("python3-serial is not installed (scripts/setup installs it)");
    sim::MeterSimulator meter;
    QVERIFY(meter.listen());
    meter.state().primaryAddress = 7;
    QProcess gateway;
    const QString port = StartGateway(gateway, meter,
                                      {QStringLiteral("--masters"), QStringLiteral("3"), QStringLiteral("--release-ms"),
                                       QStringLiteral("300")});
    QVERIFY2(!port.isEmpty(), "the gateway did not start");
    for (int read = 1; read <= 3; ++read) {
        LinkController link;
        // The rate asked goes out with the open, without 2400 first.
        link.SetBaudRate(LineRate::Baud9600);
        QVERIFY(link.SetPort(QStringLiteral("rfc2217://127.0.0.1:%1").arg(port)));
        QVERIFY(link.RequestData(7));
        QVERIFY2(link.LinkStatus == LinkStatus::Ok, qPrintable(QStringLiteral("read %1").arg(read)));
    }
    QVERIFY(AwaitFinished(gateway));
    const QStringList lines = QString::fromUtf8(gateway.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines, (QStringList{QStringLiteral("line 9600 8E1"), QStringLiteral("served 1"),
                                 QStringLiteral("served 2"), QStringLiteral("served 3")}));
}

void TestRfc2217Port::lineSetOncePerOpen()
{
    FakeGateway gateway(FakeGateway::Silence::None);
    MbusPort comm;
    comm.SetDeviceName(gateway.Device());
    comm.SetBaudRate(LineRate::Baud9600);
    comm.SetEvenParity(true);
    comm.Open();
    // The same line again changes nothing on the gateway; a new rate does.
    comm.SetBaudRate(LineRate::Baud9600);
    comm.SetEvenParity(true);
    const QByteArray reset = QByteArray::fromHex("1040014116");
    QCOMPARE(comm.Write(reset.constData(), int(reset.size())), int(reset.size()));
    QTRY_COMPARE(gateway.serial, reset);
    QCOMPARE(gateway.rates, QList<int>{9600});
    comm.SetBaudRate(LineRate::Baud2400);
    QCOMPARE(comm.Write(reset.constData(), int(reset.size())), int(reset.size()));
    QTRY_COMPARE(gateway.serial, reset + reset);
    QCOMPARE(gateway.rates, (QList<int>{9600, 2400}));
    // Its acknowledgement of the first rate is the round trip of the port.
    QVERIFY(comm.RoundTripMs() >= 0);
}

void TestRfc2217Port::refusedUntilTheBound()
{
    // Nobody listens: asked again until the bound, then refused in words.
    quint16 freePort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        freePort = probe.serverPort();
    }
    const QString device = QStringLiteral("rfc2217://127.0.0.1:%1?connect=300").arg(freePort);
    MbusPort comm;
    comm.SetDeviceName(device);
    try {
        comm.Open();
        QFAIL("opened");
    } catch (const PortError &e) {
        QCOMPARE(e.Code(), int(ECONNREFUSED));
        QCOMPARE(porttext::Failed(comm, e), device + QStringLiteral(": Verbindung abgelehnt"));
    }
}

void TestRfc2217Port::cancelledWaits_data()
{
    // Each wait with a bound far beyond the test's own time-out: only the
    // cancel can end it.
    QTest::addColumn<QString>("wait");
    QTest::newRow("connect attempts") << QStringLiteral("connect");
    QTest::newRow("negotiation") << QStringLiteral("negotiation");
    QTest::newRow("acknowledgement of a new rate") << QStringLiteral("rate");
}

void TestRfc2217Port::cancelledWaits()
{
    // What a signal or a closing window does through the link controller:
    // every wait of the port ends at once and the call raises with EINTR.
    QFETCH(QString, wait);
    FakeGateway gateway(wait == u"negotiation" ? FakeGateway::Silence::Greeting : FakeGateway::Silence::NewRate);
    QString device = gateway.Device(QStringLiteral("?connect=60000"));
    if (wait == u"connect") {
        // Nobody listens there once the probe has gone.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        device = QStringLiteral("rfc2217://127.0.0.1:%1?connect=60000").arg(probe.serverPort());
        probe.close();
    }
    LinkController link;
    if (wait == u"rate") {
        QVERIFY(link.SetPort(device));
        link.SetBaudRate(LineRate::Baud9600);
    }
    QTimer::singleShot(0, &link, [&link] { link.CancelExchange(); });
    try {
        if (wait == u"rate") {
            const QByteArray reset = QByteArray::fromHex("1040014116");
            link.Write(reset.constData(), int(reset.size()));
        } else {
            link.SetPort(device);
        }
        QFAIL("not cancelled");
    } catch (const PortError &e) {
        QCOMPARE(e.Code(), int(EINTR));
    }
    QCOMPARE(gateway.serial, QByteArray());
}

void TestRfc2217Port::signalWhileTheGatewayIsAwaited_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("duringNegotiation");  // else while a new rate is unconfirmed
    QTest::newRow("SIGTERM during the negotiation") << int(SIGTERM) << true;
    QTest::newRow("SIGINT while a new rate is unconfirmed") << int(SIGINT) << false;
}

void TestRfc2217Port::signalWhileTheGatewayIsAwaited()
{
    // The program itself: the signal ends the wait, not the wait's bound
    // (a minute here).
    QFETCH(int, signalNumber);
    QFETCH(bool, duringNegotiation);
    const FakeGateway::Silence silence = duringNegotiation ? FakeGateway::Silence::Greeting
                                                           : FakeGateway::Silence::NewRate;
    FakeGateway gateway(silence);
    QTemporaryDir dir;
    QProcess process;
    process.setWorkingDirectory(dir.path());
    QSignalSpy finished(&process, &QProcess::finished);
    // At 2400 the port opens; the meter's rate search then sets 9600, whose
    // acknowledgement the second gateway never sends.
    process.start(QStringLiteral(QZR_CLI_EXE),
                  {QStringLiteral("read"), QStringLiteral("--port"), gateway.Device(QStringLiteral("?connect=60000")),
                   QStringLiteral("--baud"), silence == FakeGateway::Silence::NewRate ? QStringLiteral("auto")
                                                                                     : QStringLiteral("2400")});
    if (silence == FakeGateway::Silence::Greeting)
        QTRY_VERIFY_WITH_TIMEOUT(gateway.pieces > 0, 20000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(gateway.rates.size() > 1, 20000);
    QCOMPARE(::kill(pid_t(process.processId()), signalNumber), 0);
    QVERIFY(finished.wait(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 130);
    QVERIFY(QString::fromUtf8(process.readAllStandardError()).startsWith(QStringLiteral("Abgebrochen durch ")));
}

QTEST_GUILESS_MAIN(TestRfc2217Port)
#include "tst_rfc2217_port.moc"
