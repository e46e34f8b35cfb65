// The command-line tool's logic run in-process against the meter simulator
// on the in-process line under the virtual clock: the link controller's wait
// runs the simulator's events, and every time-out passes at once.
#include "cli.h"
#include "output_json.h"
#include "mbus_frame.h"
#include "meter_simulator.h"
#include "operatingmode.h"
#include "secondary_address.h"
#include "texts.h"
#include "../address_cases.h"
#include "../loopback_port.h"
#include "../meter_bus.h"
#include "../simulator_records.h"
#include "exchange_times.h"
#include "../command_pause_cases.h"
#include "../received_telegrams.h"
#include "../write_access_cases.h"
#include "in_process_cli.h"
#include "../virtual_clock_main.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString kFactoryCode = QStringLiteral("TESTCODEAB");

QJsonObject JsonOf(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        qWarning() << "not JSON:" << error.errorString() << text;
    return doc.object();
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void readText();
    void readJson();
    void unknownMeter_data();
    void unknownMeter();
    void fixedDataStructure();
    void multiTelegramRead_data();
    void multiTelegramRead();
    void isoDates_data();
    void isoDates();
    void writeThenRead_data();
    void writeThenRead();
    void writeRefused_data();
    void writeRefused();
    void writeReadModifyWrite_data();
    void writeReadModifyWrite();
    void commands_data();
    void commands();
    void scan_data();
    void scan();
    void secondary_data();
    void secondary();
    void scanSecondary_data();
    void scanSecondary();
    void busCollision();
    void changesAt254OnSeveralMeters_data();
    void changesAt254OnSeveralMeters();
    void busScanSecondary();
    void busSecondary_data();
    void busSecondary();
    void addressCheck_data();
    void addressCheck();
    void pauseBeforeTheTelegram_data();
    void pauseBeforeTheTelegram();
    void malformedWriteAccess_data();
    void malformedWriteAccess();
    void exitCodes_data();
    void exitCodes();
    void portFailure_data();
    void portFailure();
    void help_data();
    void help();
    void realLines_data();
    void realLines();
    void deadMeterTimeout();
    void jsonSchema_data();
    void jsonSchema();

private:
    Result Cli(const QStringList &args);
    // The telegrams the meter received, without the link resets (SND_NKE)
    // ahead of the first exchange with an address.
    QList<QByteArray> Received() const;
    QStringList Port() const { return {QStringLiteral("--port"), LoopbackPort(*m_sim)}; }
    void WriteIni(const QString &content);
    // A read of the meter shows every key of `expected` (a JSON object) as given.
    void MeterHolds(const QString &expected);

    std::unique_ptr<sim::MeterSimulator> m_sim;
    std::unique_ptr<QTemporaryDir> m_dir;
    cli::Environment m_env;
};

void TestCli::init()
{
    m_sim = std::make_unique<sim::MeterSimulator>();
    m_sim->listenInProcess();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_env = cli::Environment();
    m_env.recordLocation = m_dir->filePath(QStringLiteral("protokoll.sqlite"));
    m_env.iniFileName = m_dir->filePath(QStringLiteral("qzrmbus.ini")); // absent unless a test writes it
    m_env.factoryCodeHash = SaltedCodeHash(QStringLiteral("5a17"), kFactoryCode);
    m_env.clock = [] { return QDateTime(QDate(2011, 7, 3), QTime(9, 5, 59)); };
    m_env.responseTimeoutMs = kLoopbackResponseMs;
}

void TestCli::cleanup()
{
    m_sim.reset();
    m_dir.reset();
}

Result TestCli::Cli(const QStringList &args)
{
    return RunInProcess(args, *m_sim, m_env);
}

QList<QByteArray> TestCli::Received() const
{
    return WithoutLinkResets(m_sim->received());
}

void TestCli::WriteIni(const QString &content)
{
    QFile file(m_env.iniFileName);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QString(content).replace(QStringLiteral("SIM"), LoopbackPort(*m_sim)).toUtf8());
}

void TestCli::MeterHolds(const QString &expected)
{
    const Result r = Cli({"read", "--json", "--port", "SIM"});
    QCOMPARE(r.code, int(cli::kExitOk));
    const QJsonObject got = JsonOf(r.out);
    const QJsonObject want = JsonOf(expected);
    QVERIFY(!want.isEmpty());
    for (auto it = want.begin(); it != want.end(); ++it)
        QVERIFY2(got.value(it.key()) == it.value(), qPrintable(it.key() + QStringLiteral(" in ") + r.out));
}

void TestCli::readText()
{
    m_sim->state().status = 0x8A; // Perm., Appl., Drehfeld
    const Result r = Cli(QStringList{QStringLiteral("read"), QStringLiteral("-v")} + Port());
    QCOMPARE(r.code, int(cli::kExitOk));
    QCOMPARE(r.out, QStringLiteral("Hersteller:                 QZR\n"
                                   "Generation:                 01\n"
                                   "ID/Sek.-Adr.:               12345678\n"
                                   "Primäradresse:              1\n"
                                   "Status:                     8A\n"
                                   "Perm. Fehler:               ja\n"
                                   "Temp. Fehler:               nein\n"
                                   "Appl.-Fehler:               ja\n"
                                   "Leistungsfehler:            nein\n"
                                   "Phasenfehler:               nein\n"
                                   "Drehfeldfehler:             ja\n"
                                   "Zeitpunkt:                  05.03.09_13:07\n"
                                   "Energie (Bezug):            12,345 kWh\n"
                                   "Energie (Abgabe):           0,678 kWh\n"
                                   "Leistung (Bezug):           1,500 kW\n"
                                   "Leistung (Abgabe):          0,000 kW\n"
                                   "Letzter Stichtag:           01.01.10_00:00\n"
                                   "Stichtag Energie (Bezug):   10,000 kWh\n"
                                   "Stichtag Energie (Abgabe):  0,500 kWh\n"
                                   "Nächster Stichtag:          01.01.11_00:00\n"
                                   "Fert.-Datum:                17.11.09\n"
                                   "Nennstrom:                  A3\n"
                                   "Eingangsspannung:           U7\n"
                                   "Gerätetyp:                  K2250\n"
                                   "Medium:                     Elektrizität (02)\n"
                                   "Telegramme:                 1\n"
                                   "Datensätze:                 10\n")
                          + SimulatorRecordText());
    // -v: the log pane's lines of the port's opening, the link reset and the
    // one exchange, on standard error; each telegram and each answer carries
    // its time.
    QCOMPARE(ExchangeTimes(r.err), 4);
    QCOMPARE(WithoutExchangeTimes(r.err), LoopbackPort(*m_sim)
                        + QStringLiteral(" geöffnet\nTX-Puffer:\n10 40 FE 3E 16 \nRX-Puffer:\nE5 \n"
                                         "TX-Puffer:\n10 7B FE 79 16 \nRX-Puffer:\n")
                        + QString::fromLatin1(m_sim->sent().last().toHex(' ').toUpper()) + QStringLiteral(" \n"));

    // A read that needed a second try says why the first failed.
    m_sim->faults().faultyAnswers = 1;
    m_sim->faults().wrongChecksum = true;
    const Result retried = Cli(QStringList{QStringLiteral("read"), QStringLiteral("-v")} + Port());
    QCOMPARE(retried.code, int(cli::kExitOk));
    // Each try shows what came for it: the frame with the wrong checksum,
    // then the answer taken.
    const QString answer = QString::fromLatin1(m_sim->sent().last().toHex(' ').toUpper()) + u' ';
    const QString failed = QString::fromLatin1(m_sim->sent().at(m_sim->sent().size() - 2).toHex(' ').toUpper());
    QVERIFY2(WithoutExchangeTimes(retried.err)
                 .endsWith(QStringLiteral("\nTX-Puffer:\n10 7B FE 79 16 \nRX-Puffer:\n") + failed
                           + QStringLiteral(" \nVersuch 1: Prüfsumme falsch\nTX-Puffer:\n10 7B FE 79 16 \nRX-Puffer:\n")
                           + answer + QStringLiteral("\nVersuch 2: Antwort erhalten\n")),
             qPrintable(retried.err));
}

