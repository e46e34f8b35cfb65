// The window through a gateway that lets the PC set its line (rfc2217://,
// the simulator's gateway side, where a meter hears only its own rate): a
// read, the meter's baud-rate command with the PC following, and a read at
// the new rate.
#include "application.h"
#include "bus_overview.h"
#include "window_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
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
    // both baud boxes show it and the meter is read into the form; another
    // rate chosen in the meter's box (Enter) then changes the meter's.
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
        QCOMPARE(Control<QComboBox>("MBr_Box")->currentText(), QString(" 9600"));
        ChooseMeterBaud(1);
        QCOMPARE(m_questions.size(), 1);
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(Meter().state().baudRate, 2400);
        QCOMPARE(Control<QComboBox>("MBr_Box")->currentText(), QString(" 2400"));
        QCOMPARE(Control<QComboBox>("Br_Box")->currentText(), QString(" 2400"));
    }

    // The overview's search over every rate finds each meter at its own,
    // leaves the PC at its rate, and the read of a row sets the PC to the
    // row's rate, the baud box showing it.
    void overviewFindsMetersAtEveryRate()
    {
        QList<sim::MeterState> meters(3);
        const int rates[] = {9600, 2400, 300};
        for (int i = 0; i < 3; ++i) {
            meters[i].primaryAddress = uint8_t(i + 1);
            meters[i].baudRate = rates[i];
            meters[i].id = 0x70000001 + i;
        }
        Meter().setMeters(meters);
        Form();
        TBusOverview *overview = TBusOverview::Open(m_form->Bus());
        overview->scanTimeoutMs = kLoopbackResponseMs;
        overview->findChild<QSpinBox *>("FirstAddress")->setValue(1);
        overview->findChild<QSpinBox *>("LastAddress")->setValue(3);
        overview->findChild<QCheckBox *>("AllRates")->setChecked(true);
        overview->findChild<QPushButton *>("Search")->click();
        QCOMPARE(overview->findChild<QLabel *>("ProgressText")->text(), QString("Suche beendet – 3 Zähler gefunden"));
        auto *table = overview->findChild<QTableWidget *>("Meters");
        QStringList rows;
        for (int row = 0; row < table->rowCount(); ++row)
            rows << table->item(row, 0)->text() + ' ' + table->item(row, 1)->text() + ' ' + table->item(row, 5)->text();
        // Found rate by rate, most common first, listed by address.
        QCOMPARE(rows, QStringList({"1 70000001 9600", "2 70000002 2400", "3 70000003 300"}));
        QCOMPARE(Control<QComboBox>("Br_Box")->currentText(), QString(" 2400"));

        table->setFocus();
        table->setCurrentCell(0, 0);
        QTest::keyClick(table, Qt::Key_Return);
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(Edit("ID_MaskEdit")->Text(), QString("70000001"));
        QCOMPARE(Control<QComboBox>("Br_Box")->currentText(), QString(" 9600"));
        QVERIFY(LogLines().contains("Baudrate des PCs: 9600 Baud"));
        overview->close();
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
