// The bus windows while the TCP gateway behind the port goes away: a
// search ends with the line, and a watch rides it out. The lost socket is
// the point here, so these run over real TCP loopback and real time.

#include "application.h"
#include "bus_fixture.h"

class TestBusGateway : public BusFixture {
    Q_OBJECT

    // A simulator behind COMn again after a test took it away.
    void ReviveMeter(int com)
    {
        std::unique_ptr<sim::MeterSimulator> &meter = m_meters[size_t(com - 1)];
        if (meter)
            return;
        meter = std::make_unique<sim::MeterSimulator>();
        QVERIFY(meter->listen());
    }

private slots:
    void initTestCase() { SetUpFixture(); }
    void cleanupTestCase() { TearDownFixture(); }
    void init() { ResetFixture(); }

    // The gateway goes away during a search: no box, the progress line
    // gives up its count-down and says why, and the rows found stay.
    void searchEndsWithTheLine()
    {
        const auto revive = qScopeGuard([this] { ReviveMeter(2); });
        TBusOverview *overview = Overview();
        QObject context;
        connect(Table(overview)->model(), &QAbstractItemModel::rowsInserted, &context,
                [this] { m_meters[1].reset(); });
        QSignalSpy finished(overview, &TBusOverview::searchFinished);
        SearchPrimary(overview, 0, 250);
        QCOMPARE(finished.size(), 1);
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(Table(overview)->rowCount(), 1);
        const QString progress = overview->findChild<QLabel *>("ProgressText")->text();
        QVERIFY2(progress.startsWith("Suche abgebrochen: COM2: Verbindung"), qPrintable(progress));
        QVERIFY2(progress.endsWith("– mindestens 2 Zähler gefunden (an 1 Adresse antworten mehrere)"),
                 qPrintable(progress));
        QCOMPARE(overview->findChild<QProgressBar *>("Progress")->value(), 0);
        QVERIFY(!m_form->CommandRunning());
    }

    // The gateway goes away during a watch and comes back: no box stops the
    // window, each read meanwhile is a gap with its reason in words, and the
    // watch reads again at its next interval once the port opens, without a
    // key pressed.
    void watchRidesOutALostConnection()
    {
        const auto revive = qScopeGuard([this] { ReviveMeter(2); });
        TMeterReading *view = ReadingOf(20);
        QVERIFY(view);
        Tick(view, {"Energie"});
        view->watchIntervalMs = 1;
        const quint16 port = Meter().port();
        view->findChild<QPushButton *>("Watch")->click();
        TMeterWatch *watch = view->Watch();
        QVERIFY(watch);
        connect(watch, &TMeterWatch::readingTaken, this, [&, watch](int taken) {
            if (taken == 2) {
                m_meters[1].reset();  // the gateway behind COM2 dies
            } else if (taken == 4) {
                m_meters[1] = std::make_unique<sim::MeterSimulator>();
                m_meters[1]->setMeters(Rack());
                QVERIFY(m_meters[1]->listen(QHostAddress::LocalHost, port));
            } else if (taken == 6) {
                watch->Stop();
            }
        });
        QSignalSpy taken(watch, &TMeterWatch::readingTaken);
        while (watch->Running())
            QVERIFY(taken.wait(10000));
        QVERIFY(m_messages.isEmpty());
        QStringList failures;
        for (const WatchReading &reading : watch->Series().Readings())
            failures << reading.failure;
        QCOMPARE(failures.size(), 6);
        const QStringList lost{"Verbindung getrennt", "Verbindung abgelehnt",
                               "Verbindung von der Gegenstelle getrennt"};
        QVERIFY2(lost.contains(failures[2]) && lost.contains(failures[3]), qPrintable(failures.join(" | ")));
        QCOMPARE(failures.mid(0, 2), QStringList(2, QString()));
        QCOMPARE(failures.mid(4), QStringList(2, QString()));
        QCOMPARE(LogLines().filter("Beobachten, Zähler 70000201: keine Werte – Verbindung").size(), 2);
        QVERIFY(!m_form->CommandRunning());
        watch->close();
        view->close();
    }

};

int main(int argc, char *argv[])
{
    TQzrApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    TestBusGateway test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app_bus_gateway.moc"