void TestCli::readJson()
{
    sim::MeterState &s = m_sim->state();
    s.nextDueDate = {0, 0, 0, 1, 11}; // day 0: no date, shown as the window shows it
    s.exportEnergy = -5;
    s.characteristics = 0x00;         // code 0 chooses the second item
    const Result r = Cli(QStringList{QStringLiteral("read"), QStringLiteral("--json"), QStringLiteral("-a"),
                                     QStringLiteral("1")} + Port());
    QCOMPARE(r.code, int(cli::kExitOk));
    QVERIFY(r.err.isEmpty());
    QCOMPARE(r.out.count(u'\n'), 1);
    const QJsonObject j = JsonOf(r.out);

    QCOMPARE(j.value("address").toInt(-1), 1);
    QCOMPARE(j.value("known").toBool(), true);
    QCOMPARE(j.value("manufacturer").toString(), QStringLiteral("QZR"));
    QCOMPARE(j.value("generation").toInt(-1), 1);
    QCOMPARE(j.value("id").toString(), QStringLiteral("12345678"));
    QCOMPARE(j.value("primaryAddress").toInt(-1), 1);
    QCOMPARE(j.value("status").toInt(-1), 0);
    QCOMPARE(j.value("errors").toObject().value("permanent").toBool(true), false);
    QCOMPARE(j.value("importEnergyKWh").toDouble(), 12.345);
    QCOMPARE(j.value("exportEnergyKWh").toDouble(), -0.005);
    QCOMPARE(j.value("importPowerKW").toDouble(), 1.5);
    QCOMPARE(j.value("dueImportEnergyKWh").toDouble(), 10.0);
    QCOMPARE(j.value("clock").toString(), QStringLiteral("2009-03-05T13:07:00"));
    QCOMPARE(j.value("clockText").toString(), QStringLiteral("05.03.09_13:07"));
    QCOMPARE(j.value("lastDueDate").toString(), QStringLiteral("2010-01-01T00:00:00"));
    // No valid date: null, and the window's text beside it.
    QVERIFY(j.contains("nextDueDate"));
    QVERIFY(j.value("nextDueDate").isNull());
    QCOMPARE(j.value("nextDueDateText").toString(), QStringLiteral("00.01.11_00:00"));
    QCOMPARE(j.value("fabricationDate").toString(), QStringLiteral("2009-11-17"));
    QCOMPARE(j.value("ratedCurrent").toString(), QStringLiteral("A2"));
    QCOMPARE(j.value("inputVoltage").toString(), QStringLiteral("U6"));
    QCOMPARE(j.value("deviceType").toString(), QStringLiteral("K2270"));
    QCOMPARE(j.value("characteristics").toInt(-1), 0);
    QCOMPARE(j.value("rawHex").toString(), QString::fromLatin1(m_sim->sent().last().toHex().toUpper()));

    // The same answer read as EN 13757-3 records, scaled to SI units; a time
    // point that is no date is null.
    QCOMPARE(j.value("telegrams").toInt(-1), 1);
    QCOMPARE(j.value("moreRecords").toBool(true), false);
    const QJsonArray records = j.value("records").toArray();
    QStringList got;
    for (const QJsonValue &v : records) {
        const QJsonObject o = v.toObject();
        got << QStringLiteral("%1 %2 %3 %4 %5")
                   .arg(o.value("quantity").toString())
                   .arg(o.value("storage").toInt(-1))
                   .arg(o.value("function").toString(), o.value("value").toVariant().toString(),
                        o.value("unit").toString());
    }
    const QStringList expected{
        "date_time 0 instantaneous 2009-03-05T13:07:00 ",
        "date_time_future 0 instantaneous  ",
        "energy 0 instantaneous 12345 Wh",
        "power 0 instantaneous 1500 W",
        "date_time 1 instantaneous 2010-01-01T00:00:00 ",
        "energy 1 instantaneous 10000 Wh",
        "energy_negative_accumulation 0 instantaneous -5 Wh",
        "power_negative_accumulation 0 instantaneous 0 W",
        "energy_negative_accumulation 1 instantaneous 500 Wh",
        "manufacturer_specific 0 instantaneous 00311B ",
    };
    QCOMPARE(got, expected);
    QVERIFY(records[1].toObject().value("value").isNull());
    QCOMPARE(records[5].toObject(),
             JsonOf(R"({"storage":1,"tariff":0,"subunit":0,"function":"instantaneous","quantity":"energy",
                        "value":10000,"unit":"Wh","dif":"44","vif":"03"})"));
}

void TestCli::unknownMeter_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("text") << false;
    QTest::newRow("json") << true;
}

void TestCli::unknownMeter()
{
    QFETCH(bool, json);
    m_sim->state().version = 0x10; // another generation: not the known type
    QStringList args = QStringList{QStringLiteral("read")} + Port();
    if (json)
        args << QStringLiteral("--json");
    const Result r = Cli(args);
    // Its records decode: the read succeeds, `known` says what it is.
    QCOMPARE(r.code, int(cli::kExitOk));
    QCOMPARE(r.err, QString());
    if (json) {
        const QJsonObject j = JsonOf(r.out);
        QCOMPARE(j.value("known").toBool(true), false);
        QCOMPARE(j.value("generation").toInt(-1), 0x10);
        QCOMPARE(j.value("id").toString(), QStringLiteral("12345678"));
        QVERIFY(!j.contains("clock"));
        QCOMPARE(j.value("rawHex").toString(), QString::fromLatin1(m_sim->sent().last().toHex().toUpper()));
        // Its records all the same.
        const QJsonArray records = j.value("records").toArray();
        QCOMPARE(records.size(), 10);
        QCOMPARE(records[2].toObject().value("quantity").toString(), QStringLiteral("energy"));
        QCOMPARE(records[2].toObject().value("value").toDouble(), 12345.0);
    } else {
        // The identity header it got, none of the known meter's fields, then
        // the records any meter's answer carries.
        QCOMPARE(r.out, QStringLiteral("Hersteller:                 QZR\n"
                                       "Generation:                 10\n"
                                       "ID/Sek.-Adr.:               12345678\n"
                                       "Primäradresse:              1\n"
                                       "Status:                     00\n"
                                       "Medium:                     Elektrizität (02)\n"
                                       "Telegramme:                 1\n"
                                       "Datensätze:                 10\n")
                              + SimulatorRecordText());
    }
}

// CI 0x73: the identity from the structure itself (no manufacturer, no
// version), its two counters as records.
void TestCli::fixedDataStructure()
{
    QByteArray frame = QByteArray::fromHex("68131368080173785634120A00E97E0100000035010000");
    frame.append(char(mbus::Checksum(frame.mid(4)))).append(char(mbus::kStop));
    m_sim->state().answerFrame = frame;
    const Result r = Cli(QStringList{QStringLiteral("read")} + Port());
    QCOMPARE(r.code, int(cli::kExitOk));
    QCOMPARE(r.err, QString());
    QCOMPARE(r.out, QString::fromUtf8("Hersteller:                 \n"
                                      "Generation:                 00\n"
                                      "ID/Sek.-Adr.:               12345678\n"
                                      "Primäradresse:              1\n"
                                      "Status:                     00\n"
                                      "Medium:                     Wasser (07)\n"
                                      "Telegramme:                 1\n"
                                      "Datensätze:                 2\n"
                                      "  Volumen: 0,001 m³\n"
                                      "  Volumen (Speicher 1): 0,135 m³\n"));
}

void TestCli::multiTelegramRead_data()
{
    QTest::addColumn<QStringList>("limit");
    QTest::addColumn<int>("telegrams"); // telegrams read
    QTest::addColumn<bool>("more");     // the limit stopped a meter with more
    QTest::newRow("every telegram") << QStringList() << 3 << false;
    QTest::newRow("limit as many as it has") << QStringList{"--max-telegrams", "3"} << 3 << false;
    QTest::newRow("limit 1") << QStringList{"--max-telegrams", "1"} << 1 << true;
}

// A water meter that sends its records in three telegrams, each but the last
// ending in DIF 0x1F; it sends its next telegram only to a REQ_UD2 whose
// frame count bit toggled, else the same one again.
void TestCli::multiTelegramRead()
{
    QFETCH(QStringList, limit);
    QFETCH(int, telegrams);
    QFETCH(bool, more);
    sim::MeterState &s = m_sim->state();
    s.medium = 0x07;
    s.telegrams = {QByteArray::fromHex("0C13785634121F"), QByteArray::fromHex("025A2A041F"),
                   QByteArray::fromHex("040310270000")};

    const Result json = Cli(QStringList{"read", "--json", "-a", "1", "--port", "SIM"} + limit);
    QCOMPARE(json.code, int(cli::kExitOk));
    QCOMPARE(json.err, QString());
    const QList<QByteArray> requests = Received();
    QCOMPARE(requests.size(), telegrams);
    for (int i = 0; i < telegrams; ++i)
        QCOMPARE(requests[i], mbus::BuildReqUd2(i % 2 == 0, 1));
    const QJsonObject j = JsonOf(json.out);
    QCOMPARE(j.value("telegrams").toInt(-1), telegrams);
    QCOMPARE(j.value("moreRecords").toBool(!more), more);
    QStringList got;
    for (const QJsonValue &v : j.value("records").toArray())
        got << v.toObject().value("quantity").toString() + u' ' + v.toObject().value("value").toVariant().toString()
                + u' ' + v.toObject().value("unit").toString();
    const QStringList all{"volume 12345.678 m3", "flow_temperature 106.6 °C", "energy 10000 Wh"};
    QCOMPARE(got, all.mid(0, telegrams));

    const Result text = Cli(QStringList{"read", "-a", "1", "--port", "SIM"} + limit);
    QCOMPARE(text.code, int(cli::kExitOk));
    const QString records = text.out.mid(text.out.indexOf(QStringLiteral("Medium:")));
    const QStringList lines{"  Volumen: 12345,678 m³", "  Vorlauftemperatur: 106,6 °C", "  Energie: 10,000 kWh"};
    QCOMPARE(records, QStringLiteral("Medium:                     Wasser (07)\n"
                                     "Telegramme:                 %1\n"
                                     "Datensätze:                 %2\n")
                              .arg(more ? QStringLiteral("1 (Grenze --max-telegrams erreicht, der Zähler hat "
                                                         "weitere Datensätze)")
                                        : QString::number(telegrams))
                              .arg(telegrams)
                          + lines.mid(0, telegrams).join(u'\n') + u'\n');
}

