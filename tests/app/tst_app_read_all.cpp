// "Alle lesen" in the M-Bus overview against the simulated test rack on the
// in-process line, every time-out on the virtual clock: every meter the
// search found read in one operation into one table, a meter that does not
// answer shown with its outcome, rows that are no meter alone left out, the
// CSV export, and the cancel.

#include "application.h"
#include "bus_fixture.h"
#include "meters_read.h"
#include "virtual_clock_gui.h"

namespace {

// The readings table's columns.
constexpr int kAddress = 0, kId = 1, kOutcome = 5, kQuantity = 11;

QPushButton *ReadAllButton(TBusOverview *overview)
{
    return overview->findChild<QPushButton *>("ReadAll");
}

} // namespace

class TestReadAll : public BusFixture {
    Q_OBJECT

private slots:
    void initTestCase() { SetUpFixture(); }
    void cleanupTestCase() { TearDownFixture(); }
    void init() { ResetFixture(); }

    // The meters at 20 to 22, each with its records; the one at 21 has left
    // the bus since the search: its row says why, and the others are read
    // all the same. The CSV holds the table as shown.
    void readsEveryMeterFound()
    {
        TBusOverview *overview = Overview();
        QVERIFY(!ReadAllButton(overview)->isEnabled());
        SearchPrimary(overview, 19, 23);
        QVERIFY(ReadAllButton(overview)->isEnabled());
        QList<sim::MeterState> rack = Rack();
        rack.removeIf([](const sim::MeterState &m) { return m.primaryAddress == 21; });
        Meter().setMeters(rack);
        QSignalSpy done(overview, &TBusOverview::allRead);
        ReadAllButton(overview)->click();
        QCOMPARE(done.size(), 1);
        QVERIFY(!overview->Searching());
        QCOMPARE(overview->findChild<QLabel *>("ProgressText")->text(),
                 QString("Lesen beendet – 2 von 3 Zählern gelesen"));
        QVERIFY(m_messages.isEmpty());

        TMetersRead *readings = overview->Readings();
        QVERIFY(readings && readings->isVisible());
        QTableWidget *table = Table(readings, "Readings");
        QStringList addresses = Column(table, kAddress);
        addresses.removeDuplicates();
        QCOMPARE(addresses, (QStringList{"20", "21", "22"}));
        // One row per record of the heat meter's two telegrams, then the
        // silent meter's row, then the gas meter's records.
        const QStringList outcomes = Column(table, kOutcome);
        const qsizetype silent = Column(table, kAddress).indexOf("21");
        QVERIFY(silent > 1);
        QCOMPARE(outcomes.count("gelesen"), table->rowCount() - 1);
        QVERIFY2(outcomes.at(silent).startsWith("Empfangs Timeout: Keine Antwort vom Gerät."),
                 qPrintable(outcomes.at(silent)));
        QCOMPARE(table->item(int(silent), kId)->text(), QString());
        QCOMPARE(table->item(0, kId)->text(), QString("70000201"));
        QCOMPARE(table->item(int(silent) + 1, kId)->text(), QString("70000203"));
        QVERIFY(Column(table, kQuantity).contains("Volumen"));

        const QList<QByteArray> lines = readings->Csv().split('\n');
        QVERIFY(lines.first().startsWith("\xEF\xBB\xBF" "Adresse;ID;Hersteller;Medium;Zeit;Ergebnis;Telegramm;"));
        QCOMPARE(lines.size(), table->rowCount() + 2);  // header, rows, and the empty end after the last CR LF
    }

    // After a search by secondary address each meter is selected, read and
    // deselected; the meters sharing primary address 0 are read by their
    // IDs. A row that is no meter alone (a collision) is left out.
    void readsBySecondaryAddress_data()
    {
        QTest::addColumn<bool>("secondary");
        QTest::addColumn<QStringList>("addresses");
        QTest::newRow("by secondary address")
            << true
            << QStringList{"2500001047520102", "2500001147520102", "2500002047520102", "2500002147520102",
                           "2500103047520102"};
        QTest::newRow("a collision row left out") << false << QStringList{"1", "2", "3"};
    }
    void readsBySecondaryAddress()
    {
        QFETCH(bool, secondary);
        QFETCH(QStringList, addresses);
        TBusOverview *overview = Overview();
        if (secondary)
            SearchSecondary(overview, "2500FFFF");
        else
            SearchPrimary(overview, 0, 3);
        ReadAllButton(overview)->click();
        QTableWidget *table = Table(overview->Readings(), "Readings");
        QStringList read = Column(table, kAddress);
        read.removeDuplicates();
        QCOMPARE(read, addresses);
        QCOMPARE(Column(table, kOutcome).count("gelesen"), table->rowCount());
        for (int i = 0; i < Meter().meterCount(); ++i)
            QVERIFY(!Meter().meter(i).selected);
        QVERIFY(m_messages.isEmpty());
    }

    // "Abbrechen" while the meters are read ends the read after the meter
    // in hand; the rows read so far stay, and the port is free at once.
    void cancelEndsTheRead()
    {
        TBusOverview *overview = Overview();
        SearchPrimary(overview, 1, 3);
        QObject context;
        auto *cancel = overview->findChild<QPushButton *>("Cancel");
        bool cancelled = false;
        // The readings window appears with the read; cancel once the first
        // meter's rows are in.
        QTimer::singleShot(0, &context, [&] {
            QTableWidget *table = Table(overview->Readings(), "Readings");
            connect(table->model(), &QAbstractItemModel::rowsInserted, &context, [&, cancel] {
                if (!std::exchange(cancelled, true))
                    cancel->click();
            });
        });
        ReadAllButton(overview)->click();
        QVERIFY(cancelled);
        QCOMPARE(overview->findChild<QLabel *>("ProgressText")->text(),
                 QString("Lesen abgebrochen – 1 von 3 Zählern gelesen"));
        QStringList addresses = Column(Table(overview->Readings(), "Readings"), kAddress);
        addresses.removeDuplicates();
        QCOMPARE(addresses, QStringList{"1"});
        QVERIFY(ReadAllButton(overview)->isEnabled());
        // The form's next read goes out and is answered.
        Edit("PPAdrG_MaskEdit")->SetText("3");
        Click("Verbindung_Button");
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(Edit("ID_MaskEdit")->Text(), QString("25001030"));
    }

    // Only collisions found: nothing to read alone, the button stays off.
    void nothingToReadAlone()
    {
        TBusOverview *overview = Overview();
        SearchPrimary(overview, 0, 0);
        QCOMPARE(Table(overview)->rowCount(), 1);
        QVERIFY(!ReadAllButton(overview)->isEnabled());
    }
};

int main(int argc, char *argv[])
{
    // Every pause, time-out and paced answer on the virtual clock.
    QCoreApplication::setEventDispatcher(new VirtualClockGuiDispatcher);
    TQzrApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    TestReadAll test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app_read_all.moc"
