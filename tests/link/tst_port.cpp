// The serial component: port names, the port failures and their texts, the
// delivery of received bytes, and both device backends against real peers
// (a TCP server on loopback, a pseudo-terminal as the serial device).
#include "port.h"
#include "link_controller.h"
#include "port_texts.h"
#include "pty_pair.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTimer>
#include <QtTest>

#include <cerrno>
#include <memory>

namespace {

// Raises `call`'s PortError into text and code, or fails.
template <typename F>
bool Raised(F call, QString &message, int &code)
{
    try {
        call();
    } catch (const PortError &e) {
        message = e.Message();
        code = e.Code();
        return true;
    }
    return false;
}

QString Msg(const QString &text, int code)
{
    return QStringLiteral("%1 (Fehler: %2) ").arg(text).arg(code);
}

// A TCP peer that accepts one connection.
struct TcpPeer {
    QTcpServer server;
    QTcpSocket *socket = nullptr;

    TcpPeer()
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, &server,
                         [this] { socket = server.nextPendingConnection(); });
    }
    QString Url() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()); }
};

} // namespace

class TestPort : public QObject {
    Q_OBJECT
private slots:
    void portNames_data();
    void portNames();
    void installedResolver();
    void openFailures_data();
    void openFailures();
    void gatewayByName();
    void tcpOpenRunsTheEventLoop();
    void closedPortOperations();
    void settingsWhileOpen();
    void rxDeliveryOneCallAtATime();
    void purgeDropsWaitingBytes();
    void tcpPeerClosing();
    void gatewayGapFromDeviceString();
    void serialDevice();
    void serialDeviceExclusive();
    void pseudoTerminalWithoutParity();
    void serialDeviceVanishing();
};

void TestPort::portNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("device");
    QTest::newRow("COM1") << "COM1" << "/dev/ttyS0";
    QTest::newRow("COM4") << "COM4" << "/dev/ttyS3";
    QTest::newRow("COM12") << "COM12" << "/dev/ttyS11";
    QTest::newRow("device path") << "/dev/ttyUSB0" << "/dev/ttyUSB0";
    QTest::newRow("TCP gateway") << "tcp://10.0.0.7:10001" << "tcp://10.0.0.7:10001";
    QTest::newRow("COM0 is no COM port") << "COM0" << "COM0";
}

void TestPort::portNames()
{
    QFETCH(QString, name);
    QFETCH(QString, device);
    QCOMPARE(MbusPort().ResolvePort(name), device);
}

void TestPort::installedResolver()
{
    // Each port object has its own resolver; another one keeps the default.
    TcpPeer peer;
    MbusPort comm;
    comm.SetPortResolver([&](const QString &name) {
        return name == QLatin1String("COM2") ? peer.Url() : MbusPort::DefaultPortResolver(name);
    });
    QCOMPARE(comm.ResolvePort(QStringLiteral("COM1")), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(MbusPort().ResolvePort(QStringLiteral("COM2")), QStringLiteral("/dev/ttyS1"));

    comm.SetDeviceName(QStringLiteral("COM2"));
    comm.Open();
    QVERIFY(comm.Enabled());
    QCOMPARE(comm.DeviceName(), QStringLiteral("COM2"));
    QTRY_VERIFY(peer.socket);

    comm.SetPortResolver(nullptr);
    QCOMPARE(comm.ResolvePort(QStringLiteral("COM2")), QStringLiteral("/dev/ttyS1"));
}

void TestPort::openFailures_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("message");

    static QTemporaryFile plainFile;
    plainFile.open();
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    const quint16 freePort = closed.serverPort();
    closed.close();

    QTest::newRow("missing device") << "/dev/ttyQZR-missing" << Msg(porterror::kCannotOpen, ENOENT);
    QTest::newRow("plain file") << plainFile.fileName() << Msg(porterror::kBadHandle, -1);
    QTest::newRow("gateway refuses") << QStringLiteral("tcp://127.0.0.1:%1").arg(freePort)
                                     << Msg(porterror::kCannotOpen, ECONNREFUSED);
    QTest::newRow("URL without port") << "tcp://127.0.0.1" << Msg(porterror::kCannotOpen, -1);
    QTest::newRow("gap that is no number") << QStringLiteral("tcp://127.0.0.1:%1?gap=lang").arg(freePort)
                                           << Msg(porterror::kCannotOpen, -1);
    QTest::newRow("gap of 0 ms") << QStringLiteral("tcp://127.0.0.1:%1?gap=0").arg(freePort)
                                 << Msg(porterror::kCannotOpen, -1);
    QTest::newRow("connect bound that is no number")
        << QStringLiteral("rfc2217://127.0.0.1:%1?connect=bald").arg(freePort) << Msg(porterror::kCannotOpen, -1);
}

