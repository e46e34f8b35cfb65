// Meters at other rates than the PC's, on a line whose rate the PC sets
// (the in-process line standing for a serial port, under the virtual
// clock), where each meter hears only its own: the PC following a meter's
// baud-rate command, --baud auto, scan --baud all, and their refusal on a
// raw gateway. The simulator's line has no timing of its own here: the
// rates decide who hears whom, not how long a byte takes.
#include "cli.h"
#include "mbus_frame.h"
#include "meter_simulator.h"
#include "texts.h"
#include "../loopback_port.h"
#include "in_process_cli.h"
#include "../virtual_clock_main.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

sim::MeterState MeterAt(uint8_t address, int baud, uint32_t id)
{
    sim::MeterState s;
    s.primaryAddress = address;
    s.baudRate = baud;
    s.id = id;
    return s;
}

} // namespace

class TestCliRates : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void pcFollowsTheMeter();
    void autoFindsTheRate_data();
    void autoFindsTheRate();
    void scanAtEveryRate();
    void refusals_data();
    void refusals();

private:
    Result Cli(QStringList args);
    // The simulator as a serial line, or as a raw gateway that keeps its
    // own rate.
    QString Port() const { return m_rawGateway ? LoopbackPort(*m_sim) : m_sim->deviceName(); }

    std::unique_ptr<sim::MeterSimulator> m_sim;
    bool m_rawGateway = false;
    std::unique_ptr<QTemporaryDir> m_dir;
    cli::Environment m_env;
};

void TestCliRates::init()
{
    m_sim = std::make_unique<sim::MeterSimulator>();
    m_sim->listenInProcess();
    m_rawGateway = false;
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_env = cli::Environment();
    m_env.recordLocation = m_dir->filePath(QStringLiteral("protokoll.sqlite"));
    m_env.iniFileName = m_dir->filePath(QStringLiteral("qzrmbus.ini")); // absent
    m_env.responseTimeoutMs = kLoopbackResponseMs;
}

void TestCliRates::cleanup()
{
    m_sim.reset();
    m_dir.reset();
}

Result TestCliRates::Cli(QStringList args)
{
    args.replaceInStrings(QStringLiteral("SIM"), Port());
    return RunInProcess(args, *m_sim, m_env);
}

void TestCliRates::pcFollowsTheMeter()
{
    QVERIFY(MbusPort::CanSetBaudRate(Port()));
    QCOMPARE(Cli({"read", "--port", "SIM"}).code, 0);
    QCOMPARE(m_sim->masterBaud(), 2400);

    const Result changed = Cli({"baud", "9600", "--port", "SIM"});
    QCOMPARE(changed.code, 0);
    QCOMPARE(m_sim->state().baudRate, 9600);
    // The meter no longer hears 2400; the PC following it reads again.
    QCOMPARE(Cli({"read", "--port", "SIM", "--retries", "0"}).code, int(cli::kExitTimeout));
    const Result read = Cli({"read", "--port", "SIM", "--baud", "9600", "--json"});
    QCOMPARE(read.code, 0);
    QCOMPARE(m_sim->masterBaud(), 9600);
    QCOMPARE(QJsonDocument::fromJson(read.out.toUtf8()).object().value("id").toString(), QStringLiteral("12345678"));
}

void TestCliRates::autoFindsTheRate_data()
{
    QTest::addColumn<int>("baud");
    QTest::newRow("2400") << 2400;
    QTest::newRow("9600") << 9600;
    QTest::newRow("300") << 300;
}

void TestCliRates::autoFindsTheRate()
{
    QFETCH(int, baud);
    m_sim->state().baudRate = baud;
    // The short loopback time-out counts from the write; an 0xE5 keeps the
    // line's timing and comes only after the command's line time, which at
    // 300 baud is longer than that time-out.
    m_env.responseTimeoutMs = kLoopbackResponseMs + mbus::EarliestAnswerMs(9, baud);

    const Result text = Cli({"read", "--port", "SIM", "--baud", "auto"});
    QCOMPARE(text.code, 0);
    QVERIFY2(text.out.startsWith(QStringLiteral("Baudrate des Zählers: %1\n").arg(baud)), qPrintable(text.out));

    // A command with --baud auto stays at the rate found.
    const Result json = Cli({"reset", "--port", "SIM", "--baud", "auto", "--json"});
    QVERIFY2(json.code == 0, qPrintable(json.err));
    const QJsonObject j = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QCOMPARE(j.value("baud").toInt(), baud);
    QCOMPARE(j.value("outcome").toString(), QStringLiteral("acknowledged"));
    QCOMPARE(m_sim->masterBaud(), baud);
}

