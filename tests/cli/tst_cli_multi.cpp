// read of several meters in one call, in-process against a bus of simulated
// meters on the in-process line under the virtual clock (silent addresses
// time out at once): lists of primary and secondary addresses, --all, each
// meter's block or JSON line with its outcome, the exit code of the first
// failure, one record entry per meter, and the lists refused before the
// port opens.
#include "cli.h"
#include "mbus_frame.h"
#include "meter_simulator.h"
#include "store.h"
#include "../loopback_port.h"
#include "../meter_bus.h"
#include "in_process_cli.h"
#include "../virtual_clock_main.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

sim::MeterState MeterAt(uint8_t address, uint32_t id)
{
    sim::MeterState s;
    s.primaryAddress = address;
    s.id = id;
    return s;
}

// The meter's error report (CI 0x70, code 8: too busy to be read).
QByteArray BusyReport(uint8_t address)
{
    QByteArray busy = QByteArray::fromHex("6804046808");
    busy.append(char(address)).append(char(0x70)).append(char(0x08));
    busy.append(char(mbus::Checksum(busy.mid(4)))).append(char(mbus::kStop));
    return busy;
}

QList<QJsonObject> JsonLines(const QString &out)
{
    QList<QJsonObject> lines;
    for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts))
        lines.append(QJsonDocument::fromJson(line.toUtf8()).object());
    return lines;
}

// "address outcome exitCode id" of each line, the exit code 0 for none.
QStringList Outcomes(const QList<QJsonObject> &lines)
{
    QStringList outcomes;
    for (const QJsonObject &j : lines)
        outcomes.append(QStringLiteral("%1 %2 %3 %4")
                            .arg(j.contains("selection") ? j.value("selection").toString()
                                                         : QString::number(j.value("address").toInt(-1)))
                            .arg(j.value("outcome").toString())
                            .arg(j.value("exitCode").toInt(0))
                            .arg(j.value("id").toString()));
    return outcomes;
}

} // namespace

class TestCliMulti : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void addressList_data();
    void addressList();
    void secondaryList();
    void all_data();
    void all();
    void refused_data();
    void refused();

private:
    Result Cli(const QStringList &args);
    // The record's entries as "operation address outcome meter".
    QStringList Entries() const;

    std::unique_ptr<sim::MeterSimulator> m_sim;
    std::unique_ptr<QTemporaryDir> m_dir;
    cli::Environment m_env;
};

void TestCliMulti::init()
{
    m_sim = std::make_unique<sim::MeterSimulator>();
    m_sim->listenInProcess();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_env = cli::Environment();
    m_env.recordLocation = m_dir->filePath(QStringLiteral("protokoll.sqlite"));
    m_env.iniFileName = m_dir->filePath(QStringLiteral("qzrmbus.ini")); // absent
    m_env.clock = [] { return QDateTime(QDate(2011, 7, 3), QTime(9, 5, 59)); };
    m_env.responseTimeoutMs = kLoopbackResponseMs;
}

void TestCliMulti::cleanup()
{
    m_sim.reset();
    m_dir.reset();
}

Result TestCliMulti::Cli(const QStringList &args)
{
    return RunInProcess(QStringList{"read", "--port", "SIM"} + args, *m_sim, m_env);
}

QStringList TestCliMulti::Entries() const
{
    QString error;
    const std::unique_ptr<record::Store> store = record::Store::Open(m_env.recordLocation, &error);
    if (!store)
        return {error};
    QStringList entries;
    for (const record::Entry &e : store->Find({}).value_or(QList<record::Entry>()))
        entries.append(QStringLiteral("%1 %2 %3 %4").arg(e.operation, e.address, record::OutcomeKey(e.outcome),
                                                         e.meterId));
    return entries;
}

// A list of primary addresses with a range: each meter read in the order
// given; one meter reports an error, two answer at once at 5, nothing at 6.
// Every meter's outcome is printed, the exit code is the first failure's.
void TestCliMulti::addressList_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("json") << true;
    QTest::newRow("text") << false;
}