void TestPort::openFailures()
{
    QFETCH(QString, device);
    QFETCH(QString, message);
    MbusPort comm;
    comm.SetDeviceName(device);
    QString text;
    int code = 0;
    QVERIFY(Raised([&] { comm.Open(); }, text, code));
    QCOMPARE(text, message);
    // A value of the device string that cannot be used is named.
    const QString reason = porttext::Reason(porterror::kCannotOpen, -1, device);
    if (device.contains(QLatin1String("gap=")))
        QCOMPARE(reason, QStringLiteral("ungültiger Wert gap, erwartet 1 bis 60000 ms"));
    if (device.contains(QLatin1String("connect=")))
        QCOMPARE(reason, QStringLiteral("ungültiger Wert connect, erwartet 1 bis 60000 ms"));
    QVERIFY(!comm.Enabled());
    QCOMPARE(comm.DeviceName(), device);
}

// A gateway named by host name: "localhost" may stand for ::1 before
// 127.0.0.1 while the peer listens on 127.0.0.1 only. A name no resolver
// knows fails like an unreachable gateway, within the connect limit.
void TestPort::gatewayByName()
{
    TcpPeer peer;
    MbusPort comm;
    comm.SetDeviceName(QStringLiteral("tcp://localhost:%1").arg(peer.server.serverPort()));
    comm.Open();
    QVERIFY(comm.Enabled());
    QTRY_VERIFY(peer.socket);
    const QByteArray telegram("\x10\x5B\xFE\x59\x16", 5);
    QCOMPARE(comm.Write(telegram.constData(), int(telegram.size())), int(telegram.size()));
    QByteArray received;
    QTRY_VERIFY((received += peer.socket->readAll()) == telegram);

    MbusPort unknown;
    unknown.SetDeviceName(QStringLiteral("tcp://qzr-gateway.invalid:%1").arg(peer.server.serverPort()));
    QString text;
    int code = 0;
    QVERIFY(Raised([&] { unknown.Open(); }, text, code));
    QVERIFY2(text == Msg(porterror::kCannotOpen, -1) || text == Msg(porterror::kCannotOpen, ETIMEDOUT), qPrintable(text));
    QVERIFY(!unknown.Enabled());
}

// The name lookup and the connect wait in the event loop, not in a blocking
// call: a window stays usable while a gateway is looked up and connected.
void TestPort::tcpOpenRunsTheEventLoop()
{
    TcpPeer peer;
    MbusPort comm;
    comm.SetDeviceName(QStringLiteral("tcp://localhost:%1").arg(peer.server.serverPort()));
    bool opened = false;
    bool ranDuringOpen = false;
    QTimer::singleShot(0, &comm, [&] { ranDuringOpen = !opened; });
    comm.Open();
    opened = true;
    QVERIFY(comm.Enabled());
    QVERIFY(ranDuringOpen);
}

void TestPort::closedPortOperations()
{
    MbusPort comm;
    QString text;
    int code = 0;
    char buf[4];
    QVERIFY(Raised([&] { comm.SetRTSState(true); }, text, code));
    QCOMPARE(text, Msg(porterror::kNotOpen, -1));
    QVERIFY(Raised([&] { comm.SetDTRState(true); }, text, code));
    QCOMPARE(text, Msg(porterror::kNotOpen, -1));
    QVERIFY(Raised([&] { comm.Write("x", 1); }, text, code));
    QCOMPARE(text, Msg(porterror::kWriteError, -1));
    QVERIFY(Raised([&] { comm.Read(buf, 4); }, text, code));
    QCOMPARE(text, Msg(porterror::kReadError, -1));
    // Purge and close do nothing on a closed port.
    comm.PurgeIn();
    comm.Close();
    QVERIFY(!comm.Enabled());
}

void TestPort::settingsWhileOpen()
{
    TcpPeer peer;
    MbusPort comm;
    comm.SetDeviceName(peer.Url());
    comm.Open();
    QString text;
    int code = 0;
    QVERIFY(Raised([&] { comm.SetDeviceName(QStringLiteral("COM3")); }, text, code));
    QCOMPARE(text, Msg(porterror::kPortInUse, -1));
    QVERIFY(Raised([&] { comm.Open(); }, text, code));
    QCOMPARE(text, Msg(porterror::kPortInUse, -1));
    QCOMPARE(comm.DeviceName(), peer.Url());
    QVERIFY(comm.Enabled());
    // A gateway carries the line settings on its own serial side.
    comm.SetBaudRate(LineRate::Baud300);
    comm.SetEvenParity(true);
    comm.SetRTSState(true);
    comm.SetDTRState(true);
    QCOMPARE(comm.BaudRate(), LineRate::Baud300);

    comm.Close();
    comm.SetDeviceName(QStringLiteral("COM3"));
    QCOMPARE(comm.DeviceName(), QStringLiteral("COM3"));
}

