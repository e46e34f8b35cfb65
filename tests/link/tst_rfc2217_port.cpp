// rfc2217:// ports against peers nobody here wrote: our master through
// pyserial's RFC 2217 server side (PortManager) to the meter simulator's raw
// line, and pyserial's rfc2217:// client against the simulator's own
// gateway side. Both run as Debian's python3 with python3-serial, started by
// the test on loopback. Also the gateways that will not speak the option.
#include "comm.h"
#include "mb_lay2.h"
#include "meter_simulator.h"
#include "port_texts.h"
#include "rfc2217.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <cerrno>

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

bool AwaitFinished(QProcess &process)
{
    QSignalSpy finished(&process, &QProcess::finished);
    return process.state() == QProcess::NotRunning || finished.wait(30000);
}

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
    gateway.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    gateway.start(kPython, {kScripts + QStringLiteral("/rfc2217_gateway.py"),
                            QStringLiteral("socket://127.0.0.1:%1").arg(meter.port())});
    const QString port = ReadLine(gateway);
    QVERIFY2(!port.isEmpty(), "the gateway did not start");

    {
        TMB_Sio link;
        link.SetBaudRate(br2400);
        QVERIFY(link.SetPort(QStringLiteral("rfc2217://127.0.0.1:%1").arg(port)));
        QVERIFY(link.IsNetworkPort());
        QVERIFY(link.RequestData(132));
        QCOMPARE(link.LinkStatus, uint8_t(lsOk));
        const auto answer = [&link] { return QByteArray(reinterpret_cast<const char *>(link.RxTelegram.data()), link.RxLength); };
        QCOMPARE(answer(), meter.sent().last());
        QVERIFY(answer().contains('\xFF'));
        QCOMPARE(meter.received().last(), QByteArray::fromHex("107B84FF16"));

        // The meter's baud-rate command, the PC following, a read at 9600.
        QVERIFY(link.SetMeterBaudRate(132, 2));
        QCOMPARE(link.LinkStatus, uint8_t(lsOk));
        link.SetBaudRate(br9600);
        QVERIFY(link.RequestData(132));
        QCOMPARE(link.LinkStatus, uint8_t(lsOk));
        QCOMPARE(answer(), meter.sent().last());
    }
    QVERIFY(AwaitFinished(gateway));
    // What reached the gateway's serial side, in order.
    const QStringList lines = QString::fromUtf8(gateway.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines, (QStringList{QStringLiteral("line 2400 8E1"), QStringLiteral("line 9600 8E1")}));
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
    const QString device = QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.serverPort());
    TComm comm;
    comm.SetDeviceName(device);
    try {
        comm.Open();
        QFAIL("opened");
    } catch (const ECommError &e) {
        QCOMPARE(e.Text(), commtext::kCannotOpen);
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
    TComm comm;
    comm.SetDeviceName(QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.serverPort()));
    comm.SetBaudRate(br2400);
    comm.Open();
    comm.SetBaudRate(br9600);
    const QByteArray reset = QByteArray::fromHex("1040014116");
    if (ackDelayMs >= 0) {
        QCOMPARE(comm.Write(reset.constData(), int(reset.size())), int(reset.size()));
        QTRY_COMPARE(afterAck, reset);
    } else {
        try {
            comm.Write(reset.constData(), int(reset.size()));
            QFAIL("written without the new rate");
        } catch (const ECommError &e) {
            QCOMPARE(e.Text(), commtext::kDcbUpdate);
            QCOMPARE(e.Code(), int(ETIME));
        }
    }
    QCOMPARE(beforeAck, QByteArray());
}

QTEST_GUILESS_MAIN(TestRfc2217Port)
#include "tst_rfc2217_port.moc"
