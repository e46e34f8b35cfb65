// The qzrmbus-cli program as a process, where the process is the point:
// exit codes as a script sees them, standard output and standard error
// apart, signals, the configuration file of the working directory, several
// invocations in a row. The meter simulator runs in the test over TCP
// loopback; the test waits for the process in a nested event loop, which
// serves the simulator meanwhile. The command logic itself runs on the
// virtual clock in tst_cli.
#include "mbus_frame.h"
#include "meter_simulator.h"
#include "../loopback_port.h"
#include "../received_telegrams.h"
#include "../unprivileged.h"
#include "exchange_times.h"

#include <csignal>
#include <sys/prctl.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestCliProcess : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void program_data();
    void program();
    void readOfAnyMeter_data();
    void readOfAnyMeter();
    void strictMeterSeesEveryWrite();
    void badIni_data();
    void badIni();
    void version();
    void manPageOptions();
    void interruptedScan_data();
    void interruptedScan();

private:
    // Runs qzrmbus-cli to its end, serving `meter` meanwhile.
    static bool Run(QProcess &process, const QStringList &args);
};

bool TestCliProcess::Run(QProcess &process, const QStringList &args)
{
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral(QZR_CLI_EXE), args);
    return finished.wait(20000) && process.exitStatus() == QProcess::NormalExit;
}

namespace {

struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

// Runs the program in `dir` and serves the simulator while it runs.
Outcome RunCli(const QStringList &args, const QString &dir = QString())
{
    QProcess process;
    if (!dir.isEmpty())
        process.setWorkingDirectory(dir);
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral(QZR_CLI_EXE), args);
    Outcome o;
    if (!finished.wait(20000))
        return o;
    o.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    o.out = QString::fromUtf8(process.readAllStandardOutput());
    o.err = QString::fromUtf8(process.readAllStandardError());
    return o;
}

// What the meter received, without the link resets (SND_NKE) ahead of the
// first exchange of each invocation.
QList<QByteArray> Commands(const sim::MeterSimulator &meter)
{
    return WithoutLinkResets(meter.received());
}

} // namespace

void TestCliProcess::initTestCase()
{
    // The program started as root must meet a file's mode as a user does:
    // the capabilities that override it leave the bounding set too, so the
    // started process does not get them back.
    if (geteuid() == 0) {
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            QVERIFY(prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) == 0);
    }
    QVERIFY(DropFileCapabilities());
}

void TestCliProcess::program_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("ini"); // qzrmbus.ini in the working directory
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("known");  // standard output is the read's JSON
    QTest::addColumn<QString>("err"); // start of standard error

    // The meter in this process answers at once; the long response time-out
    // only keeps a busy machine, where this process may wait for the CPU,
    // from turning the exchange into a second try.
    QTest::newRow("read --json -v: exit code 0")
        << QStringList{"read", "--json", "-v", "--timeout", "5000", "--port", "SIM"} << QString() << 0x01 << 0 << true
        << "SIM geöffnet\nTX-Puffer:\n10 40 FE 3E 16 \nRX-Puffer:\nE5 \nTX-Puffer:\n10 7B FE 79 16 \nRX-Puffer:\n68 4D 4D 68 ";
    // No --port: "Port" of the configuration file in the working directory,
    // COM3 mapped to the simulator by its "Ports" section.
    QTest::newRow("port from qzrmbus.ini")
        << QStringList{"read", "--json"} << "[Data]\nPort=COM3\n[Ports]\nCOM3=SIM\n" << 0x01 << 0 << true
        << QString();
    QTest::newRow("another generation of the meter: exit code 0")
        << QStringList{"read", "--json", "--port", "SIM"} << QString() << 0x20 << 0 << false << QString();
    QTest::newRow("bad arguments: exit code 2") << QStringList{"read", "--port"} << QString() << 0x01 << 2 << false
                                                << "qzrmbus-cli: Option --port braucht einen Wert";
    // Every documented exit code as the number a station script sees. (Code
    // 1, an exchange that ends in no known state, cannot be brought about
    // from outside.)
    QTest::newRow("port cannot be opened: exit code 3")
        << QStringList{"reset", "--port", "tcp://127.0.0.1:1"} << QString() << 0x01 << 3 << false
        << "Schnittstellenfehler: COM Port kann nicht geöffnet werden (Fehler: 111)\n"
           "tcp://127.0.0.1:1: Verbindung abgelehnt\n";
    QTest::newRow("no meter answers: exit code 4")
        << QStringList{"scan", "--port", "SIM", "--range", "2-3", "--timeout", "20"} << QString() << 0x01 << 4
        << false << "Kein Zähler gefunden (Adressen 2..3).";
    QTest::newRow("-a1 -b2400: values attached to short options")
        << QStringList{"read", "--json", "-a1", "-b2400", "--port", "SIM"} << QString() << 0x01 << 0 << true
        << QString();
    QTest::newRow("-- ends the options") << QStringList{"baud", "--port", "SIM", "--", "-v"} << QString() << 0x01
                                         << 2 << false << "qzrmbus-cli: Ungültige M-Bus-Baudrate: -v";
    QTest::newRow("input refused: exit code 6")
        << QStringList{"read", "--port", "SIM", "-a", "251"} << QString() << 0x01 << 6 << false
        << "Abbruch: M-Bus Adresse ungültig!";
}