void TestCli::isoDates_data()
{
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("year");
    QTest::addColumn<QString>("dateTime");
    QTest::addColumn<QString>("date");
    QTest::newRow("valid") << 59 << 23 << 31 << 12 << 99 << "2099-12-31T23:59:00" << "2099-12-31";
    QTest::newRow("29 February of a leap year") << 0 << 0 << 29 << 2 << 12 << "2012-02-29T00:00:00" << "2012-02-29";
    QTest::newRow("29 February otherwise") << 0 << 0 << 29 << 2 << 11 << "" << "";
    QTest::newRow("month 13") << 0 << 0 << 1 << 13 << 11 << "" << "";
    QTest::newRow("day 0") << 0 << 0 << 0 << 1 << 11 << "" << "";
    QTest::newRow("hour 24") << 0 << 24 << 1 << 1 << 11 << "" << "2011-01-01";
    QTest::newRow("minute 71 (reserved bit)") << 71 << 0 << 1 << 1 << 11 << "" << "2011-01-01";
    QTest::newRow("year 100") << 0 << 0 << 1 << 1 << 100 << "" << "";
}

void TestCli::isoDates()
{
    QFETCH(int, minute);
    QFETCH(int, hour);
    QFETCH(int, day);
    QFETCH(int, month);
    QFETCH(int, year);
    QFETCH(QString, dateTime);
    QFETCH(QString, date);
    const meter::DateTimeParts t{minute, hour, day, month, year};
    QCOMPARE(output::IsoDateTime(t), dateTime);
    QCOMPARE(output::IsoDate(t), date);
}

void TestCli::writeThenRead_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QString>("envCode");
    QTest::addColumn<QByteArray>("meterAccess");
    QTest::addColumn<QString>("expected"); // JSON members the read must show

    const QStringList normal{"write", "--port", "SIM", "--primary-address", "7", "--id", "1234",
                             "--next-due", "31.12.19_23:59", "--clock", "now"};
    QTest::newRow("normal mode: address, ID, due date, PC clock")
        << normal << QString() << QString() << meter::DefaultWriteAccess()
        << R"({"primaryAddress":7,"id":"00001234","nextDueDate":"2019-12-31T23:59:00","clock":"2011-07-03T09:05:00",
              "importEnergyKWh":12.345})";

    const QStringList base{"write", "--port", "SIM", "--primary-address", "1", "--id", "12345678",
                           "--next-due", "01.01.11_00:00"};
    QTest::newRow("factory mode by option: every factory field")
        << base + QStringList{"--factory-code", "testcodeab", "--write-access", "a1 b2 c3 d4",
                              "--import-energy", "999999.999", "--export-energy", ",5",
                              "--rated-current", "a1", "--input-voltage", "U7", "--device-type", "K2270",
                              "--fabrication-date", "now", "--manufacturer", "xyz"}
        << QString() << QString() << QByteArray::fromHex("A1B2C3D4")
        << R"({"importEnergyKWh":999999.999,"exportEnergyKWh":0.500,"ratedCurrent":"A1","inputVoltage":"U7",
              "deviceType":"K2270","fabricationDate":"2011-07-03","manufacturer":"XYZ","characteristics":13})";
    QTest::newRow("factory mode, write access and port from the INI file")
        << QStringList{"write", "--port", "COM3", "--primary-address", "1", "--id", "12345678",
                       "--next-due", "01.01.11_00:00", "--import-energy", "1"}
        << "[Data]\nUser=TestCodeAB\nWriteAccess=0F0E0D0C\n[Ports]\nCOM3=SIM\n" << QString()
        << QByteArray::fromHex("0F0E0D0C") << R"({"importEnergyKWh":1.000})";
    QTest::newRow("factory mode by environment")
        << base + QStringList{"--export-energy", "42"} << QString() << kFactoryCode << meter::DefaultWriteAccess()
        << R"({"exportEnergyKWh":42.000})";
}

void TestCli::writeThenRead()
{
    QFETCH(QStringList, args);
    QFETCH(QString, ini);
    QFETCH(QString, envCode);
    QFETCH(QByteArray, meterAccess);
    QFETCH(QString, expected);
    if (!ini.isEmpty())
        WriteIni(ini);
    m_env.factoryCode = envCode;
    m_sim->state().writeAccess = meterAccess;

    const Result w = Cli(args);
    QCOMPARE(w.err, QString());
    QCOMPARE(w.code, int(cli::kExitOk));
    QCOMPARE(w.out, QStringLiteral("Daten geschrieben und zurückgelesen, der Zähler hat sie übernommen.\n"));
    // Read first, the write, the read-back.
    QCOMPARE(Received().size(), 3);

    MeterHolds(expected);
}

void TestCli::writeRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    const int usage = cli::kExitUsage;
    const int refused = cli::kExitRefused;
    const QString more = QStringLiteral("\nMehr mit: qzrmbus-cli write --help\n");
    const QString pAdr = QStringLiteral(
        "Schreibabbruch bei Eingabe-Fehler: M-Bus Primäradresse zu gross oder nicht gesetzt! Gültiger Bereich 0..250\n");
    const QString nst =
        QStringLiteral("Schreibabbruch bei Eingabe-Fehler: Nächster Stichtag fehlerhaft oder nicht gesetzt!\n");
    const QString factory = QStringLiteral(
        "Abbruch: --import-energy nur im Werksmodus möglich: Werkszugangscode fehlt oder ist falsch "
        "(--factory-code, QZRMBUS_FACTORY_CODE oder [Data] User der INI-Datei).\n");
    const auto malformed = [&](const QString &option, const QString &value, const QString &accepted) {
        return QStringLiteral("qzrmbus-cli: Ungültiger Wert für --%1: %2 (erlaubt %3)").arg(option, value, accepted)
            + more;
    };
    const QString energy = QStringLiteral("0 bis 999 999,999 kWh, bis zu 3 Nachkommastellen, ohne Vorzeichen");
    // The accepted arguments with options replaced, added or (null value) removed.
    const auto args = [](std::initializer_list<std::pair<QString, QString>> changes) {
        QStringList a{"--primary-address", "5", "--id", "12345678", "--next-due", "01.01.11_00:00"};
        for (const auto &[option, value] : changes) {
            const qsizetype i = a.indexOf(option);
            if (i >= 0 && value.isNull())
                a.remove(i, 2);
            else if (i >= 0)
                a[i + 1] = value;
            else
                a << option << value;
        }
        return a;
    };
    const QStringList a1{"--factory-code", kFactoryCode, "--rated-current", "A1", "--input-voltage", "U3",
                         "--device-type", "K2250"};
    const QStringList a2{"--factory-code", kFactoryCode, "--rated-current", "A2", "--input-voltage", "U3",
                         "--device-type", "K2250"};

    QTest::newRow("configuration address 251")
        << args({{"--address", "251"}}) << refused
        << "Abbruch: M-Bus Adresse ungültig! Gültiger Bereich 0..250 oder 254 (255)\n";
    QTest::newRow("nothing to write") << QStringList() << usage
                                      << "qzrmbus-cli: Kein Wert zum Schreiben angegeben." + more;
    QTest::newRow("write to 255")
        << args({{"--address", "255"}}) << refused
        << "Abbruch: Schreiben an Adresse 255 (Broadcast) ist nicht möglich: ohne Antwort kann nichts vorher "
           "gelesen werden.\n";
    QTest::newRow("primary address 251") << args({{"--primary-address", "251"}}) << refused << pAdr;
    QTest::newRow("primary address longer than its field")
        << args({{"--primary-address", "0250"}}) << usage << malformed("primary-address", "0250", "0..250");
    QTest::newRow("ID of nine digits") << args({{"--id", "123456789"}}) << usage
                                       << malformed("id", "123456789", "1 bis 8 Ziffern, 00000000..99999999");
    QTest::newRow("address and ID malformed: the address first")
        << args({{"--primary-address", "x"}, {"--id", "y"}}) << usage
        << malformed("primary-address", "x", "0..250");
    QTest::newRow("next due date without time")
        << args({{"--next-due", "01.01.11_  :  "}}) << usage
        << malformed("next-due", "01.01.11_  :  ", "TT.MM.JJ_hh:mm oder now");
    QTest::newRow("next due date in month 13") << args({{"--next-due", "01.13.11_00:00"}}) << refused << nst;
    QTest::newRow("clock at 24:00")
        << args({{"--clock", "05.05.10_24:00"}}) << refused
        << "Schreibabbruch bei Eingabe-Fehler: Aktueller Zeitpunkt fehlerhaft oder nicht gesetzt!\n";
    QTest::newRow("factory field without code") << args({{"--import-energy", "1"}}) << refused << factory;
    QTest::newRow("factory field with a wrong code")
        << args({{"--import-energy", "1"}, {"--factory-code", "TESTCODEABC"}}) << refused << factory;
    QTest::newRow("energy above the limit of A2")
        << args({{"--import-energy", "100000"}}) + a2 << refused
        << "Schreibabbruch bei Eingabe-Fehler: Bezugsenergie zu gross! Gültiger Bereich 0 bis 99 999,999 kWh\n";
    QTest::newRow("energy with a sign")
        << args({{"--import-energy", "-0.005"}}) + a1 << usage << malformed("import-energy", "-0.005", energy);
    QTest::newRow("export energy and due date malformed: the first option checked")
        << args({{"--export-energy", "1.2345"}, {"--next-due", "x"}}) + a1 << usage
        << malformed("next-due", "x", "TT.MM.JJ_hh:mm oder now");
    QTest::newRow("manufacturer with a digit")
        << args({{"--manufacturer", "Q1R"}, {"--factory-code", kFactoryCode}}) << usage
        << malformed("manufacturer", "Q1R", "drei Buchstaben A..Z");
}

void TestCli::writeRefused()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    const Result r = Cli(QStringList{QStringLiteral("write")} + Port() + args);
    QCOMPARE(r.err, message);
    QCOMPARE(r.code, code);
    QVERIFY(r.out.isEmpty());
    QVERIFY(m_sim->received().isEmpty()); // nothing was sent
}