void TestCliMulti::addressList()
{
    QFETCH(bool, json);
    sim::MeterState busy = MeterAt(3, 0x33333333);
    busy.answerFrame = BusyReport(3);
    m_sim->setMeters({MeterAt(1, 0x11111111), busy, MeterAt(5, 0x55555550), MeterAt(5, 0x55555551),
                      MeterAt(7, 0x77777777)});
    const Result r = Cli(QStringList{"-a", "7,3,5-6,1"} + (json ? QStringList{"--json"} : QStringList()));
    QCOMPARE(r.code, 10);
    // Each failure's message on standard error, in the order read.
    const QStringList messages = r.err.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(messages.size(), 3);
    QVERIFY2(messages[0].startsWith("Abbruch: Der Zähler meldet einen Anwendungsfehler: 8"), qPrintable(r.err));
    QVERIFY2(messages[1].startsWith("Empfangs Timeout: Antwort unlesbar: mehrere Zähler"), qPrintable(r.err));
    QVERIFY2(messages[2].startsWith("Empfangs Timeout: Keine Antwort vom Gerät."), qPrintable(r.err));
    if (json) {
        const QList<QJsonObject> lines = JsonLines(r.out);
        QCOMPARE(Outcomes(lines), (QStringList{"7 ok 0 77777777", "3 failed 10 ", "5 failed 4 ", "6 failed 4 ",
                                               "1 ok 0 11111111"}));
        // A meter that was read: the whole read's object.
        QCOMPARE(lines[0].value("importEnergyKWh").toDouble(), 12.345);
        QCOMPARE(lines[0].value("telegrams").toInt(), 1);
        QCOMPARE(lines[1].value("applicationError").toObject().value("code").toInt(-1), 8);
        QCOMPARE(lines[3].value("error").toString(), messages[2]);
    } else {
        // A block per meter: its heading, what was read, its outcome.
        const QStringList blocks = r.out.split(QStringLiteral("\n\n"));
        QCOMPARE(blocks.size(), 5);
        QVERIFY(blocks[0].startsWith("Zähler an Adresse 7:\nHersteller:                 QZR\n"));
        QVERIFY(blocks[0].contains("\nID/Sek.-Adr.:               77777777\n"));
        QVERIFY(blocks[0].endsWith("\nErgebnis:                   gelesen"));
        QCOMPARE(blocks[1], "Zähler an Adresse 3:\nErgebnis:                   " + messages[0]);
        QCOMPARE(blocks[2], "Zähler an Adresse 5:\nErgebnis:                   " + messages[1]);
        QCOMPARE(blocks[3], "Zähler an Adresse 6:\nErgebnis:                   " + messages[2]);
        QVERIFY(blocks[4].startsWith("Zähler an Adresse 1:\n"));
        QVERIFY(blocks[4].endsWith("\nErgebnis:                   gelesen\n"));
    }
    // One entry per meter, with its own outcome.
    QCOMPARE(Entries(), (QStringList{"lesen 7 ok 77777777", "lesen 3 fehler ", "lesen 5 fehler ",
                                     "lesen 6 fehler ", "lesen 1 ok 11111111"}));
}

// A list of secondary addresses on the rack: the two meters sharing primary
// address 0 each by its ID, an ID no meter has, and a mask both match. Each
// is selected, read and deselected; no meter stays selected.
void TestCliMulti::secondaryList()
{
    m_sim->setMeters(SixteenMeters());
    const Result r = Cli({"--json", "--secondary", "12345671,55555555,1234567F,12345670"});
    QCOMPARE(r.code, int(cli::kExitNotSelected));
    QCOMPARE(Outcomes(JsonLines(r.out)),
             (QStringList{"12345671FFFFFFFF ok 0 12345671", "55555555FFFFFFFF failed 8 ",
                          "1234567FFFFFFFFF failed 9 ", "12345670FFFFFFFF ok 0 12345670"}));
    QCOMPARE(JsonLines(r.out).first().value("address").toInt(), 253);
    QCOMPARE(r.err, "Abbruch: Kein Zähler hat die Auswahl der Sekundäradresse 55555555FFFFFFFF quittiert.\n"
                    "Abbruch: Kollision bei Sekundäradresse 1234567FFFFFFFFF: mehrere Zähler haben geantwortet, "
                    "keine Antwort war lesbar.\n");
    for (int i = 0; i < m_sim->meterCount(); ++i)
        QVERIFY(!m_sim->meter(i).selected);
    // Each selection is an entry of its own under its secondary address,
    // the one no single meter took as failed.
    QCOMPARE(Entries(), (QStringList{"lesen 12345671FFFFFFFF ok 12345671", "lesen 55555555FFFFFFFF fehler 55555555",
                                     "lesen 1234567FFFFFFFFF fehler ", "lesen 12345670FFFFFFFF ok 12345670"}));
}

// --all: the meters a scan finds, each read; where several answered at
// once the outcome is a collision (exit 9). With --secondary the tree
// search, each meter read by its whole secondary address.
void TestCliMulti::all_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("meters"); // of SixteenMeters, from the first
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<QString>("search"); // the search's entry
    QTest::newRow("primary") << QStringList{"--all"} << 4 << int(cli::kExitCollision)
                             << QStringList{"0 failed 9 ", "1 ok 0 12345678", "2 ok 0 00000001"} << "scan 0-250 ok ";
    QStringList rack;
    for (const sim::MeterState &m : SixteenMeters()) {
        const QString id = QStringLiteral("%1").arg(m.id, 8, 16, QLatin1Char('0'));
        const QString selection = QStringLiteral("%1%2%3%4")
                                      .arg(id)
                                      .arg(m.manufacturer, 4, 16, QLatin1Char('0'))
                                      .arg(m.version, 2, 16, QLatin1Char('0'))
                                      .arg(m.medium, 2, 16, QLatin1Char('0'))
                                      .toUpper();
        rack.append(selection + QStringLiteral(" ok 0 ") + id);
    }
    rack.sort();
    QTest::newRow("secondary") << QStringList{"--all", "--secondary"} << 16 << 0 << rack
                               << "suche FFFFFFFFFFFFFFFF ok ";
    QTest::newRow("secondary, narrowed by a mask")
        << QStringList{"--all", "--secondary", "4500FFFF"} << 16 << 0 << rack.filter(QRegularExpression("^4500"))
        << "suche 4500FFFFFFFFFFFF ok ";
    QTest::newRow("nothing found") << QStringList{"--all"} << 0 << int(cli::kExitTimeout) << QStringList()
                                   << "scan 0-250 ok ";
}