void TestCliProcess::program()
{
    QFETCH(QStringList, args);
    QFETCH(QString, ini);
    QFETCH(int, version);
    QFETCH(int, code);
    QFETCH(bool, known);
    QFETCH(QString, err);

    sim::MeterSimulator meter;
    QVERIFY(meter.listen());
    meter.state().version = uint8_t(version);
    args.replaceInStrings(QStringLiteral("SIM"), LoopbackPort(meter));
    err.replace(QStringLiteral("SIM"), LoopbackPort(meter));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (!ini.isEmpty()) {
        QFile file(dir.filePath(QStringLiteral("qzrmbus.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini.replace(QStringLiteral("SIM"), LoopbackPort(meter)).toUtf8());
    }

    QProcess process;
    process.setWorkingDirectory(dir.path());
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral(QZR_CLI_EXE), args);
    QVERIFY(finished.wait(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString errText = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), code);
    QVERIFY2(WithoutExchangeTimes(errText).startsWith(err), qPrintable(errText));
    if (known) {
        const QJsonObject j = QJsonDocument::fromJson(out.toUtf8()).object();
        QCOMPARE(j.value("known").toBool(), true);
        QCOMPARE(j.value("importEnergyKWh").toDouble(), 12.345);
        QCOMPARE(meter.received().size(), 2);  // the link reset, then the read
    }
}

// A read of any meter as a script sees it: exit 0 for records that decode,
// 5 for an answer that cannot be read, 4 with what was read for a follow-up
// telegram that never comes, 10 for the meter's error report and 11 for a
// frame that is no RSP_UD; the identity only from a header that is there.
void TestCliProcess::readOfAnyMeter_data()
{
    QTest::addColumn<QList<QByteArray>>("telegrams"); // a generic meter's records per telegram
    QTest::addColumn<QByteArray>("answerFrame");      // or every REQ_UD2 answered with these bytes
    QTest::addColumn<bool>("followUpLost");           // silent after the first answer
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("id");                  // "id" of the JSON, if there is one
    QTest::addColumn<int>("records");                 // records in the JSON

    const QByteArray volume = QByteArray::fromHex("0C1378563412");
    QTest::newRow("water meter: exit code 0") << QList<QByteArray>{volume} << QByteArray() << false << 0
                                              << QString() << "12345678" << 1;
    QTest::newRow("records that cannot be read: exit code 5")
        << QList<QByteArray>{QByteArray::fromHex("0C137856")} << QByteArray() << false << 5
        << QString::fromUtf8("Abbruch: Unbekanntes Gerät!") << "12345678" << 1;
    QTest::newRow("follow-up never comes: exit code 4")
        << QList<QByteArray>{volume + QByteArray::fromHex("1F"), QByteArray::fromHex("025A2A04")} << QByteArray()
        << true << 4 << "Empfangs Timeout" << "12345678" << 1;
    QByteArray busy = QByteArray::fromHex("6804046808017008");
    busy.append(char(mbus::Checksum(busy.mid(4)))).append(char(mbus::kStop));
    QTest::newRow("application error: exit code 10")
        << QList<QByteArray>() << busy << false << 10
        << QString::fromUtf8("Abbruch: Der Zähler meldet einen Anwendungsfehler: 8 (Anwendung zu beschäftigt für "
                             "die Auslesung)")
        << "" << 0;
    // CI 0x73: ID, access number, status, medium and units, two counters.
    QByteArray fixedData = QByteArray::fromHex("68131368080173785634120A00E97E0100000035010000");
    fixedData.append(char(mbus::Checksum(fixedData.mid(4)))).append(char(mbus::kStop));
    QTest::newRow("fixed data structure: exit code 0")
        << QList<QByteArray>() << fixedData << false << 0 << QString() << "12345678" << 2;
    QTest::newRow("SND_UD instead of RSP_UD: exit code 11")
        << QList<QByteArray>() << mbus::BuildSndUd(false, 1, 0x51, QByteArray::fromHex("01FD1700")) << false << 11
        << QString::fromUtf8("Abbruch: Keine gültige Antwort: C-Feld 53 ist kein RSP_UD") << QString() << -1;
}

void TestCliProcess::readOfAnyMeter()
{
    QFETCH(QList<QByteArray>, telegrams);
    QFETCH(QByteArray, answerFrame);
    QFETCH(bool, followUpLost);
    QFETCH(int, code);
    QFETCH(QString, err);
    QFETCH(QString, id);
    QFETCH(int, records);

    sim::MeterSimulator meter;
    QVERIFY(meter.listen());
    meter.state().id = 0x12345678;
    meter.state().medium = 0x07;
    meter.state().telegrams = telegrams;
    meter.state().answerFrame = answerFrame;
    if (followUpLost) {
        // The first RSP_UD goes out; every later REQ_UD2 stays unanswered.
        connect(&meter, &sim::MeterSimulator::answerSent, &meter, [&meter] {
            if (meter.sent().count(QByteArray(1, char(mbus::kAck))) < meter.sent().size())
                meter.faults().silent = true;
        });
    }
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral(QZR_CLI_EXE),
                  {"read", "--json", "--port", LoopbackPort(meter), "--timeout", "50"});
    QVERIFY(finished.wait(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString errText = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), code);
    QVERIFY2(WithoutExchangeTimes(errText).startsWith(err), qPrintable(errText));
    if (records < 0) {
        QVERIFY(out.isEmpty());
        return;
    }
    const QJsonObject j = QJsonDocument::fromJson(out.toUtf8()).object();
    QCOMPARE(j.value("known").toBool(true), false);
    QCOMPARE(j.value("id").toString(), id);
    QCOMPARE(j.value("records").toArray().size(), records);
    QCOMPARE(j.value("complete").toBool(), !followUpLost);
    if (followUpLost)
        QCOMPARE(j.value("failedTelegram").toInt(), 2);
    if (code == 10) {
        QCOMPARE(j.value("manufacturer").toString(), QString());
        QCOMPARE(j.value("applicationError").toObject(),
                 QJsonObject({{"code", 8}, {"text", QString::fromUtf8("Anwendung zu beschäftigt für die Auslesung")}}));
    }
}

void TestCliProcess::strictMeterSeesEveryWrite()
{
    // A meter that keeps its FCB, read, written and read again by three
    // invocations: each starts with FCB set, and without the link reset in
    // front the write would be taken for a repetition of the first read
    // (acknowledged, not applied), the last read for one of the write.
    sim::MeterSimulator meter;
    QVERIFY(meter.listen());
    meter.state().strictFcb = true;
    QProcess first;
    QVERIFY(Run(first, {"read", "--json", "--port", LoopbackPort(meter)}));
    QCOMPARE(first.exitCode(), 0);
    QProcess write;
    QVERIFY(Run(write, {"write", "--port", LoopbackPort(meter), "--primary-address", "1", "--id", "87654321",
                        "--next-due", "01.01.11_00:00"}));
    QCOMPARE(write.exitCode(), 0);
    QCOMPARE(meter.state().id, 0x87654321u);
    QProcess read;
    QVERIFY(Run(read, {"read", "--json", "--port", LoopbackPort(meter)}));
    QCOMPARE(read.exitCode(), 0);
    const QJsonObject j = QJsonDocument::fromJson(read.readAllStandardOutput()).object();
    QCOMPARE(j.value("id").toString(), QStringLiteral("87654321"));
}

// A configuration file named with --ini that cannot be used ends the
// invocation before any port opens, naming the file and the reason.
void TestCliProcess::badIni_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "missing" << "nicht vorhanden";
    QTest::newRow("a directory") << "directory" << "ist ein Verzeichnis";
    QTest::newRow("mode 000") << "unreadable" << "nicht lesbar (";
    QTest::newRow("binary garbage") << "binary" << "keine Textdatei";
    QTest::newRow("text garbage") << "garbage" << "Zeile 2 ist weder [Abschnitt], Schlüssel=Wert noch Kommentar";
}