// Read-modify-write: only the values given change; the energy bound follows
// the rated current the meter holds; the read-back finds a block the meter
// acknowledged and ignored.
void TestCli::writeReadModifyWrite_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<uint8_t>("meterCharacteristics");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err");
    QTest::addColumn<int>("telegrams"); // received by the meter
    QTest::addColumn<QString>("expected"); // JSON members a read shows afterwards

    const QStringList factory{"--factory-code", kFactoryCode};
    QTest::newRow("the clock alone: address, ID, due date, energies kept")
        << QStringList{"--clock", "02.02.12_12:00"} << uint8_t(0x2F) << 0 << QString() << 3
        << R"({"primaryAddress":1,"id":"12345678","nextDueDate":"2011-01-01T00:00:00",
              "clock":"2012-02-02T12:00:00","importEnergyKWh":12.345,"ratedCurrent":"A3"})";
    QTest::newRow("rated current alone keeps input voltage and device type")
        << QStringList{"--rated-current", "A1"} + factory << uint8_t(0x2F) << 0 << QString() << 3
        << R"({"ratedCurrent":"A1","inputVoltage":"U7","deviceType":"K2250"})";
    QTest::newRow("energy above the bound of the rated current read (A2)")
        << QStringList{"--import-energy", "100000"} + factory << uint8_t(0x2E) << 6
        << "Schreibabbruch bei Eingabe-Fehler: Bezugsenergie zu gross! Gültiger Bereich 0 bis 99 999,999 kWh\n" << 1
        << R"({"importEnergyKWh":12.345})";
    QTest::newRow("energy within the bound of the rated current read (A1)")
        << QStringList{"--import-energy", "100000"} + factory << uint8_t(0x2D) << 0 << QString() << 3
        << R"({"importEnergyKWh":100000.000})";
    QTest::newRow("energy with a decimal comma")
        << QStringList{"--import-energy", "1234,5"} + factory << uint8_t(0x2D) << 0 << QString() << 3
        << R"({"importEnergyKWh":1234.500})";
    QTest::newRow("wrong write-access value: acknowledged, not taken")
        << QStringList{"--import-energy", "1", "--manufacturer", "XYZ", "--clock", "02.02.12_12:00",
                       "--write-access", "01020304"} + factory
        << uint8_t(0x2F) << 7
        << "Abbruch: geschrieben, aber nicht übernommen: --import-energy, --manufacturer\n" << 3
        << R"({"importEnergyKWh":12.345,"manufacturer":"QZR","clock":"2012-02-02T12:00:00"})";
    QTest::newRow("--no-verify: no read-back")
        << QStringList{"--import-energy", "1", "--write-access", "01020304", "--no-verify"} + factory
        << uint8_t(0x2F) << 0 << QString() << 2 << R"({"importEnergyKWh":12.345})";
}

void TestCli::writeReadModifyWrite()
{
    QFETCH(QStringList, args);
    QFETCH(uint8_t, meterCharacteristics);
    QFETCH(int, code);
    QFETCH(QString, err);
    QFETCH(int, telegrams);
    QFETCH(QString, expected);
    m_sim->state().characteristics = meterCharacteristics;

    const Result w = Cli(QStringList{QStringLiteral("write")} + Port() + args);
    QCOMPARE(w.err, err);
    QCOMPARE(w.code, code);
    QCOMPARE(Received().size(), telegrams);

    MeterHolds(expected);
}

void TestCli::commands_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("telegram");
    QTest::addColumn<int>("telegrams");
    QTest::addColumn<QString>("out");
    QTest::addColumn<int>("resets");
    QTest::addColumn<int>("freezes");
    QTest::addColumn<int>("meterBaud");
    QTest::addColumn<bool>("rtcBefore");
    QTest::addColumn<bool>("rtcAfter");

    const QStringList factory{"--factory-code", kFactoryCode};
    QTest::newRow("reset") << QStringList{"reset", "-a", "1"} << mbus::BuildSndUd(true, 1, mbus::kCiApplicationReset)
                           << 1 << "Application Reset quittiert.\n" << 1 << 0 << 2400 << true << false;
    // No meter acknowledges a broadcast: three tries, each applied, then success.
    QTest::newRow("freeze") << QStringList{"freeze", "--baud", "9600"}
                            << mbus::BuildSndUd(true, 255, mbus::kCiFreeze) << 3
                            << "Freeze an alle Zähler gesendet.\n" << 0 << 3 << 2400 << true << true;
    QTest::newRow("baud 9600") << QStringList{"baud", "9600"} << mbus::BuildSndUd(false, 254, mbus::kCiBaud9600) << 2
                               << "M-Bus-Baudrate des Zählers auf 9600 gestellt; weiter mit --baud 9600.\n" << 0 << 0
                               << 9600 << true << true;
    QTest::newRow("baud 300") << QStringList{"baud", "300"} << mbus::BuildSndUd(false, 254, mbus::kCiBaud300) << 2
                              << "M-Bus-Baudrate des Zählers auf 300 gestellt; weiter mit --baud 300.\n" << 0 << 0
                              << 300 << false << false;
    QTest::newRow("rtc on") << QStringList{"rtc", "on"} + factory
                            << mbus::BuildSndUd(false, 254, mbus::kCiRtcCalibrationOn) << 2
                            << "RTC-Kalibrationsmodus ein.\n" << 0 << 0 << 2400 << false << true;
    QTest::newRow("rtc off is the application reset")
        << QStringList{"rtc", "off"} + factory << mbus::BuildSndUd(false, 254, mbus::kCiApplicationReset) << 2
        << "RTC-Kalibrationsmodus aus (Application Reset).\n" << 1 << 0 << 2400 << true << false;
}

void TestCli::commands()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, telegram);
    QFETCH(int, telegrams);
    QFETCH(QString, out);
    QFETCH(int, resets);
    QFETCH(int, freezes);
    QFETCH(int, meterBaud);
    QFETCH(bool, rtcBefore);
    QFETCH(bool, rtcAfter);
    m_sim->state().rtcCalibration = rtcBefore;

    const Result r = Cli(args + Port());
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, int(cli::kExitOk));
    QCOMPARE(r.out, out);
    QCOMPARE(Received().size(), telegrams);
    QCOMPARE(Received().last(), telegram);
    const sim::MeterState &s = m_sim->state();
    QCOMPARE(s.applicationResets, resets);
    QCOMPARE(s.freezes, freezes);
    QCOMPARE(s.baudRate, meterBaud);
    QCOMPARE(s.rtcCalibration, rtcAfter);
}

void TestCli::scan_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("meterAddress");
    QTest::addColumn<int>("lineBaud");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<bool>("progress");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    const QString found = QStringLiteral("Adresse  ID        Hersteller  Generation\n"
                                         "     17  12345678  QZR         01\n");
    QTest::newRow("meter at 17") << QStringList{"--range", "10-20", "--timeout", "30"} << 17 << 0 << false << false
                                 << 0 << found << QString();
    // The default time-out is long enough for an answer at 2400 baud line timing.
    QTest::newRow("meter at 17, 2400 baud line, default time-out")
        << QStringList{"--range", "16-18"} << 17 << 2400 << false << false << 0 << found << QString();
    QTest::newRow("progress line on a terminal")
        << QStringList{"--range", "17", "--timeout", "30"} << 17 << 0 << false << true << 0 << found
        << "\rSuche Adresse 17 (17..17), gefunden: 0\r\033[K";
    QTest::newRow("no meter on the bus")
        << QStringList{"--range", "0-3", "--timeout", "20"} << 1 << 0 << true << false << int(cli::kExitTimeout)
        << QString() << "Kein Zähler gefunden (Adressen 0..3).\n";
}

void TestCli::scan()
{
    QFETCH(QStringList, args);
    QFETCH(int, meterAddress);
    QFETCH(int, lineBaud);
    QFETCH(bool, silent);
    QFETCH(bool, progress);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    m_sim->state().primaryAddress = uint8_t(meterAddress);
    m_sim->faults().lineBaud = lineBaud;
    m_sim->faults().silent = silent;
    m_env.progress = progress;

    const Result r = Cli(QStringList{QStringLiteral("scan")} + Port() + args);
    QCOMPARE(r.code, code);
    QCOMPARE(r.out, out);
    QCOMPARE(r.err, err);
    // One REQ_UD2 to each address of the range, in order, no retries, and
    // no link reset ahead of them.
    const QList<QByteArray> received = Received();
    QCOMPARE(m_sim->received().size(), received.size());
    QVERIFY(!received.isEmpty());
    for (int i = 0; i < received.size(); ++i)
        QCOMPARE(uint8_t(received[i][2]), uint8_t(uint8_t(received.first()[2]) + i));
    const int first = args.at(1).section(u'-', 0, 0).toInt();
    const int last = args.at(1).section(u'-', -1).toInt();
    QCOMPARE(received.size(), last - first + 1);
}