void TestPort::rxDeliveryOneCallAtATime()
{
    TcpPeer peer;
    MbusPort comm;
    comm.SetReadBufSize(16);
    comm.SetDeviceName(peer.Url());
    comm.Open();
    QTRY_VERIFY(peer.socket);

    QByteArray first(100, '\0'), second(50, '\0');
    for (int i = 0; i < 100; ++i)
        first[i] = char(i);
    for (int i = 0; i < 50; ++i)
        second[i] = char(100 + i);

    QByteArray received;
    QList<int> counts;
    int depth = 0, maxDepth = 0;
    comm.OnRxChar = [&](QObject *sender, int count) {
        QCOMPARE(sender, &comm);
        maxDepth = std::max(maxDepth, ++depth);
        counts.append(count);
        if (counts.size() == 1) {
            // More bytes arrive while the handler runs and processes events:
            // they are not delivered into this call.
            peer.socket->write(second);
            peer.socket->flush();
            QTRY_VERIFY(comm.InQueCount() > 100);
        }
        char buf[64];
        const int n = comm.Read(buf, count);
        received.append(buf, n);
        --depth;
    };
    peer.socket->write(first);
    peer.socket->flush();
    QTRY_COMPARE(received.size(), 150);

    QCOMPARE(received, first + second);
    QCOMPARE(maxDepth, 1);
    for (int c : counts)
        QVERIFY(c > 0 && c <= 16);
}

void TestPort::purgeDropsWaitingBytes()
{
    TcpPeer peer;
    MbusPort comm;
    comm.SetDeviceName(peer.Url());
    comm.Open();
    QTRY_VERIFY(peer.socket);
    peer.socket->write("abc");
    peer.socket->flush();
    QTRY_COMPARE(comm.InQueCount(), 3);
    comm.PurgeIn();
    QCOMPARE(comm.InQueCount(), 0);
}

void TestPort::tcpPeerClosing()
{
    TcpPeer peer;
    MbusPort comm;
    comm.SetDeviceName(peer.Url());
    QCOMPARE(comm.DeliveryGapMs(), 0);
    QVERIFY(!comm.IsNetworkPort());
    comm.Open();
    QCOMPARE(comm.OpenCount(), 1);
    // A gateway packs what comes within its packing time.
    QCOMPARE(comm.DeliveryGapMs(), MbusPort::kNetworkGapMs);
    QVERIFY(comm.IsNetworkPort());
    QTRY_VERIFY(peer.socket);
    peer.socket->write("late");
    peer.socket->flush();
    QTRY_COMPARE(comm.InQueCount(), 4);

    peer.socket->close();
    QTRY_VERIFY(!comm.Enabled());
    QCOMPARE(comm.InQueCount(), 0);

    // The same name opens again.
    peer.socket = nullptr;
    QCOMPARE(comm.DeliveryGapMs(), 0);
    comm.Open();
    QVERIFY(comm.Enabled());
    QCOMPARE(comm.OpenCount(), 2);
    QTRY_VERIFY(peer.socket);
    QCOMPARE(comm.Write("\x10\x5B", 2), 2);
    QTRY_COMPARE(peer.socket->bytesAvailable(), qint64(2));
}

// A port's own packing time, from its device string: given once in the
// [Ports] map, it reaches the link's time-outs through DeliveryGapMs.
void TestPort::gatewayGapFromDeviceString()
{
    TcpPeer peer;
    MbusPort comm;
    comm.SetDeviceName(peer.Url() + QStringLiteral("?gap=1200"));
    comm.Open();
    QVERIFY(comm.Enabled());
    QVERIFY(comm.IsNetworkPort());
    QCOMPARE(comm.DeliveryGapMs(), 1200);
    QTRY_VERIFY(peer.socket);
    QCOMPARE(comm.Write("\x10\x5B", 2), 2);
    QTRY_COMPARE(peer.socket->bytesAvailable(), qint64(2));

    QCOMPARE(MbusPort::NetworkGapMs(QStringLiteral("tcp://gw:10001")), std::optional<int>(MbusPort::kNetworkGapMs));
    QCOMPARE(MbusPort::NetworkGapMs(QStringLiteral("tcp://gw:10001?gap=60000")), std::optional<int>(60000));
    QCOMPARE(MbusPort::NetworkGapMs(QStringLiteral("tcp://gw:10001?gap=60001")), std::nullopt);
    QCOMPARE(MbusPort::NetworkGapMs(QStringLiteral("tcp://gw:10001?gap=-5")), std::nullopt);
}

