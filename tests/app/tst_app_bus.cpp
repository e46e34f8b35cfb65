// The bus windows against the simulated test rack of sixteen meters on the
// in-process line, every time-out on the virtual clock: the overview's
// searches by primary and by secondary address, its cancel, and the read of
// a row into the form or into a reading view. tst_app_bus_gateway holds the
// tests of a gateway that goes away, over TCP.

#include "application.h"
#include "bus_fixture.h"
#include "output_csv.h"
#include "store.h"
#include "virtual_clock_gui.h"

class TestBus : public BusFixture {
    Q_OBJECT

private slots:
    void initTestCase() { SetUpFixture(); }
    void cleanupTestCase() { TearDownFixture(); }
    void init() { ResetFixture(); }

    // A primary search: its meters in the order of their addresses, the
    // address where several answer marked, no message.
    void primarySearch_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("notes");
        QTest::addColumn<QString>("found");
        const QString collision = "Mehrere Zähler (Kollision) – Sekundärsuche";
        // The two meters at address 0 count as the two they are at least.
        QTest::newRow("shared address 0") << 0 << 2 << QStringList{"0", "1", "2"}
                                          << QStringList{"", "25000020", "25000021"}
                                          << QStringList{collision, "", ""}
                                          << "mindestens 4 Zähler gefunden (an 1 Adresse antworten mehrere)";
        QTest::newRow("other meters") << 19 << 23 << QStringList{"20", "21", "22"}
                                      << QStringList{"70000201", "70000202", "70000203"} << QStringList{"", "", ""}
                                      << "3 Zähler gefunden";
    }
    void primarySearch()
    {
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(QStringList, addresses);
        QFETCH(QStringList, ids);
        QFETCH(QStringList, notes);
        QFETCH(QString, found);
        TBusOverview *overview = Overview();
        SearchPrimary(overview, first, last);
        QVERIFY(!overview->Searching());
        QTableWidget *table = Table(overview);
        QCOMPARE(Column(table, 0), addresses);
        QCOMPARE(Column(table, 1), ids);
        QCOMPARE(Column(table, 6), notes);
        AllColumnsFit(table);
        // Each meter at the rate it answered at, the PC's.
        QCOMPARE(Column(table, 5), QStringList(addresses.size(), "9600"));
        QCOMPARE(overview->findChild<QLabel *>("ProgressText")->text(), "Suche beendet – " + found);
        QVERIFY(m_messages.isEmpty());
        // Every exchange is in the form's one log.
        QVERIFY(LogLines().join('\n').contains("10 5B"));
    }

    // The wildcard search finds all sixteen meters; the two at primary
    // address 0 are marked.
    void secondarySearchFindsTheRack()
    {
        TBusOverview *overview = Overview();
        SearchSecondary(overview, "FFFFFFFF");
        QTableWidget *table = Table(overview);
        QCOMPARE(table->rowCount(), 16);
        QStringList ids = Column(table, 1);
        ids.sort();
        QCOMPARE(ids.first(), QString("25000010"));
        QCOMPARE(ids.last(), QString("70000203"));
        const QStringList notes = Column(table, 6);
        for (int row = 0; row < table->rowCount(); ++row)
            QCOMPARE(notes.at(row).isEmpty(), table->item(row, 0)->text() != "0");
        QVERIFY(m_messages.isEmpty());
        // In the order of their addresses, whatever order the IDs came in.
        QList<int> addresses;
        for (const QString &address : Column(table, 0))
            addresses << address.toInt();
        QVERIFY(std::is_sorted(addresses.cbegin(), addresses.cend()));
        QCOMPARE(overview->findChild<QLabel *>("ProgressText")->text(), QString("Suche beendet – 16 Zähler gefunden"));
        AllColumnsFit(table);
    }

    // "Abbrechen" in the middle of a search ends it within the running try:
    // the rows found stay, and the port takes the next command at once.
    void cancelKeepsTheRowsAndFreesThePort()
    {
        TBusOverview *overview = Overview();
        overview->scanTimeoutMs = 300;
        QTableWidget *table = Table(overview);
        auto *cancel = overview->findChild<QPushButton *>("Cancel");
        auto *progress = overview->findChild<QLabel *>("ProgressText");
        QStringList shown;  // the progress line as each row came
        QObject context;
        connect(table->model(), &QAbstractItemModel::rowsInserted, &context, [table, cancel, progress, &shown] {
            shown << progress->text().section(" – noch etwa ", 0, 0);
            if (table->rowCount() == 3)
                cancel->click();
        });
        SearchPrimary(overview, 0, 250);
        QVERIFY(!overview->Searching());
        QCOMPARE(Column(table, 0), (QStringList{"0", "1", "2"}));
        // Addresses 0 to 250 are 251; the meters at address 0 are two.
        QCOMPARE(shown, (QStringList{"Adresse 0 (1 von 251) – 0 Zähler gefunden",
                                     "Adresse 1 (2 von 251) – mindestens 2 Zähler gefunden (an 1 Adresse antworten "
                                     "mehrere)",
                                     "Adresse 2 (3 von 251) – mindestens 3 Zähler gefunden (an 1 Adresse antworten "
                                     "mehrere)"}));
        QCOMPARE(progress->text(),
                 QString("Suche abgebrochen – mindestens 4 Zähler gefunden (an 1 Adresse antworten mehrere)"));
        QVERIFY(m_messages.isEmpty());
        // The next command, the form's read at address 3, goes out and is
        // answered.
        Meter().clearLog();
        Edit("PPAdrG_MaskEdit")->SetText("3");
        Click("Verbindung_Button");
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(Edit("ID_MaskEdit")->Text(), QString("25001030"));
    }

    // Closing the form during a search ends the search at once and closes
    // the form when the search has let go of the port.
    void closingTheFormEndsTheSearch()
    {
        TBusOverview *overview = Overview();
        overview->scanTimeoutMs = 300;
        QTableWidget *table = Table(overview);
        connect(table->model(), &QAbstractItemModel::rowsInserted, m_form.get(), [this, table] {
            if (table->rowCount() == 2)
                m_form->close();
        });
        SearchPrimary(overview, 0, 250);
        QVERIFY(!overview->Searching());
        QVERIFY(table->rowCount() <= 3);
        QVERIFY(!m_form->isVisible());
        QVERIFY(!m_form->CommandRunning());
    }

    // Enter on a row of the known meter reads it into the form: at its own
    // primary address, or selected by its ID where it shares address 0.
    // Enter on a row of the known meter reached by its own primary address
    // reads it into the form, whose address becomes that one: the next
    // command reaches this meter alone, not whatever answers at 254.
    void enterReadsTheKnownMeterIntoTheForm()
    {
        TBusOverview *overview = Overview();
        SearchPrimary(overview, 1, 1);
        QCOMPARE(Table(overview)->rowCount(), 1);
        QSignalSpy read(overview, &TBusOverview::meterRead);
        EnterOnRow(overview, 0);
        QCOMPARE(read.size(), 1);
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(Edit("ID_MaskEdit")->Text(), QString("25000020"));
        QVERIFY(!Edit("AEB_MaskEdit")->Text().isEmpty());
        QCOMPARE(Edit("PPAdrG_MaskEdit")->Text().trimmed(), QString("1"));
        QCOMPARE(m_form->ConfigAddress, uint8_t(1));
        QVERIFY(m_form->findChildren<QWidget *>("MeterReading").isEmpty());
    }

    // A known meter that shares its primary address is reached only by its
    // secondary address: it opens in a reading view (selected, read,
    // deselected), and the form, whose address could not reach it alone,
    // keeps its own meter and address.
    void sharedAddressOpensItsReading()
    {
        TBusOverview *overview = Overview();
        SearchSecondary(overview, "2500001F");
        QTableWidget *table = Table(overview);
        QVERIFY(table->rowCount() > 1);
        EnterOnRow(overview, 1);
        QVERIFY(m_messages.isEmpty());
        auto *view = m_form->findChild<QWidget *>("MeterReading");
        QVERIFY(view);
        QVERIFY(view->findChild<QLabel *>("Identity")->text().contains(table->item(1, 1)->text()));
        QCOMPARE(Edit("PPAdrG_MaskEdit")->Text().trimmed(), QString("254"));
        QVERIFY(Edit("ID_MaskEdit")->Text().trimmed().isEmpty());
        QVERIFY(LogLines().join('\n').contains("10 40 FD 3D 16"));  // deselected: SND_NKE to 253 last
        view->close();
    }

    // A row is a meter of the port it was found on: with the form switched
    // to another port, Enter on it is refused, naming both, and nothing is
    // sent on either line.
    void rowOfAnotherPortIsRefused()
    {
        TBusOverview *overview = Overview();
        SearchPrimary(overview, 1, 1);
        QCOMPARE(Table(overview)->rowCount(), 1);
        const QString foundOn = m_form->PortName();
        const int found = foundOn.mid(3).toInt();
        const int other = found == 3 ? 4 : 3;
        PickItem("Comport_Box", other - 1);
        const QString now = m_form->PortName();
        QCOMPARE(now, QString("COM%1").arg(other));
        Meter(found).clearLog();
        Meter(other).clearLog();
        QSignalSpy read(overview, &TBusOverview::meterRead);
        EnterOnRow(overview, 0);
        QCOMPARE(read.size(), 0);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].caption, QString("M-Bus-Übersicht"));
        QCOMPARE(m_messages[0].text, QString("Dieser Zähler wurde an %1 gefunden, das Formular ist auf %2 "
                                             "eingestellt.\r\nBitte %1 wählen oder an %2 neu suchen.")
                                         .arg(foundOn, now));
        QVERIFY(Received(found).isEmpty());
        QVERIFY(Received(other).isEmpty());
        QVERIFY(Edit("ID_MaskEdit")->Text().trimmed().isEmpty());
    }

    // Enter on any other meter opens its reading: every record of both
    // telegrams of the heat meter, the value with a decimal comma.
    void enterOnAnotherMeterOpensItsReading()
    {
        TBusOverview *overview = Overview();
        SearchPrimary(overview, 20, 20);
        QCOMPARE(Table(overview)->rowCount(), 1);
        EnterOnRow(overview, 0);
        QVERIFY(m_messages.isEmpty());
        auto *view = m_form->findChild<QWidget *>("MeterReading");
        QVERIFY(view);
        QVERIFY(view->isVisible());
        QTableWidget *records = Table(view, "Records");
        // Seven records in the first telegram, five in the second; the DIF
        // 0x1F that announces the second is no record of its own.
        QCOMPARE(records->rowCount(), 12);
        // The column "Beobachten" first, then the reading's.
        const QStringList telegrams = Column(records, 1);
        QVERIFY(telegrams.contains("1") && telegrams.contains("2"));
        const int volume = int(Column(records, 6).indexOf("Volumen"));
        QVERIFY(volume >= 0);
        QCOMPARE(records->item(volume, 7)->text(), QString("561,080"));
        QCOMPARE(records->item(volume, 8)->text(), QString("m³"));
        QVERIFY(view->findChild<QLabel *>("Identity")->text().contains("70000201"));
        view->close();
    }

    // The form's own read of another meter: its message, its ID in the
    // field, then its reading with both telegrams in a view.
    void formReadOfAnotherMeterOpensItsReading()
    {
        Overview()->close();
        Edit("PPAdrG_MaskEdit")->SetText("20");
        Click("Verbindung_Button");
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, QString("Unbekanntes Gerät!"));
        QCOMPARE(Edit("ID_MaskEdit")->Text(), QString("70000201"));
        // Its records in the log, each number with a decimal comma.
        const QStringList log = LogLines();
        QVERIFY2(log.contains("Volumen: 561,080 m³"), qPrintable(log.join('\n')));
        static const QRegularExpression pointNumber("\\d\\.\\d+ (kWh|kW|m³|°C)");
        QCOMPARE(log.filter(pointNumber), QStringList());
        auto *view = m_form->findChild<QWidget *>("MeterReading");
        QVERIFY(view);
        QVERIFY(Column(Table(view, "Records"), 1).contains("2"));
        view->close();
    }

    // Only numbers can be ticked for the watch; "Beobachten" without a
    // tick says what to do and starts nothing.
    void watchTakesTickedNumbersOnly()
    {
        TMeterReading *view = ReadingOf(20);
        QVERIFY(view);
        Tick(view, {"Datum/Uhrzeit"});
        view->findChild<QPushButton *>("Watch")->click();
        QVERIFY(!view->Watch());
        QVERIFY(view->findChild<QLabel *>("WatchHint")->text().contains("ankreuzen"));
        QTableWidget *records = Table(view, "Records");
        int tickable = 0;
        for (int row = 0; row < records->rowCount(); ++row)
            tickable += bool(records->item(row, 0)->flags() & Qt::ItemIsUserCheckable);
        // The heat meter's numbers: seven in its first telegram; the energy
        // at the due date, the fabrication number and the tariff's energy in
        // its second; its two dates are not.
        QCOMPARE(tickable, 10);
        view->close();
    }

    // Four reads, the third unanswered: the lines of both records break
    // there instead of falling to zero, the table keeps the read with its
    // reason, the form's log tells it, and the watch reads no more after
    // "Stopp".
    void watchDrawsItsPointsAndAGapForASilentRead()
    {
        TMeterWatch *watch = Watch(4, 3);
        QVERIFY(watch);
        QCOMPARE(watch->Series().Readings().size(), 4);
        QList<qreal> volumes, energies;
        QCOMPARE(LineLengths(watch, "Volumen [m³]", &volumes), (QList<int>{2, 1}));
        QCOMPARE(volumes, (QList<qreal>{561.08, 561.08, 561.08}));
        QCOMPARE(LineLengths(watch, "Energie [kWh]", &energies), (QList<int>{2, 1}));
        QCOMPARE(energies, (QList<qreal>{37351, 37351, 37351}));
        QTableWidget *readings = Table(watch, "Readings");
        QCOMPARE(readings->rowCount(), 4);
        QCOMPARE(readings->item(2, 1)->text(), QString());
        QVERIFY(!readings->item(2, 3)->text().isEmpty());
        QCOMPARE(LogLines().filter("Beobachten, Zähler 70000201: keine Werte").size(), 1);
        QVERIFY(!watch->Running());
        QVERIFY(!m_form->CommandRunning());
        watch->close();
    }

    // The overview and a reading open beside the form, wholly on its
    // screen, even with the form in the screen's lower right corner.
    void windowsOpenOnScreenNearTheForm()
    {
        delete Overview();  // the form on the rack, without its overview
        const QRect screen = m_form->screen()->availableGeometry();
        m_form->move(screen.right() - m_form->frameGeometry().width() + 1,
                     screen.bottom() - m_form->frameGeometry().height() + 1);
        TBusOverview *overview = TBusOverview::Open(m_form->Bus());
        overview->scanTimeoutMs = kLoopbackResponseMs;
        SearchPrimary(overview, 20, 20);
        EnterOnRow(overview, 0);
        auto *view = m_form->findChild<TMeterReading *>("MeterReading");
        QVERIFY(view);
        for (QWidget *window : QList<QWidget *>{overview, view}) {
            QVERIFY2(screen.contains(window->frameGeometry()), qPrintable(window->objectName()));
            QVERIFY(window->frameGeometry().intersects(m_form->frameGeometry()));
        }
        view->close();
    }

    // No two controls of a window answer the same Alt+letter: the form
    // with its menu bar, the overview, a reading, its watch, the record's
    // view.
    void acceleratorsAreUnique()
    {
        TMeterWatch *watch = Watch(1, 0);
        QVERIFY(watch);
        auto *overview = m_form->findChild<TBusOverview *>("BusOverview");
        auto *view = m_form->findChild<TMeterReading *>("MeterReading");
        QVERIFY(overview && view);
        m_form->findChild<QAction *>("RecordAction")->trigger();
        auto *record = m_form->findChild<QWidget *>("RecordView");
        QVERIFY(record);
        QStringList collisions;
        for (QWidget *window : QList<QWidget *>{m_form.get(), overview, view, watch, record}) {
            QVERIFY2(!Accelerators(window).isEmpty(), qPrintable(window->objectName()));
            collisions << Collisions(window);
        }
        QVERIFY2(collisions.isEmpty(), qPrintable(collisions.join("\n")));
        // Every check box of the form answers its letter.
        QCOMPARE(Accelerators(m_form.get()).value(u'W'), QStringList{"Akt. Zähler&werte ändern/schreiben"});
        watch->close();
        view->close();
        record->close();
    }

    // The readings table exports as a reading does: CSV with the times and
    // the values as shown, or JSON with the values in the records' units
    // and null for the read that brought none.
    void watchExportsItsReadings()
    {
        TMeterWatch *watch = Watch(3, 2);
        QVERIFY(watch);
        QTemporaryDir target;
        QString file = "verlauf.csv";
        SaveFileHook = [&](const QString &, const QString &) { return target.filePath(file); };
        const auto cleanUp = qScopeGuard([] { SaveFileHook = nullptr; });
        const auto read = [&](const QString &name) {
            QFile f(target.filePath(name));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        watch->findChild<QPushButton *>("Export")->click();
        const QString failure = watch->Series().Readings().at(1).failure;
        QVERIFY(!failure.isEmpty());
        // Each line names the meter and the time of its reading, as a
        // reading's CSV does.
        const QByteArray meter = "70000201;KAM;W\xC3\xA4rme (R\xC3\xBC" "cklauf) (04);";
        QCOMPARE(read("verlauf.csv"), "\xEF\xBB\xBFID;Hersteller;Medium;Zeit;Energie [kWh];Volumen [m\xC2\xB3];Hinweis\r\n"
                                      + meter + "05.01.2026 10:00:00;37351;561,080;\r\n"
                                      + meter + "05.01.2026 10:00:10;;;" + failure.toUtf8() + "\r\n"
                                      + meter + "05.01.2026 10:00:20;37351;561,080;\r\n");
        file = "verlauf.json";
        watch->findChild<QPushButton *>("Export")->click();
        const QJsonObject json = QJsonDocument::fromJson(read("verlauf.json")).object();
        QCOMPARE(json.value("id").toString(), QString("70000201"));
        const QJsonArray records = json.value("records").toArray();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.at(1).toObject().value("unit").toString(), QString("m3"));
        QCOMPARE(records.at(1).toObject().value("telegram").toInt(), 1);
        const QJsonArray readings = json.value("readings").toArray();
        QCOMPARE(readings.size(), 3);
        QCOMPARE(readings.at(0).toObject().value("time").toString(), QString("2026-01-05T10:00:00"));
        QCOMPARE(readings.at(0).toObject().value("values").toArray(), (QJsonArray{37351000.0, 561.08}));
        QCOMPARE(readings.at(1).toObject().value("values").toArray(), (QJsonArray{QJsonValue(), QJsonValue()}));
        QCOMPARE(readings.at(1).toObject().value("error").toString(), failure);
        watch->close();
    }

    // A watch is one entry of the record, not one per read: begun with its
    // first reading, each reading's values in it as they come (so a crash
    // leaves the readings so far), ended with the watch. Its reads have no
    // entries of their own.
    void watchIsOneRecordEntry()
    {
        const auto entries = [](const QString &operation) {
            QString error;
            const auto store = record::Store::Open(record::Store::DefaultLocation(), &error,
                                                   record::Store::Access::ReadOnly);
            record::Filter filter;
            filter.operation = operation;
            return store ? store->Find(filter).value_or(QList<record::Entry>()) : QList<record::Entry>();
        };
        const qsizetype readsBefore = entries("lesen").size();
        const qsizetype watchesBefore = entries("beobachten").size();
        QList<record::Entry> underWay;
        TMeterWatch *watch = Watch({"Energie", "Volumen"}, 3, 2, [&](sim::MeterState &, int taken) {
            if (taken == 2)
                underWay = entries("beobachten").mid(watchesBefore);
        });
        QVERIFY(watch);
        // The reading view's own read only.
        QCOMPARE(entries("lesen").size(), readsBefore + 1);
        const QList<record::Entry> watches = entries("beobachten").mid(watchesBefore);
        QCOMPARE(watches.size(), 1);
        const record::Entry &entry = watches.first();
        QCOMPARE(entry.outcome, record::Outcome::Ok);
        QCOMPARE(entry.message, QStringLiteral("3 Ablesungen – gestoppt"));
        QCOMPARE(entry.address, QStringLiteral("20"));
        QCOMPARE(entry.meterId, QStringLiteral("70000201"));
        QCOMPARE(entry.parameters, QStringLiteral("alle 0,001 s: Energie [kWh], Volumen [m³]"));
        const auto at = [](int seconds) {
            return record::TimeText(QDateTime(QDate(2026, 1, 5), QTime(10, 0, seconds)).toUTC()) + u' ';
        };
        const QString failure = watch->Series().Readings().at(1).failure;
        QCOMPARE(entry.values, (QList<record::Value>{{at(0) + "Energie [kWh]", "37351", {}, {}},
                                                     {at(0) + "Volumen [m³]", "561,080", {}, {}},
                                                     {at(10) + "Hinweis", failure, {}, {}},
                                                     {at(20) + "Energie [kWh]", "37351", {}, {}},
                                                     {at(20) + "Volumen [m³]", "561,080", {}, {}}}));
        // After two readings: under way, with what they brought.
        QCOMPARE(underWay.size(), 1);
        QCOMPARE(underWay.first().outcome, record::Outcome::Unknown);
        QCOMPARE(underWay.first().values, entry.values.mid(0, 3));
        watch->close();
    }

    // A reading view closed while its watch waits for the meter: the read
    // ends at once, then the view and its watch go, and the port is free.
    void closingTheViewDuringAWatchReadEndsBoth()
    {
        TMeterReading *view = ReadingOf(20);
        QVERIFY(view);
        Tick(view, {"Volumen"});
        Meter().faults().silent = true;
        view->findChild<QPushButton *>("Watch")->click();
        QPointer<TMeterWatch> watch = view->Watch();
        QVERIFY(watch);
        QSignalSpy gone(view, &QObject::destroyed);
        connect(&Meter(), &sim::MeterSimulator::telegramReceived, view, [view] { view->close(); },
                Qt::SingleShotConnection);
        QVERIFY(gone.wait(5000));
        QVERIFY(!watch);
        QVERIFY(!m_form->CommandRunning());
        Meter().faults() = sim::Faults{};
        Edit("PPAdrG_MaskEdit")->SetText("1");
        Click("Verbindung_Button");
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(Edit("ID_MaskEdit")->Text(), QString("25000020"));
    }

    // The overview after the search of the rack and the heat meter's
    // reading; QZR_SCREENSHOT_DIR names the folder to save them to (docs/).
    void screenshots()
    {
        TBusOverview *overview = Overview();
        overview->resize(800, 520);
        SearchSecondary(overview, "FFFFFFFF");
        QCOMPARE(Table(overview)->rowCount(), 16);
        const int heat = int(Column(Table(overview), 1).indexOf("70000201"));
        EnterOnRow(overview, heat);
        auto *view = m_form->findChild<QWidget *>("MeterReading");
        QVERIFY(view);
        view->resize(820, 480);
        // The shot shows the table from its first rows, the shared address 0.
        Table(overview)->scrollToTop();
        const QString folder = qEnvironmentVariable("QZR_SCREENSHOT_DIR");
        if (!folder.isEmpty()) {
            QVERIFY(overview->grab().save(QDir(folder).filePath("overview.png")));
            QVERIFY(view->grab().save(QDir(folder).filePath("reading.png")));
        }
        view->close();

        // A watch of the heat meter's temperatures and power over twelve
        // reads, the eighth unanswered; the meter's values move a little
        // from read to read.
        const auto move = [](sim::MeterState &meter, int reads) {
            const auto put = [&](int at, int bytes, qint64 value) {
                for (int i = 0; i < bytes; ++i)
                    meter.telegrams[0][at + i] = char((value >> (8 * i)) & 0xFF);
            };
            const double t = reads / 2.0;
            put(14, 2, qRound64(6000 + 300 * std::sin(t) + 40 * reads));  // flow, 0,01 °C
            put(18, 2, qRound64(4400 + 150 * std::sin(t - 0.6)));         // return, 0,01 °C
            put(26, 4, qRound64(18000 + 4000 * std::sin(t) + 300 * reads)); // power, W
        };
        TMeterWatch *watch = Watch({"Vorlauftemperatur", "Rücklauftemperatur", "Leistung"}, 12, 8, move);
        QVERIFY(watch);
        QCOMPARE(watch->Series().Readings().size(), 12);
        watch->resize(760, 560);
        // The chart lays itself out in the event loop.
        QApplication::processEvents();
        if (!folder.isEmpty())
            QVERIFY(watch->grab().save(QDir(folder).filePath("watch.png")));
        watch->close();
    }

    // The searches over baud rates need a port whose rate can be set: on a
    // plain tcp:// gateway they are refused before anything is sent.
    void searchesOverRatesOnAFixedLineAreRefused()
    {
        TBusOverview *overview = Overview();
        Meter().clearLog();
        m_form->findChild<QAction *>("FindBaudAction")->trigger();
        QCOMPARE(m_messages.size(), 1);
        QVERIFY(m_messages[0].text.startsWith("Baudrate nicht einstellbar"));

        overview->findChild<QCheckBox *>("AllRates")->setChecked(true);
        SearchPrimary(overview, 0, 3);
        QVERIFY(overview->findChild<QLabel *>("ProgressText")
                    ->text()
                    .startsWith("Suche beendet: Baudrate nicht einstellbar"));
        QCOMPARE(Table(overview)->rowCount(), 0);
        QVERIFY(Meter().received().isEmpty());
    }

    // Each meter counted: a row standing for several meters counts two.
    void metersFoundText_data()
    {
        QTest::addColumn<int>("meters");
        QTest::addColumn<int>("collisions");
        QTest::addColumn<int>("sharedIds");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0 << 0 << 0 << "0 Zähler gefunden";
        QTest::newRow("meters alone") << 14 << 0 << 0 << "14 Zähler gefunden";
        QTest::newRow("one collision") << 14 << 1 << 0
                                       << "mindestens 16 Zähler gefunden (an 1 Adresse antworten mehrere)";
        QTest::newRow("two collisions") << 3 << 2 << 0
                                        << "mindestens 7 Zähler gefunden (an 2 Adressen antworten mehrere)";
        QTest::newRow("a shared ID") << 5 << 0 << 1 << "mindestens 7 Zähler gefunden (1 ID mehrfach vorhanden)";
        QTest::newRow("both") << 1 << 1 << 3
                              << "mindestens 9 Zähler gefunden (an 1 Adresse antworten mehrere, 3 IDs mehrfach "
                                 "vorhanden)";
    }
    void metersFoundText()
    {
        QFETCH(int, meters);
        QFETCH(int, collisions);
        QFETCH(int, sharedIds);
        QFETCH(QString, text);
        QCOMPARE(MetersFoundText(meters, collisions, sharedIds), text);
    }

    // The time a search has left follows the pace measured so far.
    void searchMsLeft_data()
    {
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<qint64>("silentAsked");
        QTest::addColumn<qint64>("silentLeft");
        QTest::addColumn<qint64>("left");
        QTest::newRow("before the first address: the silent time") << qint64(0) << qint64(0) << qint64(25100)
                                                                    << qint64(25100);
        QTest::newRow("at the silent pace") << qint64(1000) << qint64(1000) << qint64(24100) << qint64(24100);
        // 55 s for a search estimated at 77 s silent: the pace is kept.
        QTest::newRow("faster than silent") << qint64(5500) << qint64(7700) << qint64(69300) << qint64(49500);
        QTest::newRow("slower: meters answering") << qint64(3000) << qint64(1000) << qint64(2000) << qint64(6000);
        QTest::newRow("rounded up") << qint64(1) << qint64(3) << qint64(1) << qint64(1);
        QTest::newRow("nothing left") << qint64(9000) << qint64(25100) << qint64(0) << qint64(0);
    }
    void searchMsLeft()
    {
        QFETCH(qint64, elapsed);
        QFETCH(qint64, silentAsked);
        QFETCH(qint64, silentLeft);
        QFETCH(qint64, left);
        QCOMPARE(SearchMsLeft(elapsed, silentAsked, silentLeft), left);
    }

    // The watch's value axes: round ticks, the values inside with room,
    // never below zero for values that are not negative.
    void niceAxisScale_data()
    {
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<double>("step");
        QTest::addColumn<int>("decimals");
        QTest::newRow("a power around 100 kW") << 95.376 << 104.847 << 94.0 << 106.0 << 2.0 << 0;
        QTest::newRow("a constant 0,3 kW") << 0.3 << 0.3 << 0.27 << 0.33 << 0.01 << 2;
        QTest::newRow("a constant zero") << 0.0 << 0.0 << 0.0 << 1.0 << 0.2 << 1;
        QTest::newRow("from zero: the axis starts at zero") << 0.0 << 37.0 << 0.0 << 40.0 << 5.0 << 0;
        QTest::newRow("near zero: not below it") << 0.5 << 100.0 << 0.0 << 120.0 << 20.0 << 0;
        QTest::newRow("an energy register") << 37351.0 << 37358.0 << 37350.0 << 37360.0 << 2.0 << 0;
        QTest::newRow("temperatures") << 44.12 << 63.4 << 40.0 << 65.0 << 5.0 << 0;
        QTest::newRow("negative and positive") << -5.0 << 5.0 << -6.0 << 6.0 << 2.0 << 0;
        QTest::newRow("a negative constant") << -0.005 << -0.005 << -0.0056 << -0.0044 << 0.0002 << 4;
        QTest::newRow("a large constant") << 1e6 << 1e6 << 900000.0 << 1100000.0 << 50000.0 << 0;
    }
    void niceAxisScale()
    {
        QFETCH(double, low);
        QFETCH(double, high);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(double, step);
        QFETCH(int, decimals);
        const AxisScale scale = NiceAxisScale(low, high);
        QVERIFY2(qAbs(scale.min - min) < 1e-9 * qMax(1.0, qAbs(min)), qPrintable(QString::number(scale.min, 'g', 17)));
        QVERIFY2(qAbs(scale.max - max) < 1e-9 * qMax(1.0, qAbs(max)), qPrintable(QString::number(scale.max, 'g', 17)));
        QVERIFY2(qAbs(scale.step - step) < 1e-12 * qMax(1.0, step), qPrintable(QString::number(scale.step, 'g', 17)));
        QCOMPARE(scale.decimals, decimals);
        // The rules every scale keeps.
        QCOMPARE(scale.ticks, int(std::lround((scale.max - scale.min) / scale.step)) + 1);
        QVERIFY(scale.ticks >= 4 && scale.ticks <= 9);
        QVERIFY(scale.min < low || (low >= 0 && scale.min == 0));
        QVERIFY(scale.max > high);
        QVERIFY(low < 0 || scale.min >= 0);
    }

    // The time axis ticks at round times of the clock.
    void niceTimeScale_data()
    {
        QTest::addColumn<QTime>("from");
        QTest::addColumn<QTime>("to");
        QTest::addColumn<QTime>("min");
        QTest::addColumn<QTime>("max");
        QTest::addColumn<int>("ticks");
        QTest::newRow("twelve reads ten seconds apart") << QTime(10, 0, 0) << QTime(10, 1, 50) << QTime(10, 0, 0)
                                                        << QTime(10, 2, 0) << 9;
        QTest::newRow("a few seconds") << QTime(10, 0, 7) << QTime(10, 0, 13) << QTime(10, 0, 7) << QTime(10, 0, 13)
                                       << 7;
        QTest::newRow("one read: a second at least") << QTime(10, 0, 7, 250) << QTime(10, 0, 7, 250)
                                                     << QTime(10, 0, 7) << QTime(10, 0, 9) << 3;
        QTest::newRow("an afternoon") << QTime(13, 4, 0) << QTime(16, 55, 0) << QTime(13, 0, 0) << QTime(17, 0, 0)
                                      << 9;
        QTest::newRow("seven minutes") << QTime(9, 58, 40) << QTime(10, 5, 30) << QTime(9, 58, 0)
                                       << QTime(10, 6, 0) << 9;
    }
    void niceTimeScale()
    {
        QFETCH(QTime, from);
        QFETCH(QTime, to);
        QFETCH(QTime, min);
        QFETCH(QTime, max);
        QFETCH(int, ticks);
        const QDate day(2026, 1, 5);
        const TimeScale scale =
            NiceTimeScale(QDateTime(day, from).toMSecsSinceEpoch(), QDateTime(day, to).toMSecsSinceEpoch());
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(scale.minMs).time(), min);
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(scale.maxMs).time(), max);
        QCOMPARE(scale.ticks, ticks);
    }

    // CSV as a German spreadsheet reads it.
    void csvBytes_data()
    {
        QTest::addColumn<QStringList>("header");
        QTest::addColumn<QList<QStringList>>("rows");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("header only") << QStringList{"Größe", "Wert"} << QList<QStringList>{}
                                     << QByteArray("\xEF\xBB\xBFGr\xC3\xB6\xC3\x9F" "e;Wert\r\n");
        QTest::newRow("decimal comma as shown, empty field")
            << QStringList{"a", "b", "c"} << QList<QStringList>{{"561,080", "", "m³"}}
            << QByteArray("\xEF\xBB\xBF" "a;b;c\r\n561,080;;m\xC2\xB3\r\n");
        QTest::newRow("separator and quotes quoted")
            << QStringList{"x"} << QList<QStringList>{{"1;2"}, {"sagt \"ja\""}}
            << QByteArray("\xEF\xBB\xBFx\r\n\"1;2\"\r\n\"sagt \"\"ja\"\"\"\r\n");
    }
    void csvBytes()
    {
        QFETCH(QStringList, header);
        QFETCH(QList<QStringList>, rows);
        QFETCH(QByteArray, bytes);
        QCOMPARE(output::CsvBytes(header, rows), bytes);
    }

    // "Exportieren…" of the meter table and of a reading: the file as CSV
    // or the command line's JSON by its suffix, the folder remembered in the
    // configuration file's own section and no other line of it changed.
    void exportWritesTheFileAndRemembersTheFolder()
    {
        TBusOverview *overview = Overview();
        const QByteArray iniBefore = ReadIni();
        QTemporaryDir target;
        QStringList asked;
        QString file = "meters.csv";
        SaveFileHook = [&](const QString &folder, const QString &suggested) {
            asked << folder + '|' + suggested;
            return target.filePath(file);
        };
        const auto cleanUp = qScopeGuard([] { SaveFileHook = nullptr; });
        const auto read = [&](const QString &name) {
            QFile f(target.filePath(name));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };

        SearchPrimary(overview, 1, 2);
        overview->findChild<QPushButton *>("Export")->click();
        QCOMPARE(read("meters.csv"), QByteArray("\xEF\xBB\xBF"
                                                "Prim\xC3\xA4radresse;ID;Hersteller;Version;Medium;Baudrate;Hinweis\r\n"
                                                "1;25000020;QZR;01;Elektrizit\xC3\xA4t (02);9600;\r\n"
                                                "2;25000021;QZR;01;Elektrizit\xC3\xA4t (02);9600;\r\n"));
        const QByteArray iniAfter = ReadIni();
        QVERIFY(iniAfter.startsWith(iniBefore));
        QVERIFY(iniAfter.contains("[Export]"));
        QVERIFY(iniAfter.contains("Folder=" + target.path().toUtf8()));

        SearchPrimary(overview, 21, 21);
        m_form->Clock = [] { return QDateTime(QDate(2026, 3, 2), QTime(7, 45, 30)); };
        EnterOnRow(overview, 0);
        auto *view = m_form->findChild<QWidget *>("MeterReading");
        QVERIFY(view);
        file = "water.csv";
        view->findChild<QPushButton *>("Export")->click();
        // The meter and the time of the reading in front of every record,
        // the same four columns as a watch's CSV.
        const QList<QByteArray> lines = read("water.csv").split('\n');
        QCOMPARE(lines.at(0), QByteArray("\xEF\xBB\xBFID;Hersteller;Medium;Zeit;Telegramm;Speicher;Tarif;Untereinheit;"
                                         "Funktion;Gr\xC3\xB6\xC3\x9F" "e;Wert;Einheit\r"));
        QCOMPARE(lines.at(1), QByteArray("70000202;SEN;Wasser (07);02.03.2026 07:45:30;1;0;0;0;;Volumen;123,456;"
                                         "m\xC2\xB3\r"));
        file = "water.json";
        view->findChild<QPushButton *>("Export")->click();
        const QJsonObject json = QJsonDocument::fromJson(read("water.json")).object();
        QCOMPARE(json.value("id").toString(), QString("70000202"));
        QVERIFY(!json.value("records").toArray().isEmpty());
        // The second and third dialogs started in the folder of the first export.
        QCOMPARE(asked.size(), 3);
        QCOMPARE(asked.at(1), target.path() + "|zaehler-70000202.csv");
        QCOMPARE(ReadIni(), iniAfter);
        view->close();
    }
};

int main(int argc, char *argv[])
{
    // Every pause, time-out and paced answer on the virtual clock.
    QCoreApplication::setEventDispatcher(new VirtualClockGuiDispatcher);
    TQzrApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    TestBus test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app_bus.moc"