void TestCliProcess::badIni()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    sim::MeterSimulator meter;
    QVERIFY(meter.listen());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("station.ini"));
    QFile file(ini);
    if (kind == u"directory") {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("station.ini")));
    } else if (kind != u"missing") {
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kind == u"binary" ? QByteArray("[Data]\nPort=COM1\0\x01\x02", 19)
                                     : QByteArray("[Data]\nthis is no ini file\n"));
        file.close();
        if (kind == u"unreadable")
            QVERIFY(file.setPermissions(QFileDevice::Permissions()));
    }
    const Outcome o = RunCli({"read", "--port", LoopbackPort(meter), "--ini", ini});
    QCOMPARE(o.code, 2);
    QVERIFY2(o.err.startsWith("qzrmbus-cli: Konfigurationsdatei " + ini + " nicht verwendbar: " + reason),
             qPrintable(o.err));
    QVERIFY(meter.received().isEmpty());
}

void TestCliProcess::version()
{
    const Outcome o = RunCli({"--version"});
    QCOMPARE(o.code, 0);
    QVERIFY2(QRegularExpression("^qzrmbus-cli [0-9]+\\.[0-9]+ \\(Commit ([0-9a-f]{7,}|unbekannt)\\)\n$")
                 .match(o.out).hasMatch(),
             qPrintable(o.out));
}