void TestPort::serialDevice()
{
    PtyPair pty;
    QVERIFY(pty.IsValid());
    MbusPort comm;
    comm.SetDeviceName(pty.slave);
    comm.SetBaudRate(LineRate::Baud2400);
    comm.SetEvenParity(false);
    // A pseudo-terminal knows no low-latency flag: that is no error.
    comm.Open();
    QVERIFY(comm.Enabled());
    QCOMPARE(comm.DeliveryGapMs(), MbusPort::kSerialDeliveryGapMs);
    QVERIFY(!comm.IsNetworkPort());

    // Out through the device ...
    QCOMPARE(comm.Write("\x10\x7B\xFE\x79\x16", 5), 5);
    QByteArray out;
    QTRY_COMPARE(out += pty.ReceiveAll(), QByteArray("\x10\x7B\xFE\x79\x16"));

    // ... and in, through OnRxChar.
    QByteArray received;
    comm.OnRxChar = [&](QObject *, int count) {
        QByteArray buf(count, '\0');
        received.append(buf.constData(), comm.Read(buf.data(), count));
    };
    pty.Send(QByteArray::fromHex("E5"));
    QTRY_COMPARE(received, QByteArray::fromHex("E5"));

    // Purge drops what is waiting.
    comm.OnRxChar = nullptr;
    pty.Send("xyz");
    QTRY_COMPARE(comm.InQueCount(), 3);
    comm.PurgeIn();
    QCOMPARE(comm.InQueCount(), 0);

    comm.SetBaudRate(LineRate::Baud9600);
    QVERIFY(comm.Enabled());
}

void TestPort::serialDeviceExclusive()
{
    PtyPair pty;
    QVERIFY(pty.IsValid());
    MbusPort comm;
    comm.SetDeviceName(pty.slave);
    comm.SetEvenParity(false);
    comm.Open();

    QString text;
    int code = 0;
    // Held by us: a second user cannot have it.
    MbusPort other;
    other.SetDeviceName(pty.slave);
    other.SetEvenParity(false);
    QVERIFY(Raised([&] { other.Open(); }, text, code));
    QCOMPARE(text, Msg(porterror::kCannotOpen, EBUSY));
    QVERIFY(!other.Enabled());
}

void TestPort::pseudoTerminalWithoutParity()
{
    // The meter's 8E1 on a pty pair (socat, a simulator behind it): the pty
    // keeps no parity bit, so the port opens without one and the log of the
    // open says so; a real port's refusal would still fail the open.
    // It has no modem lines either: RTS and DTR go nowhere, silently.
    PtyPair pty;
    QVERIFY(pty.IsValid());
    LinkController comm;
    QVERIFY(comm.EvenParity());
    QVERIFY(comm.SetPort(pty.slave));
    QVERIFY(comm.Enabled());
    QVERIFY(!comm.ParityHeld());
    QCOMPARE(porttext::Opened(comm),
             pty.slave + QStringLiteral(" geöffnet – Parität wird vom Gerät nicht gehalten (Pseudo-Terminal?)"));
    QCOMPARE(comm.Write("\x10\x40\x01\x41\x16", 5), 5);
    QByteArray out;
    QTRY_COMPARE(out += pty.ReceiveAll(), QByteArray("\x10\x40\x01\x41\x16"));
    // A rate change keeps it so; without parity asked there is nothing to say.
    comm.SetBaudRate(LineRate::Baud9600);
    QVERIFY(!comm.ParityHeld());
    comm.SetEvenParity(false);
    QVERIFY(comm.ParityHeld());
    QCOMPARE(porttext::Opened(comm), pty.slave + QStringLiteral(" geöffnet"));
}

void TestPort::serialDeviceVanishing()
{
    PtyPair pty;
    QVERIFY(pty.IsValid());
    MbusPort comm;
    comm.SetDeviceName(pty.slave);
    comm.SetEvenParity(false);
    comm.Open();
    pty.Send("ab");
    QTRY_COMPARE(comm.InQueCount(), 2);

    pty.CloseMaster();
    QTRY_VERIFY(!comm.Enabled());
    QCOMPARE(comm.InQueCount(), 0);

    QString text;
    int code = 0;
    QVERIFY(Raised([&] { comm.Open(); }, text, code));
    QCOMPARE(text, Msg(porterror::kCannotOpen, ENOENT));
}

QTEST_GUILESS_MAIN(TestPort)
#include "tst_port.moc"