void TestCliMulti::all()
{
    QFETCH(QStringList, args);
    QFETCH(int, meters);
    QFETCH(int, code);
    QFETCH(QStringList, outcomes);
    QFETCH(QString, search);
    // At 9600 baud, as the tree search on the rack runs in tst_cli.
    QList<sim::MeterState> rack = SixteenMeters().mid(0, meters);
    for (sim::MeterState &m : rack)
        m.baudRate = 9600;
    m_sim->setMeters(rack);
    m_sim->faults().silent = meters == 0;
    const Result r = Cli(args + QStringList{"--json", "--baud", "9600", "--timeout", "40"});
    QCOMPARE(r.code, code);
    QStringList got = Outcomes(JsonLines(r.out));
    if (args.contains("--secondary"))
        got.sort();
    QCOMPARE(got, outcomes);
    if (meters == 0)
        QCOMPARE(r.err, "Kein Zähler gefunden (Adressen 0..250).\n");
    // The search's entry first, then one per meter read.
    const QStringList entries = Entries();
    QVERIFY(!entries.isEmpty());
    QCOMPARE(entries.first(), search);
    QCOMPARE(entries.size(), 1 + int(outcomes.size() - outcomes.filter(" failed 9 ").size()));
}

// Lists refused before the port opens, each naming the part at fault.
void TestCliMulti::refused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("err"); // the first line
    QTest::newRow("range reversed") << QStringList{"-a", "1,22-20"}
                                    << "qzrmbus-cli: Ungültiger Teil von --address: 22-20 (erlaubt Adressen 0..250 "
                                       "und Bereiche von der kleineren zur größeren wie 20-22, durch Kommas getrennt)";
    QTest::newRow("beyond 250") << QStringList{"-a", "1,251"}
                                << "qzrmbus-cli: Ungültiger Teil von --address: 251 (erlaubt Adressen 0..250 und "
                                   "Bereiche von der kleineren zur größeren wie 20-22, durch Kommas getrennt)";
    QTest::newRow("254 in a list") << QStringList{"-a", "254,1"}
                                   << "qzrmbus-cli: Ungültiger Teil von --address: 254 (erlaubt Adressen 0..250 und "
                                      "Bereiche von der kleineren zur größeren wie 20-22, durch Kommas getrennt)";
    QTest::newRow("empty part") << QStringList{"-a", "1,,2"}
                                << "qzrmbus-cli: Ungültiger Teil von --address:  (erlaubt Adressen 0..250 und "
                                   "Bereiche von der kleineren zur größeren wie 20-22, durch Kommas getrennt)";
    QTest::newRow("an address twice") << QStringList{"-a", "1-3,7,2"}
                                      << "qzrmbus-cli: Adresse 2 ist in --address mehrfach angegeben.";
    QTest::newRow("a secondary address twice")
        << QStringList{"--secondary", "12345678,1234567812345678,12345678"}
        << "qzrmbus-cli: Sekundäradresse 12345678FFFFFFFF ist in --secondary mehrfach angegeben.";
    QTest::newRow("a secondary address malformed")
        << QStringList{"--secondary", "12345678,1234567A"}
        << "qzrmbus-cli: Ungültiger Wert für --secondary: 1234567A (erlaubt 8 Ziffern der ID oder 16 Hex-Ziffern: "
           "ID, Hersteller, Version, Medium; F als Platzhalter)";
    QTest::newRow("all and address") << QStringList{"--all", "-a", "1"}
                                     << "qzrmbus-cli: --all und --address schließen einander aus.";
    QTest::newRow("all with a list of masks")
        << QStringList{"--all", "--secondary", "1FFFFFFF,2FFFFFFF"}
        << "qzrmbus-cli: --all nimmt mit --secondary eine Maske, keine Liste: 1FFFFFFF,2FFFFFFF";
    QTest::newRow("rate search") << QStringList{"-a", "1,2", "--baud", "auto"}
                                 << "qzrmbus-cli: --baud auto sucht die Baudrate eines Zählers, nicht mehrerer "
                                    "(--all oder eine Liste).";
    QTest::newRow("secondary without value, without all")
        << QStringList{"--secondary"} << "qzrmbus-cli: Option --secondary braucht einen Wert (adresse).";
}

void TestCliMulti::refused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, err);
    const Result r = Cli(args);
    QCOMPARE(r.code, int(cli::kExitUsage));
    QCOMPARE(r.err.section(u'\n', 0, 0), err);
    QVERIFY(r.out.isEmpty());
    QVERIFY(m_sim->received().isEmpty());
}

QZR_VIRTUAL_CLOCK_GUILESS_MAIN(TestCliMulti)
#include "tst_cli_multi.moc"
