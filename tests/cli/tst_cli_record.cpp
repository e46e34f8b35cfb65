// The record through the command line: qzrmbus-cli protokoll (filters, CSV
// as the bus windows export, JSON schema), a record that cannot be written,
// and a process killed between the start and the end of a write.

#include "cli.h"
#include "csv.h"
#include "meter_simulator.h"
#include "record_table.h"
#include "store.h"
#include "in_process_cli.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestCliRecord : public QObject {
    Q_OBJECT
private slots:
    // One record of a read, a verified write and a refused write, listed
    // by every test of the list.
    void initTestCase()
    {
        QVERIFY(m_listed.isValid());
        init();
        m_env.recordLocation = m_listed.filePath(QStringLiteral("protokoll.sqlite"));
        QCOMPARE(Cli({"read", "--port", "SIM"}).code, cli::kExitOk);
        QCOMPARE(Cli({"write", "--port", "SIM", "-a", "1", "--primary-address", "7"}).code, cli::kExitOk);
        QCOMPARE(Cli({"write", "--port", "SIM", "--primary-address", "251"}).code, cli::kExitRefused);
        cleanup();
    }
    void init()
    {
        m_sim = std::make_unique<sim::MeterSimulator>();
        QVERIFY(m_sim->listen());
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_env = cli::Environment();
        m_env.recordLocation = RecordPath();
        m_env.iniFileName = m_dir->filePath(QStringLiteral("qzrmbus.ini"));
        m_env.responseTimeoutMs = kLoopbackResponseMs;
        m_env.version = QStringLiteral("1.1");
        m_env.commit = QStringLiteral("abc1234");
    }
    void cleanup()
    {
        m_sim.reset();
        m_dir.reset();
    }

    // The list under each filter.
    void filters_data()
    {
        QTest::addColumn<QStringList>("filter");
        QTest::addColumn<QStringList>("operations");
        QTest::newRow("alle") << QStringList{} << QStringList{"lesen", "schreiben", "schreiben"};
        QTest::newRow("Vorgang") << QStringList{"--operation", "schreiben"} << QStringList{"schreiben", "schreiben"};
        QTest::newRow("Ergebnis") << QStringList{"--outcome", "abgelehnt"} << QStringList{"schreiben"};
        QTest::newRow("ID") << QStringList{"--id", "12345678"} << QStringList{"lesen", "schreiben"};
        QTest::newRow("Adresse") << QStringList{"-a", "1"} << QStringList{"schreiben"};
        QTest::newRow("ab morgen") << QStringList{"--from", QDate::currentDate().addDays(1).toString(Qt::ISODate)}
                                   << QStringList{};
        QTest::newRow("bis gestern") << QStringList{"--to", QDate::currentDate().addDays(-1).toString(Qt::ISODate)}
                                     << QStringList{};
        QTest::newRow("heute") << QStringList{"--from", QDate::currentDate().toString(Qt::ISODate), "--to",
                                              QDate::currentDate().toString(Qt::ISODate), "--outcome", "ok"}
                               << QStringList{"lesen", "schreiben"};
    }
    void filters()
    {
        QFETCH(QStringList, filter);
        QFETCH(QStringList, operations);
        const Result listed = Cli(QStringList{"protokoll", "--json", "--protokoll", ListedPath()} + filter);
        QCOMPARE(listed.code, cli::kExitOk);
        QStringList got;
        for (const QJsonValue &e : QJsonDocument::fromJson(listed.out.toUtf8()).array())
            got << e[QStringLiteral("operation")].toString();
        QCOMPARE(got, operations);
    }

    // CSV: the record's table exported as the bus windows export theirs.
    // JSON: every key of the schema, in its type.
    void csvAndJson()
    {
        QString error;
        const auto store = record::Store::Open(ListedPath(), &error);
        QVERIFY2(store, qPrintable(error));
        const QList<record::Entry> entries = *store->Find({});
        QCOMPARE(entries.size(), 3);

        const Result csv = Cli({"protokoll", "--csv", "--protokoll", ListedPath()});
        QCOMPARE(csv.code, cli::kExitOk);
        QCOMPARE(csv.out.toUtf8(), record::TableCsv(entries));
        QVERIFY(csv.out.toUtf8().startsWith("\xEF\xBB\xBFNr.;Beginn (UTC);"));

        const Result json = Cli({"protokoll", "--json", "--protokoll", ListedPath()});
        QCOMPARE(json.code, cli::kExitOk);
        const QJsonArray array = QJsonDocument::fromJson(json.out.toUtf8()).array();
        QCOMPARE(array.size(), 3);
        const QJsonObject write = array.at(1).toObject();
        QStringList keys = write.keys();
        keys.sort();
        QCOMPARE(keys, (QStringList{"address", "baud", "commit", "device", "end", "id", "manufacturer", "medium",
                                    "message", "meterId", "meterVersion", "mode", "operation", "outcome", "parameters",
                                    "port", "start", "station", "telegrams", "user", "values", "version"}));
        QCOMPARE(write[QStringLiteral("outcome")].toString(), QStringLiteral("ok"));
        QCOMPARE(write[QStringLiteral("baud")].toInt(), 2400);
        QCOMPARE(write[QStringLiteral("commit")].toString(), QStringLiteral("abc1234"));
        QCOMPARE(write[QStringLiteral("values")][0].toObject(),
                 (QJsonObject{{"name", "Primäradresse"}, {"read", "1"}, {"written", "7"}, {"readBack", "7"}}));
        const QJsonObject firstTelegram = write[QStringLiteral("telegrams")][0].toObject();
        QVERIFY(firstTelegram[QStringLiteral("tx")].toString().startsWith(QStringLiteral("10 ")));
        QCOMPARE(array.at(2)[QStringLiteral("outcome")].toString(), QStringLiteral("abgelehnt"));

        QCOMPARE(Cli({"protokoll", "--outcome", "vielleicht"}).code, cli::kExitUsage);
        QCOMPARE(Cli({"protokoll", "--csv", "--json"}).code, cli::kExitUsage);
    }

    // A record that cannot be opened (a file stands where its folder
    // should be): a change is refused with exit code 12 and nothing is
    // sent, unless [Protokoll] Pflicht=0; a read goes on. Either way the
    // reason is on standard error.
    void recordUnavailable_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("ini");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("sent");
        QTest::newRow("Reset, Pflicht") << "reset" << QString() << int(cli::kExitRecord) << false;
        QTest::newRow("Schreiben, Pflicht") << "write" << QString() << int(cli::kExitRecord) << false;
        QTest::newRow("Reset, Pflicht=0") << "reset" << "[Protokoll]\nPflicht=0\n" << int(cli::kExitOk) << true;
        QTest::newRow("Lesen, Pflicht") << "read" << QString() << int(cli::kExitOk) << true;
    }
    void recordUnavailable()
    {
        QFETCH(QString, command);
        QFETCH(QString, ini);
        QFETCH(int, code);
        QFETCH(bool, sent);
        QFile blocker(m_dir->filePath(QStringLiteral("datei")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QFile iniFile(m_env.iniFileName);
        QVERIFY(iniFile.open(QIODevice::WriteOnly));
        iniFile.write(ini.toUtf8());
        iniFile.close();
        QStringList args{command, "--port", "SIM", "--address", "1", "--protokoll",
                         m_dir->filePath(QStringLiteral("datei/protokoll.sqlite"))};
        if (command == u"write")
            args << "--primary-address" << "7";
        const Result r = Cli(args);
        QCOMPARE(r.code, code);
        QCOMPARE(!m_sim->received().isEmpty(), sent);
        QVERIFY2(r.err.contains(QStringLiteral("lässt sich nicht anlegen")), qPrintable(r.err));
        if (code == cli::kExitRecord)
            QVERIFY2(r.err.contains(QStringLiteral("Pflicht=0")), qPrintable(r.err));
    }

    // Killed (SIGKILL) after the write was recorded as started and its
    // first telegram went out: the entry stays, its outcome unknown.
    void killedWrite()
    {
        m_sim->faults().silent = true;
        QSignalSpy telegram(m_sim.get(), &sim::MeterSimulator::telegramReceived);
        QProcess child;
        child.setWorkingDirectory(m_dir->path());
        child.start(QStringLiteral(QZR_CLI_EXE),
                    {"write", "--port", LoopbackPort(*m_sim), "--address", "1", "--primary-address", "7",
                     "--timeout", "5000", "--protokoll", RecordPath()});
        QVERIFY(telegram.wait(20000));
        child.kill();
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        QString error;
        const auto store = record::Store::Open(RecordPath(), &error);
        QVERIFY2(store, qPrintable(error));
        const QList<record::Entry> entries = *store->Find({});
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().operation, QStringLiteral("schreiben"));
        QCOMPARE(entries.first().outcome, record::Outcome::Unknown);
        QVERIFY(!entries.first().end.isValid());
        QCOMPARE(entries.first().address, QStringLiteral("1"));
    }

private:
    QString RecordPath() const { return m_dir->filePath(QStringLiteral("protokoll.sqlite")); }
    Result Cli(const QStringList &args) { return RunInProcess(args, *m_sim, m_env); }
    QString ListedPath() const { return m_listed.filePath(QStringLiteral("protokoll.sqlite")); }

    std::unique_ptr<sim::MeterSimulator> m_sim;
    std::unique_ptr<QTemporaryDir> m_dir;
    QTemporaryDir m_listed;  // lesen ok, schreiben ok (to 1), schreiben abgelehnt (to 254)
    cli::Environment m_env;
};

QTEST_GUILESS_MAIN(TestCliRecord)
#include "tst_cli_record.moc"