// --secondary: the selection, the REQ_UD2 that proves one meter took it,
// the command at 253 and the deselection, also when the command failed.
void TestCli::secondary_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("garble"); // the telegram whose answer comes garbled, if any
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("telegrams"); // what went to 253, in order
    QTest::addColumn<bool>("generic");      // the meter sends its records in three telegrams
    QTest::newRow("read") << QStringList{"read", "--json", "--secondary", "12345678"} << QString() << 0
                          << "nke sel req nke" << false;
    // A meter with three telegrams: the selection's answer is the first.
    QTest::newRow("read of a meter with three telegrams")
        << QStringList{"read", "--json", "--secondary", "12345678"} << QString() << int(cli::kExitOk)
        << "nke sel req req req nke" << true;
    QTest::newRow("read by the full form")
        << QStringList{"read", "--json", "--secondary", "1234567F4752FFFF"} << QString() << 0 << "nke sel req nke"
        << false;
    QTest::newRow("write") << QStringList{"write", "--secondary", "12345678", "--next-due", "01.01.30_00:00"}
                           << QString() << 0 << "nke sel req write req nke" << false;
    QTest::newRow("write fails, deselected all the same")
        << QStringList{"write", "--secondary", "12345678", "--next-due", "01.01.30_00:00", "--retries", "0"}
        << "write" << int(cli::kExitTimeout) << "nke sel req write nke" << false;
    QTest::newRow("reset") << QStringList{"reset", "--secondary", "12345678"} << QString() << 0
                           << "nke sel req reset nke" << false;
    // The deselection at the meter's new rate (the simulator follows it).
    QTest::newRow("baud") << QStringList{"baud", "2400", "--secondary", "12345678"} << QString() << 0
                          << "nke sel req other nke" << false;
    QTest::newRow("reset fails, deselected all the same")
        << QStringList{"reset", "--secondary", "12345678", "--retries", "0"} << "reset" << int(cli::kExitTimeout)
        << "nke sel req reset nke" << false;
    QTest::newRow("collision") << QStringList{"reset", "--secondary", "FFFFFFFF", "--retries", "0"} << "req"
                               << int(cli::kExitCollision) << "nke sel req nke" << false;
}

void TestCli::secondary()
{
    QFETCH(QStringList, args);
    QFETCH(QString, garble);
    QFETCH(int, code);
    QFETCH(QString, telegrams);
    QFETCH(bool, generic);
    if (generic)
        m_sim->state().telegrams = {QByteArray::fromHex("0C13785634121F"), QByteArray::fromHex("025A2A041F"),
                                    QByteArray::fromHex("040310270000")};
    const auto kind = [](const QByteArray &t) {
        if (t.size() == 5)
            return QString::fromLatin1(uint8_t(t[1]) == mbus::kCSndNke ? "nke" : "req");
        switch (uint8_t(t[6])) {
        case meter::kCiSelectSecondary: return QStringLiteral("sel");
        case mbus::kCiDataSend: return QStringLiteral("write");
        case mbus::kCiApplicationReset: return QStringLiteral("reset");
        default: return QStringLiteral("other");
        }
    };
    // The answer to the named telegram is garbled: bytes that start none.
    connect(m_sim.get(), &sim::MeterSimulator::telegramReceived, m_sim.get(), [&](const QByteArray &t) {
        m_sim->faults().silent = kind(t) == garble;
        if (m_sim->faults().silent)
            m_sim->sendNoise(QByteArray::fromHex("4008"));
    });
    const Result r = Cli(args + Port() + QStringList{"--baud", "9600"});
    QCOMPARE(r.code, code);
    // The link reset ahead of the selection is a broadcast; everything
    // else goes to 253.
    QStringList sent;
    for (const QByteArray &t : m_sim->received()) {
        QCOMPARE(uint8_t(t[t.size() == 5 ? 2 : 5]), sent.isEmpty() ? mbus::kAddressBroadcast : meter::kAddressSelected);
        sent.append(kind(t));
    }
    QCOMPARE(sent.join(u' '), telegrams);
    if (code == cli::kExitCollision)
        QCOMPARE(r.err, QStringLiteral("Abbruch: Kollision bei Sekundäradresse FFFFFFFFFFFFFFFF: mehrere Zähler "
                                       "haben geantwortet, keine Antwort war lesbar.\n"));
    if (args.first() == u"read") {
        // The answer that proved the selection is the read's.
        const QJsonObject j = JsonOf(r.out);
        QCOMPARE(j.value("address").toInt(), 253);
        QCOMPARE(j.value("id").toString(), QStringLiteral("12345678"));
        const QByteArray answer = *std::find_if(m_sim->sent().begin(), m_sim->sent().end(),
                                                [](const QByteArray &a) { return a.size() > 1; });
        QCOMPARE(j.value("rawHex").toString(), QString::fromLatin1(answer.toHex().toUpper()));
        QCOMPARE(j.value("telegrams").toInt(), int(telegrams.count(QStringLiteral("req"))));
    }
}

// scan --secondary: the tree search from the mask, each meter with its
// identity and the primary address of its answer, the deselection at the
// end. (A whole rack of meters: busScanSecondary.)
void TestCli::scanSecondary_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("progress");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    const QString table = QStringLiteral("ID        Hersteller  Version  Medium  Primäradresse\n"
                                         "12345678  QZR         01       02      1\n");
    QTest::newRow("text") << QStringList{"--secondary"} << false << table << QString();
    QTest::newRow("progress on a terminal")
        << QStringList{"--secondary", "1234FFFF"} << true << table
        << "\rSuche Sekundäradresse 1234FFFFFFFFFFFF, gefunden: 0\r\033[K";
    QTest::newRow("json") << QStringList{"--secondary", "--json"} << false
                          << "[{\"id\":\"12345678\",\"manufacturer\":\"QZR\",\"medium\":2,\"primaryAddress\":1,"
                             "\"shared\":false,\"version\":1}]\n"
                          << QString();
}

void TestCli::scanSecondary()
{
    QFETCH(QStringList, args);
    QFETCH(bool, progress);
    QFETCH(QString, out);
    QFETCH(QString, err);
    m_env.progress = progress;
    const Result r = Cli(QStringList{"scan", "--baud", "9600"} + Port() + args);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, out);
    QCOMPARE(r.err, err);
    // One meter takes the first selection: no split, and the deselection.
    QCOMPARE(m_sim->received().size(), 4);
    QCOMPARE(m_sim->received().last(), mbus::BuildSndNke(meter::kAddressSelected));
}

// Two meters at primary address 0 answer at once: the scan names the
// collision in its place among the meters, in text and JSON, and a read
// there says that several meters may have answered.
void TestCli::busCollision()
{
    m_sim->setMeters(SixteenMeters().mid(0, 4)); // two at 0, one each at 1 and 2
    const QStringList scan{"scan", "--range", "0-3", "--baud", "9600", "--timeout", "40"};
    const Result text = Cli(scan + Port());
    QCOMPARE(text.code, 0);
    const QStringList lines = text.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], "Adresse  ID        Hersteller  Generation");
    QCOMPARE(lines[1], "      0  Kollision: mehrere Zähler haben gleichzeitig geantwortet");
    QVERIFY(lines[2].startsWith("      1  12345678"));
    QVERIFY(lines[3].startsWith("      2  00000001"));

    const Result json = Cli(scan + QStringList{"--json"} + Port());
    QCOMPARE(json.code, 0);
    const QJsonArray items = QJsonDocument::fromJson(json.out.toUtf8()).array();
    QCOMPARE(items.size(), 3);
    QCOMPARE(items[0].toObject().value("address").toInt(), 0);
    QCOMPARE(items[0].toObject().value("collision").toBool(), true);
    QVERIFY(items[0].toObject().value("id").isNull());
    QCOMPARE(items[1].toObject().value("collision").toBool(), false);
    QCOMPARE(items[1].toObject().value("id").toString(), "12345678");

    const Result read = Cli(QStringList{"read", "-a", "0", "--baud", "9600", "--retries", "0"} + Port());
    QCOMPARE(read.code, int(cli::kExitTimeout));
    QVERIFY2(read.err.startsWith("Empfangs Timeout: Antwort unlesbar: mehrere Zähler haben möglicherweise "
                                 "gleichzeitig geantwortet."),
             qPrintable(read.err));
}

// 254 reaches every meter: with two on the line, every change sent there
// is refused after the read with exit 9, and nothing that changes a meter
// goes out.
void TestCli::changesAt254OnSeveralMeters_data()
{
    QTest::addColumn<QStringList>("args");
    const QStringList factory{"--factory-code", kFactoryCode};
    QTest::newRow("write") << QStringList{"write", "--next-due", "01.01.30_00:00"};
    QTest::newRow("reset") << QStringList{"reset"};
    QTest::newRow("baud") << QStringList{"baud", "9600"};
    QTest::newRow("rtc on") << QStringList{"rtc", "on"} + factory;
}

void TestCli::changesAt254OnSeveralMeters()
{
    QFETCH(QStringList, args);
    sim::MeterState other;
    other.primaryAddress = 2;
    other.id = 0x87654321;
    m_sim->setMeters({sim::MeterState{}, other});
    const Result r = Cli(args + QStringList{"--baud", "9600"} + Port());
    QCOMPARE(r.code, int(cli::kExitCollision));
    QVERIFY2(r.err.startsWith("Abbruch: Mehrere Zähler antworten an Adresse 254; nichts wurde geändert."),
             qPrintable(r.err));
    for (const QByteArray &t : Received())
        QCOMPARE(t, mbus::BuildReqUd2(true, 254));
    for (int i = 0; i < 2; ++i) {
        const sim::MeterState &m = m_sim->meter(i);
        QCOMPARE(m.applicationResets, 0);
        QCOMPARE(m.baudRate, 2400);
        QVERIFY(!m.rtcCalibration);
        QCOMPARE(m.nextDueDate, sim::MeterState{}.nextDueDate);
    }
}

