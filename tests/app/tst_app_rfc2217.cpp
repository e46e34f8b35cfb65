// The window through a gateway that lets the PC set its line (rfc2217://,
// the simulator's gateway side, where a meter hears only its own rate): a
// read, the meter's baud-rate command with the PC following, and a read at
// the new rate.
#include "application.h"
#include "window_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QtTest>

class TestWindowRfc2217 : public WindowFixture {
    Q_OBJECT
private slots:
    void initTestCase() { SetUpFixture(); }
    void cleanupTestCase() { TearDownFixture(); }
    void init()
    {
        ResetFixture();
        Meter().setRfc2217(true);
    }

    void readChangeRateReadAgain()
    {
        Form();
        QVERIFY(Meter().deviceName().startsWith(QStringLiteral("rfc2217://")));
        Click("Verbindung_Button");
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(Meter().masterBaud(), 2400);

        ChooseMeterBaud(2);
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(Meter().state().baudRate, 9600);
        QCOMPARE(Control<QComboBox>("Br_Box")->currentText(), QString(" 9600"));

        // The gateway's line follows the PC; the meter, now deaf to 2400,
        // answers at 9600.
        const qsizetype answers = Meter().sent().size();
        Click("Verbindung_Button");
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(Meter().masterBaud(), 9600);
        QCOMPARE(Meter().sent().size(), answers + 2);  // the link reset's 0xE5 and the RSP_UD
        QCOMPARE(Meter().sent().last().size(), 83);
    }

    // "Bus › Baudrate suchen" finds the meter's rate through the gateway:
    // the PC's box shows it and the meter is read into the form.
    void findBaudRateFromTheMenu()
    {
        Meter().state().baudRate = 9600;
        Form();
        QCOMPARE(Control<QComboBox>("Br_Box")->currentText(), QString(" 2400"));
        m_form->findChild<QAction *>("FindBaudAction")->trigger();
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(Control<QComboBox>("Br_Box")->currentText(), QString(" 9600"));
        QCOMPARE(Meter().masterBaud(), 9600);
        QCOMPARE(Edit("ID_MaskEdit")->Text(), QString("12345678"));
        QVERIFY(LogLines().contains("Baudrate des Zählers: 9600 Baud"));
    }
};

int main(int argc, char *argv[])
{
    TQzrApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    TestWindowRfc2217 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app_rfc2217.moc"