void TestCliRates::scanAtEveryRate()
{
    // The simulator answers at once: a short wait per address will do.
    m_sim->setMeters({MeterAt(1, 2400, 0x11111111), MeterAt(2, 9600, 0x22222222), MeterAt(3, 300, 0x33333333),
                      MeterAt(4, 9600, 0x44444444)});

    const Result text = Cli({"scan", "--port", "SIM", "--range", "0-5", "--timeout", "50", "--baud", "all"});
    QCOMPARE(text.code, 0);
    QCOMPARE(text.out.split(u'\n', Qt::SkipEmptyParts),
             (QStringList{"Adresse  ID        Hersteller  Generation  Baudrate",
                          "      1  11111111  QZR         01          2400",
                          "      2  22222222  QZR         01          9600",
                          "      4  44444444  QZR         01          9600",
                          "      3  33333333  QZR         01          300"}));

    const Result json = Cli({"scan", "--port", "SIM", "--range", "0-5", "--timeout", "50", "--baud", "all", "--json"});
    QCOMPARE(json.code, 0);
    QList<QPair<int, int>> found;
    for (const QJsonValue &v : QJsonDocument::fromJson(json.out.toUtf8()).array())
        found.append({v.toObject().value("address").toInt(), v.toObject().value("baud").toInt()});
    QCOMPARE(found, (QList<QPair<int, int>>{{1, 2400}, {2, 9600}, {3, 300}, {4, 9600}}));
}

void TestCliRates::refusals_data()
{
    QTest::addColumn<bool>("rawGateway");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");  // the start of the first line on stderr

    const QString fixed = texts::kAbortCaption + QStringLiteral(": Baudrate nicht einstellbar: ein tcp://-Gateway");
    QTest::newRow("read --baud auto on a raw gateway")
        << true << QStringList{"read", "--baud", "auto"} << int(cli::kExitRefused) << fixed;
    QTest::newRow("scan --baud all on a raw gateway")
        << true << QStringList{"scan", "--range", "1", "--baud", "all"} << int(cli::kExitRefused) << fixed;
    QTest::newRow("no meter at any rate")
        << false << QStringList{"read", "--address", "7", "--baud", "auto"} << int(cli::kExitTimeout)
        << texts::kTimeoutCaption + QStringLiteral(": Keine Antwort bei 2400, 9600 und 300 Baud.");
    QTest::newRow("all is for the scan")
        << false << QStringList{"read", "--baud", "all"} << int(cli::kExitUsage)
        << QStringLiteral("qzrmbus-cli: Ungültige Baudrate für --baud: all");
    QTest::newRow("auto is not for the scan")
        << false << QStringList{"scan", "--baud", "auto"} << int(cli::kExitUsage)
        << QStringLiteral("qzrmbus-cli: Ungültige Baudrate für --baud: auto");
    QTest::newRow("a freeze reaches every meter")
        << false << QStringList{"freeze", "--baud", "auto"} << int(cli::kExitUsage)
        << QStringLiteral("qzrmbus-cli: Ungültige Baudrate für --baud: auto");
}

void TestCliRates::refusals()
{
    QFETCH(bool, rawGateway);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    m_rawGateway = rawGateway;
    const Result r = Cli(args + QStringList{"--port", "SIM"});
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.startsWith(message), qPrintable(r.err));
    if (rawGateway)
        QVERIFY(m_sim->received().isEmpty());
}

QZR_VIRTUAL_CLOCK_GUILESS_MAIN(TestCliRates)
#include "tst_cli_rates.moc"