// The tree search on a rack of sixteen meters, two of them at primary
// address 0 with IDs that differ only in their last digit: every meter is
// found once, with the primary address its answer carries.
void TestCli::busScanSecondary()
{
    // At the PC's rate: their 0xE5 keeps the timing of the line, and the
    // 40 ms time-out is meant for 9600 baud.
    QList<sim::MeterState> rack = SixteenMeters();
    for (sim::MeterState &m : rack)
        m.baudRate = 9600;
    m_sim->setMeters(rack);
    const Result r = Cli(QStringList{"scan", "--secondary", "--json", "--baud", "9600", "--timeout", "40"} + Port());
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QString());
    QStringList found, expected;
    const QJsonArray meters = QJsonDocument::fromJson(r.out.toUtf8()).array();
    for (const QJsonValue &v : meters) {
        const QJsonObject j = v.toObject();
        QVERIFY(!j.value("shared").toBool());
        found.append(QStringLiteral("%1@%2 %3").arg(j.value("id").toString()).arg(j.value("primaryAddress").toInt())
                         .arg(j.value("manufacturer").toString()));
    }
    for (const sim::MeterState &m : SixteenMeters())
        expected.append(QStringLiteral("%1@%2 %3")
                            .arg(m.id, 8, 16, QLatin1Char('0'))
                            .arg(m.primaryAddress)
                            .arg(mbus::ManufacturerLetters(m.manufacturer)));
    found.sort();
    expected.sort();
    QCOMPARE(found, expected);
    // The link reset (a broadcast) only at the start, and the deselection
    // at the end (the last selection, 99FFFFFF, found 99999999).
    const QList<QByteArray> received = m_sim->received();
    QCOMPARE(received.first(), mbus::BuildSndNke(mbus::kAddressBroadcast));
    QCOMPARE(received.last(), mbus::BuildSndNke(meter::kAddressSelected));
    QCOMPARE(received.count(mbus::BuildSndNke(meter::kAddressSelected)), 1);
    for (int i = 0; i < m_sim->meterCount(); ++i)
        QVERIFY(!m_sim->meter(i).selected);
}

// --secondary on the rack: each meter by its ID, also those sharing primary
// address 0; a mask that several meters match collides; an ID no meter has
// goes unacknowledged; a write at 253 reaches the selected meter alone.
void TestCli::busSecondary_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("id");       // the meter read, or the one written to
    QTest::addColumn<int>("primaryAddress");
    QTest::newRow("first of the two at 0") << QStringList{"read", "--json", "--secondary", "12345670"} << 0
                                            << "12345670" << 0;
    QTest::newRow("second of the two at 0") << QStringList{"read", "--json", "--secondary", "12345671"} << 0
                                             << "12345671" << 0;
    QTest::newRow("by the full form") << QStringList{"read", "--json", "--secondary", "45000009FFFF0102"} << 0
                                       << "45000009" << 10;
    QTest::newRow("a wildcard only one meter matches")
        << QStringList{"read", "--json", "--secondary", "9876FFFF"} << 0 << "98765432" << 13;
    QTest::newRow("collision") << QStringList{"read", "--json", "--secondary", "1234567F"} << int(cli::kExitCollision)
                               << QString() << -1;
    QTest::newRow("no such meter") << QStringList{"read", "--json", "--secondary", "55555555"}
                                   << int(cli::kExitNotSelected) << QString() << -1;
    QTest::newRow("write the second of the two at 0")
        << QStringList{"write", "--secondary", "12345671", "--primary-address", "21"} << 0 << "12345671" << 21;
}

void TestCli::busSecondary()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, id);
    QFETCH(int, primaryAddress);
    m_sim->setMeters(SixteenMeters());
    const Result r = Cli(args + Port() + QStringList{"--baud", "9600"});
    QCOMPARE(r.code, code);
    if (args.first() == u"read" && code == 0) {
        const QJsonObject j = JsonOf(r.out);
        QCOMPARE(j.value("id").toString(), id);
        QCOMPARE(j.value("primaryAddress").toInt(), primaryAddress);
    }
    // What a write changed: only the selected meter.
    for (int i = 0; i < m_sim->meterCount(); ++i) {
        const sim::MeterState &m = m_sim->meter(i);
        const bool target = QStringLiteral("%1").arg(m.id, 8, 16, QLatin1Char('0')) == id;
        QCOMPARE(int(m.primaryAddress), target ? primaryAddress : int(SixteenMeters()[i].primaryAddress));
        // Deselected at the end, whatever became of the command.
        QVERIFY(!m.selected);
    }
}

// The --address value goes through the window's address check: the same
// addresses are taken, the same refused with its message (exit code 6).
void TestCli::addressCheck_data()
{
    AddressCases();
}

void TestCli::addressCheck()
{
    QFETCH(QString, text);
    QFETCH(int, address);
    if (address >= 0 && address <= 250)
        m_sim->state().primaryAddress = uint8_t(address);  // the meter answers there
    const Result r = Cli(QStringList{"reset", "--baud", "9600", "-a", text} + Port());
    if (!QRegularExpression("^[0-9]+$").match(text).hasMatch()) {
        QCOMPARE(r.code, 2); // not even a number: an argument error
        QVERIFY(m_sim->received().isEmpty());
    } else if (address >= 0) {
        QCOMPARE(r.err, QString());
        QCOMPARE(r.code, 0);
        QVERIFY(!Received().isEmpty());
        // A and CI: at 254 a read goes first and the frame count bit moved on.
        QCOMPARE(Received().last().mid(5, 2), mbus::BuildSndUd(true, uint8_t(address), mbus::kCiApplicationReset).mid(5, 2));
    } else {
        QCOMPARE(r.code, 6);
        QCOMPARE(r.err, "Abbruch: " + kAddressRefusal + '\n');
        QVERIFY(m_sim->received().isEmpty());
    }
}

// The pause before a command's telegram, as in the window: the telegram
// reaches the meter no sooner than 200 ms after the start (a lower bound
// only).
void TestCli::pauseBeforeTheTelegram_data()
{
    CommandPauseCases();
}

void TestCli::pauseBeforeTheTelegram()
{
    QFETCH(QString, command);
    QFETCH(bool, factory);
    QStringList args = command.split(u' ');
    // A write, and a command to 254, read the meter first; the pause comes
    // after that answer.
    const bool readFirst = command == "write" || command.startsWith("rtc");
    if (command == "write")
        args << "--primary-address" << "1" << "--id" << "12345678" << "--next-due" << "01.01.11_00:00";
    if (command == "freeze")
        args << "--baud" << "9600";  // the broadcast's time-outs are shorter
    if (factory)
        args << "--factory-code" << kFactoryCode;
    // The telegrams the meter got and the pauses the command asked for, in
    // their order: exactly one pause goes ahead of the command's SND_UD.
    QStringList events;
    m_env.pausing = [&events](int) { events << "pause"; };
    VirtualElapsed sinceStart;
    qint64 arrivedAfterMs = -1;
    QObject context;
    connect(m_sim.get(), &sim::MeterSimulator::telegramReceived, &context, [&](const QByteArray &telegram) {
        if (IsLinkReset(telegram))
            return; // the link reset ahead of the read
        events << (telegram.size() == 5 ? "REQ_UD2" : "SND_UD");
        if (readFirst && telegram.size() == 5 && events.count("REQ_UD2") == 1)
            sinceStart = VirtualElapsed(); // the read's answer follows at once
        else if (arrivedAfterMs < 0)
            arrivedAfterMs = sinceStart.elapsed();
    });
    sinceStart = VirtualElapsed();
    const Result r = Cli(args + Port());
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    const QStringList ahead = events.mid(0, events.indexOf("SND_UD"));
    QCOMPARE(ahead.count("pause"), 1);
    QCOMPARE(ahead.last(), QStringLiteral("pause"));
    QVERIFY(arrivedAfterMs >= 0);
    QVERIFY2(arrivedAfterMs >= kCommandPauseMs, qPrintable(QString("after %1 ms").arg(arrivedAfterMs)));
}

// A malformed write-access value in the configuration file: a write with
// factory values exits 2 with the window's message, before anything is sent;
// other writes go out.
void TestCli::malformedWriteAccess_data()
{
    WriteAccessCases();
}

void TestCli::malformedWriteAccess()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, factoryValues);
    QFETCH(bool, refused);
    WriteIni("[Data]\nWriteAccess=" + QString::fromLatin1(value) + "\n");
    m_sim->state().writeAccess = QByteArray::fromHex("A1B2C3D4");
    QStringList args{"write", "--port", "SIM", "--primary-address", "1", "--id", "12345678", "--next-due",
                     "01.01.11_00:00"};
    if (factoryValues)
        args << "--factory-code" << kFactoryCode << "--import-energy" << "1";
    const Result r = Cli(args);
    if (refused) {
        QCOMPARE(r.code, 2);
        QCOMPARE(r.err, "Abbruch: " + WriteAccessRefusal(QDir::toNativeSeparators(m_env.iniFileName), value)
                             .replace("\r\n", "; ") + '\n');
        QVERIFY(r.out.isEmpty());
        QVERIFY(m_sim->received().isEmpty());
    } else {
        QCOMPARE(r.err, QString());
        QCOMPARE(r.code, 0);
        QCOMPARE(Received().size(), 3); // read, write, read-back
        QCOMPARE(Received().at(1).contains(QByteArray::fromHex("0FA1B2C3D4")), factoryValues);
    }
}