// The man page lists, for each command, exactly the options its --help
// shows, and describes each of them in OPTIONEN.
void TestCliProcess::manPageOptions()
{
    QFile file(QStringLiteral(QZR_MAN_PAGE));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString man = QString::fromUtf8(file.readAll()).replace(QStringLiteral("\\-"), QStringLiteral("-"));
    const QString commands = man.section(QStringLiteral(".SH BEFEHLE"), 1).section(QStringLiteral(".SH "), 0, 0);
    const QString described = man.section(QStringLiteral(".SH OPTIONEN"), 1).section(QStringLiteral(".SH "), 0, 0);
    const QRegularExpression longOption(QStringLiteral("--([a-z][a-z-]*)"));
    const auto options = [&](const QString &text) {
        QStringList found;
        for (const QRegularExpressionMatch &m : longOption.globalMatch(text))
            found.append(m.captured(1));
        found.sort();
        found.removeDuplicates();
        return found;
    };

    const Outcome overview = RunCli({"--help"});
    QCOMPARE(overview.code, 0);
    QStringList names;
    for (const QString &line : overview.out.section(QStringLiteral("Befehle:\n"), 1).split(u'\n')) {
        if (line.isEmpty())
            break;
        names.append(line.simplified().section(u' ', 0, 0));
    }
    QCOMPARE(names.size(), 9);
    for (const QString &name : names) {
        const Outcome help = RunCli({name, "--help"});
        QCOMPARE(help.code, 0);
        // The option column: "  -x, --name" or "      --name".
        QStringList inHelp;
        const QRegularExpression column(QStringLiteral("^  (?:-[a-z], |    )--([a-z-]+)"),
                                        QRegularExpression::MultilineOption);
        for (const QRegularExpressionMatch &m : column.globalMatch(help.out))
            inHelp.append(m.captured(1));
        inHelp.sort();
        // The command's entry ends with its "Optionen:" line(s).
        const QRegularExpression entry("\\.TP\\n\\.BR? " + name + "\\b.*?\\nOptionen: (.*?)(?=\\n\\.|$)",
                                       QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch m = entry.match(commands);
        QVERIFY2(m.hasMatch(), qPrintable(name));
        QCOMPARE(options(m.captured(1)), inHelp);
        for (const QString &option : inHelp)
            QVERIFY2(QRegularExpression("^\\.BR? .*--" + option + "(?![a-z-])", QRegularExpression::MultilineOption)
                         .match(described)
                         .hasMatch(),
                     qPrintable(option + " not described"));
    }
}

// Ctrl-C or SIGTERM during a scan ends it at once: a message, exit code 130,
// the port closed, so the next command opens it at once.
void TestCliProcess::interruptedScan_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("name");
    QTest::newRow("SIGINT") << int(SIGINT) << "SIGINT";
    QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM";
}

void TestCliProcess::interruptedScan()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, name);
    sim::MeterSimulator meter;
    QVERIFY(meter.listen());
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
    // About 50 s for the whole range; the third address is enough. Counted
    // without the link resets: once address 2 is asked, the meter at 1 has
    // been printed.
    process.start(QStringLiteral(QZR_CLI_EXE), {"scan", "--port", LoopbackPort(meter), "--timeout", "200"});
    QTRY_VERIFY_WITH_TIMEOUT(Commands(meter).size() >= 3, 10000);
    QCOMPARE(::kill(pid_t(process.processId()), signalNumber), 0);
    QVERIFY(finished.wait(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 130);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(err, "Abgebrochen durch " + name + ": scan beendet, Schnittstelle geschlossen.\n");
    // The meter found before the interrupt was printed.
    QVERIFY(QString::fromUtf8(process.readAllStandardOutput()).contains("      1  12345678"));

    const int before = int(Commands(meter).size());
    const Outcome o = RunCli({"read", "--json", "--port", LoopbackPort(meter)});
    QCOMPARE(o.code, 0);
    QCOMPARE(int(Commands(meter).size()), before + 1);
}

QTEST_GUILESS_MAIN(TestCliProcess)
#include "tst_cli_process.moc"
