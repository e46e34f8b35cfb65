// Ports that cannot be had when a command wants them: held by another
// program, or without permission for us. Each command raises its serial error
// once, sends nothing and leaves the link controller as it was; the next
// command tries to open the port again and, once the obstacle is gone, talks
// to the device.
//
// The devices are pseudo-terminals (8N1: they take no parity). The test runs
// as an ordinary user would: a process running as root gives up the
// capabilities that let it ignore file modes.
#include "link_controller.h"
#include "pty_pair.h"
#include "../unprivileged.h"

#include <QFile>
#include <QtTest>

#include <cerrno>

class TestPortFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(DropFileCapabilities()); }

    void portUnavailable_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<int>("code");
        QTest::newRow("held by another program") << "held" << EBUSY;
        QTest::newRow("no permission") << "permission" << EACCES;
    }

    void portUnavailable()
    {
        QFETCH(QString, obstacle);
        QFETCH(int, code);
        PtyPair pty;
        QVERIFY(pty.IsValid());

        MbusPort other;  // the other program
        other.SetEvenParity(false);
        other.SetDeviceName(pty.slave);
        const QFileDevice::Permissions mode = QFile::permissions(pty.slave);
        if (obstacle == "held")
            other.Open();
        else
            QVERIFY(QFile::setPermissions(pty.slave, QFileDevice::Permissions()));

        LinkController sio;
        sio.SetEvenParity(false);
        sio.SetBaudRate(LineRate::Baud38400);
        sio.SetTries(1);
        sio.SetResponseTimeoutOverride(50);
        const QString expected =
            QStringLiteral("COM Port kann nicht geöffnet werden (Fehler: %1) ").arg(code);

        // At start, as the window picks its port ...
        try {
            sio.SetPort(pty.slave);
            QFAIL("opened a port that cannot be had");
        } catch (const PortError &e) {
            QCOMPARE(e.Message(), expected);
        }
        // ... and at each command: one error each, nothing sent, nothing
        // changed.
        for (int command = 0; command < 2; ++command) {
            try {
                sio.ApplicationReset(254);
                QFAIL("a command went to a port that cannot be had");
            } catch (const PortError &e) {
                QCOMPARE(e.Message(), expected);
            }
            QVERIFY(!sio.Enabled());
            QVERIFY(!sio.Busy());
            QCOMPARE(sio.LinkStatus, LinkStatus::Ok);
            QVERIFY(sio.TxTelegram.isEmpty());
        }
        QVERIFY(pty.ReceiveAll().isEmpty());

        // The obstacle goes away: the next command opens the port and its
        // telegram reaches the device, behind the link reset of a port just
        // opened.
        if (obstacle == "held")
            other.Close();
        else
            QVERIFY(QFile::setPermissions(pty.slave, mode));
        QVERIFY(sio.ApplicationReset(254));
        QVERIFY(sio.Enabled());
        QCOMPARE(sio.LinkStatus, LinkStatus::Timeout);  // nobody answers on this line
        QByteArray line;
        QTRY_COMPARE(line += pty.ReceiveAll(),
                     mbus::BuildSndNke(254) + mbus::BuildSndUd(true, 254, mbus::kCiApplicationReset));
    }

    // Why a port reads as closed: a device that went away keeps the code of
    // the loss until the port is opened or closed again.
    void deviceLostCode()
    {
        PtyPair pty;
        QVERIFY(pty.IsValid());
        MbusPort comm;
        comm.SetEvenParity(false);
        comm.SetDeviceName(pty.slave);
        comm.Open();
        QCOMPARE(comm.DeviceLostCode(), 0);
        pty.CloseMaster();
        QTRY_VERIFY(!comm.Enabled());
        QVERIFY(comm.DeviceLostCode() > 0);
        comm.Close();
        QCOMPARE(comm.DeviceLostCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPortFaults)
#include "tst_port_faults.moc"