void TestCli::exitCodes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err"); // the first line of standard error

    const int usage = cli::kExitUsage;
    QTest::newRow("no command") << QStringList{} << false << usage << "qzrmbus-cli: Kein Befehl angegeben.";
    QTest::newRow("unknown command") << QStringList{"lesen"} << false << usage << "qzrmbus-cli: Unbekannter Befehl: lesen";
    QTest::newRow("unknown option") << QStringList{"read", "--address=1", "--jsn"} << false << usage
                                    << "qzrmbus-cli: Unbekannte Option für read: --jsn";
    QTest::newRow("option of another command") << QStringList{"freeze", "-a", "1"} << false << usage
                                               << "qzrmbus-cli: Unbekannte Option für freeze: -a";
    QTest::newRow("missing value") << QStringList{"read", "--port"} << false << usage
                                   << "qzrmbus-cli: Option --port braucht einen Wert (port).";
    QTest::newRow("value on a flag") << QStringList{"read", "--json=1"} << false << usage
                                     << "qzrmbus-cli: Option --json hat keinen Wert.";
    QTest::newRow("option twice") << QStringList{"read", "-a", "1", "--address", "2"} << false << usage
                                  << "qzrmbus-cli: Option --address ist mehrfach angegeben.";
    QTest::newRow("PC baud rate") << QStringList{"read", "--port", "SIM", "--baud", "1200"} << false << usage
                                  << "qzrmbus-cli: Ungültige Baudrate für --baud: 1200 (erlaubt 300, 2400, 9600, auto)";
    QTest::newRow("baud without rate") << QStringList{"baud"} << false << usage
                                       << "qzrmbus-cli: baud erwartet genau ein Argument: 300|2400|9600";
    QTest::newRow("rtc an") << QStringList{"rtc", "an", "--port", "SIM"} << false << usage
                            << "qzrmbus-cli: rtc erwartet on oder off, nicht: an";
    QTest::newRow("scan range reversed") << QStringList{"scan", "--port", "SIM", "--range", "5-3"} << false << usage
                                         << "qzrmbus-cli: Ungültiger Adressbereich für --range: 5-3 (innerhalb 0..250, z. B. 0-250)";
    QTest::newRow("scan range beyond 250") << QStringList{"scan", "--port", "SIM", "--range", "0-254"} << false
                                           << usage
                                           << "qzrmbus-cli: Ungültiger Adressbereich für --range: 0-254 (innerhalb 0..250, z. B. 0-250)";
    QTest::newRow("scan time-out 0") << QStringList{"scan", "--port", "SIM", "--timeout", "0"} << false << usage
                                     << "qzrmbus-cli: Ungültiger Wert für --timeout: 0 (erlaubt 1..60000 ms)";
    QTest::newRow("retries 10") << QStringList{"reset", "--port", "SIM", "--retries", "10"} << false << usage
                                << "qzrmbus-cli: Ungültiger Wert für --retries: 10 (erlaubt 0..9)";
    QTest::newRow("time-out with a unit") << QStringList{"read", "--port", "SIM", "--timeout", "5s"} << false
                                          << usage << "qzrmbus-cli: Ungültiger Wert für --timeout: 5s (erlaubt 1..60000 ms)";
    QTest::newRow("no telegram") << QStringList{"read", "--port", "SIM", "--max-telegrams", "0"} << false << usage
                                 << "qzrmbus-cli: Ungültiger Wert für --max-telegrams: 0 (erlaubt 1..255)";
    QTest::newRow("telegrams beyond the limit")
        << QStringList{"read", "--port", "SIM", "-a", "251", "--max-telegrams", "256"} << false << usage
        << "qzrmbus-cli: Ungültiger Wert für --max-telegrams: 256 (erlaubt 1..255)";
    QTest::newRow("flag with something attached") << QStringList{"read", "-vq"} << false << usage
                                                  << "qzrmbus-cli: Unbekannte Option für read: -vq";
    QTest::newRow("characteristic unknown")
        << QStringList{"write", "--port", "SIM", "--rated-current", "A4"} << false << usage
        << "qzrmbus-cli: Ungültiger Wert für --rated-current: A4 (erlaubt A1, A2, A3)";
    QTest::newRow("write access malformed")
        << QStringList{"write", "--port", "SIM", "--import-energy", "1", "--write-access", "A1B2C3"} << false << usage
        << "qzrmbus-cli: Ungültiger Schreibzugriffswert für --write-access: A1B2C3 (8 Hex-Ziffern)";
    QTest::newRow("no such device")
        << QStringList{"reset", "--port", "/dev/qzr-no-such-tty"} << false << int(cli::kExitPort)
        << "Schnittstellenfehler: COM Port kann nicht geöffnet werden (Fehler: 2)";
    QTest::newRow("silent meter") << QStringList{"read", "--port", "SIM", "--baud", "9600"} << true
                                  << int(cli::kExitTimeout)
                                  << "Empfangs Timeout: Keine Antwort vom Gerät.; M-Bus Verdrahtung, COM-Port, "
                                     "Baudrate; und M-Bus Adresse überprüfen!";
    QTest::newRow("read at the broadcast address")
        << QStringList{"read", "--port", "SIM", "-a", "255"} << false << int(cli::kExitRefused)
        << "Abbruch: Lesen an Adresse 255 (Broadcast) ist nicht möglich, kein Zähler antwortet.";
    // A value the address field could not hold is malformed (2); a number
    // the meter's addressing refuses is the window's refusal (6).
    QTest::newRow("address of four digits") << QStringList{"reset", "--port", "SIM", "-a", "1000"} << false << usage
                                            << "qzrmbus-cli: Ungültiger Wert für --address: 1000 (erlaubt 0..250, 254 oder 255)";
    QTest::newRow("address not a number") << QStringList{"reset", "--port", "SIM", "--address", "abc"} << false
                                          << usage
                                          << "qzrmbus-cli: Ungültiger Wert für --address: abc (erlaubt 0..250, 254 oder 255)";
    QTest::newRow("write refused before the port opens")
        << QStringList{"write", "--port", "tcp://127.0.0.1:1", "--primary-address", "251", "--id", "1",
                       "--next-due", "01.01.11_00:00"}
        << false << int(cli::kExitRefused)
        << "Schreibabbruch bei Eingabe-Fehler: M-Bus Primäradresse zu gross oder nicht gesetzt! Gültiger Bereich 0..250";
    QTest::newRow("rtc in normal mode")
        << QStringList{"rtc", "on", "--port", "SIM"} << false << int(cli::kExitRefused)
        << "Abbruch: RTC-Kalibrationsmodus nur im Werksmodus möglich: Werkszugangscode fehlt oder ist falsch "
           "(--factory-code, QZRMBUS_FACTORY_CODE oder [Data] User der INI-Datei).";
    // Secondary addresses.
    QTest::newRow("secondary and address")
        << QStringList{"read", "--port", "SIM", "--secondary", "12345678", "-a", "1"} << false << usage
        << "qzrmbus-cli: --secondary und --address schließen einander aus.";
    QTest::newRow("secondary malformed")
        << QStringList{"reset", "--port", "SIM", "--secondary", "1234567A"} << false << usage
        << "qzrmbus-cli: Ungültiger Wert für --secondary: 1234567A (erlaubt 8 Ziffern der ID oder 16 Hex-Ziffern: "
           "ID, Hersteller, Version, Medium; F als Platzhalter)";
    QTest::newRow("secondary without value") << QStringList{"read", "--port", "SIM", "--secondary"} << false << usage
                                             << "qzrmbus-cli: Option --secondary braucht einen Wert (adresse).";
    QTest::newRow("secondary scan with a range")
        << QStringList{"scan", "--port", "SIM", "--secondary", "--range", "1"} << false << usage
        << "qzrmbus-cli: --secondary und --range schließen einander aus.";
    QTest::newRow("secondary scan mask malformed")
        << QStringList{"scan", "--port", "SIM", "--secondary=123"} << false << usage
        << "qzrmbus-cli: Ungültiger Wert für --secondary: 123 (erlaubt 8 Ziffern der ID oder 16 Hex-Ziffern: "
           "ID, Hersteller, Version, Medium; F als Platzhalter)";
    QTest::newRow("selection not acknowledged")
        << QStringList{"read", "--port", "SIM", "--baud", "9600", "--secondary", "12345678"} << true
        << int(cli::kExitNotSelected)
        << "Abbruch: Kein Zähler hat die Auswahl der Sekundäradresse 12345678FFFFFFFF quittiert.";
    QTest::newRow("secondary scan of a silent bus")
        << QStringList{"scan", "--port", "SIM", "--baud", "9600", "--secondary"} << true << int(cli::kExitTimeout)
        << "Kein Zähler gefunden (Sekundäradresse FFFFFFFFFFFFFFFF).";
}

void TestCli::exitCodes()
{
    QFETCH(QStringList, args);
    QFETCH(bool, silent);
    QFETCH(int, code);
    QFETCH(QString, err);
    m_sim->faults().silent = silent;
    const Result r = Cli(args);
    QCOMPARE(r.err.section(u'\n', 0, 0), err);
    QCOMPARE(r.code, code);
    QVERIFY(r.out.isEmpty());
    if (code != cli::kExitTimeout && code != cli::kExitNotSelected)
        QVERIFY(m_sim->received().isEmpty());
}

// A port that cannot be opened: the window's message, then the line its log
// adds, naming the device the port stands for and the reason.
void TestCli::portFailure_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QString>("err");
    // A TCP port nobody listens at: tst_cli_process, over a real socket.
    QTest::newRow("port of the configuration file")
        << QStringList{"reset", "-v"} << "[Data]\nPort=COM3\n[Ports]\nCOM3=/dev/qzr-no-such-tty\n"
        << "Schnittstellenfehler: COM Port kann nicht geöffnet werden (Fehler: 2)\n"
           "COM3 = /dev/qzr-no-such-tty: Gerät nicht vorhanden\n";
    QTest::newRow("no host") << QStringList{"freeze", "--port", "tcp://127.0.0.1"} << QString()
                             << "Schnittstellenfehler: COM Port kann nicht geöffnet werden (Fehler: -1)\n"
                                "tcp://127.0.0.1: ungültige Adresse, erwartet tcp://Rechner:Port\n";
}

void TestCli::portFailure()
{
    QFETCH(QStringList, args);
    QFETCH(QString, ini);
    QFETCH(QString, err);
    if (!ini.isEmpty())
        WriteIni(ini);
    const Result r = Cli(args);
    QCOMPARE(r.err, err);
    QCOMPARE(r.code, int(cli::kExitPort));
}

void TestCli::help_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("firstLine");
    QTest::addColumn<QStringList>("mentions");
    QTest::newRow("overview") << QStringList{"--help"} << "Aufruf: qzrmbus-cli <befehl> [Optionen]"
                              << QStringList{"read", "write", "reset", "freeze", "baud 300|2400|9600", "rtc on|off",
                                             "scan", "6 Eingabe abgelehnt", "10 Fehlermeldung des Zählers",
                                             "11 keine gültige Antwort", "12 Protokoll nicht schreibbar",
                                             "130 abgebrochen"};
    QTest::newRow("read --help") << QStringList{"read", "--help"} << "Aufruf: qzrmbus-cli read [Optionen]"
                                 << QStringList{"Exit-Code 5 nur, wenn sich seine Datensätze nicht lesen lassen"};
    QTest::newRow("help write") << QStringList{"help", "write"} << "Aufruf: qzrmbus-cli write [Optionen]"
                                << QStringList{"--primary-address <n>", "--factory-code <code>", "--write-access <hex>",
                                               "--port <port>", "--verbose"};
    QTest::newRow("baud -h") << QStringList{"baud", "-h"} << "Aufruf: qzrmbus-cli baud [Optionen] 300|2400|9600"
                             << QStringList{"--address <n>"};
    QTest::newRow("scan --help") << QStringList{"scan", "--range", "x", "--help"}
                                 << "Aufruf: qzrmbus-cli scan [Optionen]"
                                 << QStringList{"--range <von-bis>", "--timeout <ms>", "211 ms"};
}

void TestCli::help()
{
    QFETCH(QStringList, args);
    QFETCH(QString, firstLine);
    QFETCH(QStringList, mentions);
    // No port is named: help opens none.
    m_env.iniFileName = QStringLiteral("/nonexistent/qzrmbus.ini");
    const Result r = Cli(args);
    QCOMPARE(r.code, int(cli::kExitOk));
    QVERIFY(r.err.isEmpty());
    QCOMPARE(r.out.section(u'\n', 0, 0), firstLine);
    for (const QString &m : mentions)
        QVERIFY2(r.out.contains(m), qPrintable(m));
}

void TestCli::realLines_data()
{
    QTest::addColumn<int>("chunkBytes");
    QTest::addColumn<int>("pauseMs");
    // At 9600 baud the inter-character time-out by formula is 11 ms; over
    // this gateway port (packing 20 ms) it is 55 ms. Pauses right at the
    // time-out are checked in tst_link_timing.
    QTest::newRow("answer in 14-byte pieces every 16 ms") << 14 << 0;
    QTest::newRow("answer with a 50 ms gap") << 0 << 50;
}

void TestCli::realLines()
{
    // Read on the first try, as a gateway or a USB adapter delivers.
    QFETCH(int, chunkBytes);
    QFETCH(int, pauseMs);
    sim::Faults &f = m_sim->faults();
    f.lineBaud = 9600;
    f.chunkBytes = chunkBytes;
    f.chunkMs = 16;
    if (pauseMs > 0) {
        f.pauseAfterByte = 40;
        f.pauseMs = pauseMs;
    }
    const Result r = Cli(QStringList{"read", "-v", "--json", "-b", "9600"} + Port());
    QCOMPARE(r.code, 0);
    QVERIFY2(!r.err.contains(QStringLiteral("Versuch")), qPrintable(r.err));
    QCOMPARE(m_sim->received().size(), 2);  // the link reset, then one read
}

// --timeout and --retries shorten the wait for a meter that never answers:
// two telegrams instead of three, well before the default's first time-out.
// At a primary address the reset goes out without a read in front.
void TestCli::deadMeterTimeout()
{
    m_sim->faults().silent = true;
    const VirtualElapsed clock;
    const Result o = Cli(QStringList{"reset", "--address", "1", "--timeout", "30", "--retries", "1", "-v"} + Port());
    const qint64 elapsedMs = clock.elapsed();
    QCOMPARE(o.code, 4);
    QCOMPARE(Received().size(), 2);
    // -v shows every telegram that went out, and why each try failed; the
    // message is one line.
    QCOMPARE(o.err.count("TX-Puffer:\n68 03 03 68 73 01 50 C4 16 \n"), 2);
    QCOMPARE(o.err.count("Versuch "), 2);
    QVERIFY2(o.err.endsWith("\nEmpfangs Timeout: Keine Antwort vom Gerät.; M-Bus Verdrahtung, COM-Port, Baudrate; "
                            "und M-Bus Adresse überprüfen!\n"),
             qPrintable(o.err));
    // The default waits at least this long for each of the two tries; with
    // --timeout all of it (the quiet line after the unanswered SND_NKE and
    // before the repetition included) is over sooner.
    QVERIFY(elapsedMs < 2 * mbus::ResponseTimeoutMs(5, 2400));
}

// The --json of every command against the schema docs/qzrmbus-cli.md
// documents: each key with its JSON type ("date" is an ISO 8601 string with
// seconds or null); keys ending in Hex hold hexadecimal, no other does.
void TestCli::jsonSchema_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("schema"); // "key:type", "*" for the items of an array

    const QStringList exchanged{"command:string", "address:number", "telegramHex:string", "answerHex:string",
                                "outcome:string", "tries:number"};
    QTest::newRow("read") << QStringList{"read"}
                          << QStringList{"address:number", "known:bool", "manufacturer:string", "generation:number",
                                         "id:string", "primaryAddress:number", "medium:number",
                                         "accessNumber:number", "status:number", "errors:object", "clock:date",
                                         "clockText:string", "importEnergyKWh:number", "exportEnergyKWh:number",
                                         "importPowerKW:number", "exportPowerKW:number", "lastDueDate:date",
                                         "lastDueDateText:string", "dueImportEnergyKWh:number",
                                         "dueExportEnergyKWh:number", "nextDueDate:date", "nextDueDateText:string",
                                         "fabricationDate:date", "fabricationDateText:string",
                                         "ratedCurrent:string", "inputVoltage:string", "deviceType:string",
                                         "characteristics:number", "telegrams:number", "moreRecords:bool",
                                         "complete:bool", "records:array", "rawHex:string"};
    QTest::newRow("write") << QStringList{"write", "--clock", "now", "--next-due", "01.01.30_00:00"}
                           << exchanged + QStringList{"sent:object", "readBack:object", "differing:array",
                                                      "verified:bool"};
    QTest::newRow("reset") << QStringList{"reset"} << exchanged;
    QTest::newRow("freeze") << QStringList{"freeze", "--baud", "9600"} << exchanged;
    QTest::newRow("baud") << QStringList{"baud", "2400"} << exchanged;
    QTest::newRow("scan") << QStringList{"scan", "--range", "0-2", "--timeout", "50"}
                          << QStringList{"*address:number", "*id:string", "*manufacturer:string",
                                         "*generation:number", "*collision:bool", "*baud:number"};
    // The selection's 0xE5 comes after its 17 characters at 2400 baud (82 ms).
    QTest::newRow("scan --secondary") << QStringList{"scan", "--secondary", "--timeout", "150"}
                                      << QStringList{"*id:string", "*manufacturer:string", "*version:number",
                                                     "*medium:number", "*primaryAddress:number", "*shared:bool"};
}

void TestCli::jsonSchema()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, schema);
    const Result o = Cli(args + QStringList{"--json"} + Port());
    QCOMPARE(o.err, QString());
    QCOMPARE(o.code, 0);
    QVERIFY2(o.out.endsWith(u'\n') && o.out.count(u'\n') == 1, qPrintable(o.out)); // one line
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(o.out.toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QList<QJsonObject> objects;
    if (doc.isArray()) {
        QVERIFY(!doc.array().isEmpty());
        for (const QJsonValue &v : doc.array())
            objects.append(v.toObject());
    } else {
        objects.append(doc.object());
    }
    const QRegularExpression iso("^\\d{4}-\\d{2}-\\d{2}(T\\d{2}:\\d{2}:\\d{2})?$");
    for (const QJsonObject &j : objects) {
        QStringList keys;
        for (QString entry : schema) {
            entry.remove(u'*');
            const QString key = entry.section(u':', 0, 0), type = entry.section(u':', 1);
            keys.append(key);
            const QJsonValue v = j.value(key);
            const bool ok = type == u"number" ? v.isDouble()
                : type == u"string"           ? v.isString()
                : type == u"bool"             ? v.isBool()
                : type == u"object"           ? v.isObject()
                : type == u"array"            ? v.isArray()
                                              : v.isNull() || iso.match(v.toString()).hasMatch();
            QVERIFY2(ok, qPrintable(key + " is no " + type + " in " + o.out));
            if (v.isString() && !key.endsWith(u"Hex"))
                QVERIFY2(!QRegularExpression("^[0-9A-F]{10,}$").match(v.toString()).hasMatch(), qPrintable(key));
        }
        QStringList present = j.keys();
        present.sort();
        keys.sort();
        QCOMPARE(present, keys); // nothing undocumented
    }
}

QZR_VIRTUAL_CLOCK_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
