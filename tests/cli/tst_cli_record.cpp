// The record through the command line: qzrmbus-cli protokoll (filters, CSV
// as the bus windows export, JSON schema), a record that cannot be written,
// and a process killed between the start and the end of a write.

#include "cli.h"
#include "output_csv.h"
#include "meter_simulator.h"
#include "record_table.h"
#include "store.h"
#include "in_process_cli.h"
#include "interrupts.h"
#include "../postgres_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <unistd.h>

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

    // --from and --to to the second, in UTC ("Z"), with an offset or in
    // local time; a bound without seconds counts its whole minute. Invalid
    // dates and times are refused with exit 2, naming the value.
    void timeFilter_data()
    {
        QTest::addColumn<QStringList>("filter");
        QTest::addColumn<QStringList>("operations");  // empty with exit 2
        QTest::newRow("ab Minute, UTC") << QStringList{"--from", "2026-12-17T13:19Z"} << QStringList{"b", "c", "d", "e"};
        QTest::newRow("bis Minute, UTC") << QStringList{"--to", "2026-12-17T13:19Z"} << QStringList{"a", "b", "c"};
        QTest::newRow("bis Sekunde") << QStringList{"--to", "2026-12-17T13:19:58Z"} << QStringList{"a", "b"};
        QTest::newRow("genau eine Sekunde") << QStringList{"--from", "2026-12-17T13:19:00Z", "--to", "2026-12-17T13:19:00Z"}
                                            << QStringList{"b"};
        QTest::newRow("Versatz") << QStringList{"--from", "2026-12-17T14:19+01:00"} << QStringList{"b", "c", "d", "e"};
        QTest::newRow("Versatz ohne Doppelpunkt") << QStringList{"--to", "2026-12-17T08:19:59-0500"}
                                                  << QStringList{"a", "b", "c"};
        QTest::newRow("Ortszeit") << QStringList{"--from", "2026-12-18 09:00"} << QStringList{"e"};
        QTest::newRow("Tag") << QStringList{"--from", "2026-12-17", "--to", "2026-12-17"}
                             << QStringList{"a", "b", "c", "d"};
        for (const char *bad : {"2026-12-17T25:00", "2026-12-17T13:99", "2026-12-17T13:19:60", "2026-02-30",
                                "2026-12-17T13", "2026-12-17T13:19+25:00", "gestern", "2026-12-17T13:19Zx"})
            QTest::newRow(bad) << QStringList{"--from", bad} << QStringList{};
    }
    void timeFilter()
    {
        QFETCH(QStringList, filter);
        QFETCH(QStringList, operations);
        const QDate day(2026, 12, 17);
        const QList<std::pair<QString, QDateTime>> starts{
            {"a", QDateTime(day, QTime(13, 18, 59), Qt::UTC)},
            {"b", QDateTime(day, QTime(13, 19, 0), Qt::UTC)},
            {"c", QDateTime(day, QTime(13, 19, 59, 999), Qt::UTC)},
            {"d", QDateTime(day, QTime(13, 20, 0), Qt::UTC)},
            {"e", QDateTime(day.addDays(1), QTime(9, 0))},  // local
        };
        QList<record::Entry> entries;
        for (const auto &[operation, start] : starts) {
            record::Entry e;
            e.operation = operation;
            e.start = start;
            e.end = start;
            entries << e;
        }
        QVERIFY(AddTo(RecordPath(), entries));
        const Result listed = Cli(QStringList{"protokoll", "--json", "--protokoll", RecordPath()} + filter);
        if (operations.isEmpty()) {
            QCOMPARE(listed.code, cli::kExitUsage);
            QVERIFY2(listed.err.contains(QStringLiteral("%1").arg(filter.last())), qPrintable(listed.err));
            return;
        }
        QCOMPARE(listed.code, cli::kExitOk);
        QStringList got;
        for (const QJsonValue &e : QJsonDocument::fromJson(listed.out.toUtf8()).array())
            got << e[QStringLiteral("operation")].toString();
        QCOMPARE(got, operations);
    }

    // A meter's text with CR LF, an escape sequence, a backslash and NUL:
    // the text listing shows the control characters escaped, so the text
    // can neither fake a line nor drive the terminal; JSON and CSV give it
    // back as it was kept.
    void controlCharacters()
    {
        const QString raw = QStringLiteral("A\r\nFAKE \x1B[2J\\") + QChar(0) + QStringLiteral("\x85Z");
        record::Entry e = Read();
        e.manufacturer = QStringLiteral("Q\x1BR");
        e.values = {{QStringLiteral("Text"), raw, {}, {}}};
        QVERIFY(AddTo(RecordPath(), {e}));
        const Result text = Cli({"protokoll", "--protokoll", RecordPath()});
        QCOMPARE(text.code, cli::kExitOk);
        QVERIFY2(text.out.contains(QStringLiteral("    Text: A\\x0D\\x0AFAKE \\x1B[2J\\\\\\x00\\x85Z\n")), qPrintable(text.out));
        for (const QChar c : text.out)
            QVERIFY2(c == u'\n' || (c.unicode() >= 0x20 && c.unicode() != 0x7F && (c.unicode() < 0x80 || c.unicode() >= 0xA0)),
                     qPrintable(QString::number(c.unicode(), 16)));

        const Result json = Cli({"protokoll", "--json", "--protokoll", RecordPath()});
        QCOMPARE(json.code, cli::kExitOk);
        const QJsonArray array = QJsonDocument::fromJson(json.out.toUtf8()).array();
        QCOMPARE(array.at(0)[QStringLiteral("values")][0][QStringLiteral("read")].toString(), raw);
        // Written as Qt's own JSON writer writes it, escapes included.
        QCOMPARE(json.out.trimmed().toUtf8(), QJsonDocument(array).toJson(QJsonDocument::Compact));

        const Result csv = Cli({"protokoll", "--csv", "--protokoll", RecordPath()});
        QCOMPARE(csv.code, cli::kExitOk);
        QVERIFY(csv.out.contains(QStringLiteral("Text: ") + QString(raw).replace(u'"', QStringLiteral("\"\""))));
    }

    // A record with a damaged page is never listed in part: exit 12 with
    // the store's reason, in every format.
    void damagedRecord_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("Text") << QString();
        QTest::newRow("JSON") << "--json";
        QTest::newRow("CSV") << "--csv";
    }
    void damagedRecord()
    {
        QFETCH(QString, format);
        DamageRecord();
        if (QTest::currentTestFailed())
            return;
        QStringList args{"protokoll", "--protokoll", RecordPath()};
        if (!format.isEmpty())
            args << format;
        const Result listed = Cli(args);
        QCOMPARE(listed.code, cli::kExitRecord);
        QVERIFY2(listed.err.contains(QStringLiteral("lässt sich nicht lesen")), qPrintable(listed.err));
        QVERIFY2(listed.out.isEmpty(), qPrintable(listed.out.left(200)));
    }

    // A damaged record is found when a change opens it: the change is
    // refused as for a record that cannot be opened (exit 12, nothing
    // sent) unless [Protokoll] Pflicht=0, where it goes on unrecorded with
    // the warning; a read goes on.
    void damagedRecordRefusesChanges_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("ini");
        QTest::addColumn<int>("code");
        const QStringList write{"write", "-a", "1", "--primary-address", "7"};
        QTest::newRow("Schreiben, Pflicht") << write << QString() << int(cli::kExitRecord);
        QTest::newRow("Einfrieren, Pflicht") << QStringList{"freeze"} << QString() << int(cli::kExitRecord);
        QTest::newRow("Schreiben, Pflicht=0") << write << "[Protokoll]\nPflicht=0\n" << int(cli::kExitOk);
        QTest::newRow("Lesen") << QStringList{"read", "-a", "1"} << QString() << int(cli::kExitOk);
    }
    void damagedRecordRefusesChanges()
    {
        QFETCH(QStringList, command);
        QFETCH(QString, ini);
        QFETCH(int, code);
        DamageRecord();
        if (QTest::currentTestFailed())
            return;
        QFile iniFile(m_env.iniFileName);
        QVERIFY(iniFile.open(QIODevice::WriteOnly));
        iniFile.write(ini.toUtf8());
        iniFile.close();
        const Result r = Cli(command + QStringList{"--port", "SIM"});
        QCOMPARE(r.code, code);
        QCOMPARE(m_sim->received().isEmpty(), code == cli::kExitRecord);
        if (command.first() == u"read")
            return;
        QVERIFY2(r.err.contains(QStringLiteral("ist beschädigt")), qPrintable(r.err));
        QVERIFY2(r.err.contains(code == cli::kExitRecord ? QStringLiteral("Pflicht=0")
                                                         : QStringLiteral("Nicht protokolliert")),
                 qPrintable(r.err));
    }

    // protokoll only reads: a copy of the record in a read-only folder is
    // listed as it is, and nothing is written into it.
    void readOnlyCopy()
    {
        const QString folder = m_dir->filePath(QStringLiteral("kopie"));
        QVERIFY(QDir().mkpath(folder));
        const QString copy = folder + QStringLiteral("/protokoll.sqlite");
        QVERIFY(Sql(ListedPath(), QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
        QVERIFY(QFile::copy(ListedPath(), copy));
        QVERIFY(QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const QByteArray before = FileBytes(copy);
        const Result listed = Cli({"protokoll", "--json", "--protokoll", copy});
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QCOMPARE(listed.code, cli::kExitOk);
        QCOMPARE(QJsonDocument::fromJson(listed.out.toUtf8()).array().size(), 3);
        QCOMPARE(FileBytes(copy), before);
        // Root may write into any folder, and SQLite then puts its index of
        // the write-ahead log beside the file.
        if (geteuid() != 0)
            QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"protokoll.sqlite"});
        // Nothing there is not made a record either.
        const Result missing = Cli({"protokoll", "--protokoll", folder + QStringLiteral("/fehlt.sqlite")});
        QCOMPARE(missing.code, cli::kExitRecord);
        QVERIFY(!QFile::exists(folder + QStringLiteral("/fehlt.sqlite")));
    }

    // Another program holds the record's write lock (an entry being
    // written): protokoll lists what was committed without waiting for it.
    void listsBesideAWriter()
    {
        QCOMPARE(Cli({"read", "--port", "SIM"}).code, cli::kExitOk);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
            db.setDatabaseName(RecordPath());
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("BEGIN IMMEDIATE")));
            QVERIFY(q.exec(QStringLiteral("UPDATE records SET message = 'halb'")));
            const Result listed = Cli({"protokoll", "--json", "--protokoll", RecordPath()});
            QVERIFY(q.exec(QStringLiteral("ROLLBACK")));
            QCOMPARE(listed.code, cli::kExitOk);
            const QJsonArray entries = QJsonDocument::fromJson(listed.out.toUtf8()).array();
            QCOMPARE(entries.size(), 1);
            QCOMPARE(entries.at(0)[QStringLiteral("message")].toString(), QString());
        }
        QSqlDatabase::removeDatabase(QStringLiteral("writer"));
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
        QCOMPARE(csv.out.toUtf8(), output::RecordCsv(entries));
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
        // Refused before the selection and the rate search, too.
        QTest::newRow("Schreiben, Sekundäradresse") << "write --secondary" << QString() << int(cli::kExitRecord) << false;
        QTest::newRow("Reset, Baudrate suchen") << "reset --baud" << QString() << int(cli::kExitRecord) << false;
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
        QStringList args{command.section(u' ', 0, 0), "--port", "SIM", "--protokoll",
                         m_dir->filePath(QStringLiteral("datei/protokoll.sqlite"))};
        if (command.endsWith(u"--secondary"))
            args << "--secondary" << "12345678";
        else
            args << "--address" << "1";
        if (command.endsWith(u"--baud"))
            args << "--baud" << "auto";
        if (command.startsWith(u"write"))
            args << "--primary-address" << "7";
        const Result r = Cli(args);
        QCOMPARE(r.code, code);
        QCOMPARE(!m_sim->received().isEmpty(), sent);
        QVERIFY2(r.err.contains(QStringLiteral("lässt sich nicht anlegen")), qPrintable(r.err));
        if (code == cli::kExitRecord)
            QVERIFY2(r.err.contains(QStringLiteral("Pflicht=0")), qPrintable(r.err));
    }

    // A write whose entry cannot be completed is not done, whatever the
    // meter did: exit 13, and a message that says what the meter got and
    // that the record is incomplete (as a JSON line too). The store fails
    // after the write was recorded as started: SQLite made read-only by a
    // trigger for the completion or for every change of the entry, a
    // PostgreSQL role without UPDATE, the server stopped before the
    // read-back. Where the store fails before the SND_UD, the SND_UD is
    // not sent.
    void unfinishedCompletion_data()
    {
        QTest::addColumn<QString>("store");
        QTest::addColumn<bool>("written");
        QTest::newRow("SQLite, Abschluss gesperrt") << "sqlite completion" << true;
        QTest::newRow("SQLite, jede Änderung gesperrt") << "sqlite update" << false;
        QTest::newRow("PostgreSQL, Rolle ohne UPDATE") << "postgres no update" << false;
        QTest::newRow("PostgreSQL, Server gestoppt") << "postgres stopped" << true;
    }
    void unfinishedCompletion()
    {
        QFETCH(QString, store);
        QFETCH(bool, written);
        QString location = RecordPath();
        QString error;
        if (store.startsWith(u"sqlite")) {
            const auto created = record::Store::Open(location, &error);
            QVERIFY2(created, qPrintable(error));
            QVERIFY(Sql(location, QStringLiteral("CREATE TRIGGER read_only BEFORE UPDATE ON records %1 BEGIN "
                                                 "SELECT RAISE(ABORT, 'schreibgeschützt'); END")
                                      .arg(store.endsWith(u"completion") ? QStringLiteral("WHEN NEW.ended IS NOT NULL")
                                                                         : QString())));
        } else {
            if (!m_postgres) {
                m_postgres = std::make_unique<PostgresServer>();
                QZR_START_POSTGRES(*m_postgres);
                QVERIFY2(m_postgres->createRole(QStringLiteral("qzr")), qPrintable(m_postgres->whyNot()));
            }
            const QString db = QStringLiteral("unfertig%1").arg(++m_databases);
            QVERIFY2(m_postgres->createDatabase(db, QStringLiteral("qzr")), qPrintable(m_postgres->whyNot()));
            location = m_postgres->url(QStringLiteral("qzr"), db);
            QVERIFY2(record::Store::Open(location, &error), qPrintable(error));
            if (store.endsWith(u"no update"))
                QVERIFY2(m_postgres->execute(QStringLiteral("REVOKE UPDATE ON records FROM qzr"), db),
                         qPrintable(m_postgres->whyNot()));
        }
        // Stopped in the pause ahead of the read-back, after the SND_UD.
        int pauses = 0;
        m_env.pausing = [&](int) {
            if (++pauses == 2 && store.endsWith(u"stopped"))
                m_postgres->stop();
        };
        const Result r = Cli({"write", "--port", "SIM", "-a", "1", "--primary-address", "7", "--json", "--protokoll",
                              location});
        if (store.endsWith(u"stopped"))
            m_postgres.reset();
        QCOMPARE(r.code, cli::kExitRecordIncomplete);
        QVERIFY2(r.err.contains(QStringLiteral("Das Protokoll dieser Änderung ist unvollständig")), qPrintable(r.err));
        QVERIFY2(r.err.contains(written ? QStringLiteral("Am Zähler: die Änderung ist ausgeführt und quittiert.")
                                        : QStringLiteral("Am Zähler: nichts gesendet, was ihn ändert")),
                 qPrintable(r.err));
        const QJsonObject last =
            QJsonDocument::fromJson(r.out.trimmed().section(u'\n', -1).toUtf8()).object()[QStringLiteral("record")].toObject();
        QCOMPARE(last[QStringLiteral("complete")], QJsonValue(false));
        QVERIFY(last[QStringLiteral("message")].toString().contains(QStringLiteral("unvollständig")));
        const bool sndUd = std::any_of(m_sim->received().begin(), m_sim->received().end(), IsWrite);
        QCOMPARE(sndUd, written);
    }

    // SIGTERM in the pause ahead of a telegram: recorded as the user's
    // interruption, "abgebrochen" while nothing that changes the meter went
    // out, "unbekannt" once it did; exit 130 with one line saying so.
    void interrupted_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<int>("pause");
        QTest::addColumn<QString>("outcome");
        const QStringList write{"write", "-a", "1", "--primary-address", "7"};
        QTest::newRow("Einfrieren, vor dem Telegramm") << QStringList{"freeze"} << 1 << "abgebrochen";
        QTest::newRow("Schreiben, vor dem SND_UD") << write << 1 << "abgebrochen";
        QTest::newRow("Schreiben, vor dem Rücklesen") << write << 2 << "unbekannt";
    }
    void interrupted()
    {
        QFETCH(QStringList, command);
        QFETCH(int, pause);
        QFETCH(QString, outcome);
        cli::InterruptWatch watch;
        m_env.interrupts = &watch;
        int pauses = 0;
        m_env.pausing = [&](int) {
            if (++pauses == pause)
                ::raise(SIGTERM);
        };
        const Result r = Cli(command + QStringList{"--port", "SIM"});
        QCOMPARE(r.code, cli::kExitInterrupted);
        QCOMPARE(r.err.trimmed(), QStringLiteral("Abgebrochen durch SIGTERM: %1 beendet, Schnittstelle geschlossen.")
                                      .arg(command.first()));
        const QList<record::Entry> entries = Entries();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(record::OutcomeKey(entries.first().outcome), outcome);
        QCOMPARE(entries.first().message, QStringLiteral("vom Benutzer abgebrochen"));
        QVERIFY(entries.first().end.isValid());
    }

    // [Protokoll] Lesen=0: a read, a scan and a search open no store (its
    // folder is never made) and say nothing about it.
    void readsNotRecorded_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::newRow("Lesen") << QStringList{"read", "-a", "1"};
        QTest::newRow("Scan") << QStringList{"scan", "--range", "0-2"};
    }
    void readsNotRecorded()
    {
        QFETCH(QStringList, command);
        QFile iniFile(m_env.iniFileName);
        QVERIFY(iniFile.open(QIODevice::WriteOnly));
        iniFile.write("[Protokoll]\nLesen=0\n");
        iniFile.close();
        const QString folder = m_dir->filePath(QStringLiteral("nie"));
        const Result r = Cli(command + QStringList{"--port", "SIM", "--protokoll", folder + QStringLiteral("/p.sqlite")});
        QCOMPARE(r.code, cli::kExitOk);
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        QVERIFY(!QFile::exists(folder));
    }

    // Killed (SIGKILL) as a telegram of the write reaches the meter, before
    // it is answered: before the write (its first telegram), at its SND_UD,
    // and after it (the read-back). The entry stays, its outcome unknown,
    // and says what was meant and what went out: the telegram on the line
    // is in it, waiting for its answer; from the SND_UD on, the read ahead
    // of it with its answer, the meter as read and each value with its
    // value as read; after it, the SND_UD with its acknowledgement.
    void killedWrite_data()
    {
        QTest::addColumn<QString>("at");
        QTest::addColumn<bool>("identified");
        QTest::newRow("erstes Telegramm") << "first" << false;
        QTest::newRow("SND_UD") << "write" << true;
        QTest::newRow("Rücklesen") << "readBack" << true;
    }
    void killedWrite()
    {
        QFETCH(QString, at);
        QFETCH(bool, identified);
        QProcess child;
        QByteArray killedAt;
        bool written = false;
        connect(m_sim.get(), &sim::MeterSimulator::telegramReceived, this, [&](const QByteArray &telegram) {
            const bool isWrite = IsWrite(telegram);
            const bool isRead = telegram.size() == 5 && (uint8_t(telegram[1]) & 0x4F) == 0x4B;
            if (killedAt.isEmpty()
                && (at == u"first" || (at == u"write" && isWrite) || (at == u"readBack" && written && isRead))) {
                killedAt = telegram;
                child.kill();
            }
            written = written || isWrite;
        }, Qt::DirectConnection);
        child.setWorkingDirectory(m_dir->path());
        child.start(QStringLiteral(QZR_CLI_EXE),
                    {"write", "--port", LoopbackPort(*m_sim), "--address", "1", "--primary-address", "7",
                     "--timeout", "5000", "--protokoll", RecordPath()});
        // The meter is served in this process: wait in the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(child.state() == QProcess::NotRunning, 20000);
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY(!killedAt.isEmpty());

        const QList<record::Entry> entries = Entries();
        QCOMPARE(entries.size(), 1);
        const record::Entry &e = entries.first();
        QCOMPARE(e.operation, QStringLiteral("schreiben"));
        QCOMPARE(e.outcome, record::Outcome::Unknown);
        QVERIFY(!e.end.isValid());
        QCOMPARE(e.address, QStringLiteral("1"));
        QVERIFY(!e.telegrams.isEmpty());
        QCOMPARE(e.telegrams.last().tx, killedAt);
        QVERIFY(e.telegrams.last().rx.isEmpty());
        QCOMPARE(e.telegrams.last().note, QStringLiteral("gesendet, Antwort ausstehend"));
        if (!identified) {
            QCOMPARE(e.telegrams.size(), 1);
            return;
        }
        QCOMPARE(e.meterId, QStringLiteral("12345678"));
        QCOMPARE(e.manufacturer, QStringLiteral("QZR"));
        QVERIFY(!e.medium.isEmpty());
        QCOMPARE(e.values.value(0), (record::Value{"Primäradresse", "1", "7", ""}));
        // The SND_UD and, once acknowledged, its 0xE5.
        const auto write = std::find_if(e.telegrams.begin(), e.telegrams.end(),
                                        [](const record::Telegram &t) { return IsWrite(t.tx); });
        QVERIFY(write != e.telegrams.end());
        // The read ahead of it with the meter's answer.
        QVERIFY(std::any_of(e.telegrams.begin(), write,
                            [](const record::Telegram &t) { return t.tx.size() == 5 && t.rx.size() > 20; }));
        QCOMPARE(write->rx, at == u"write" ? QByteArray() : QByteArray(1, char(0xE5)));
    }

private:
    // 68 L L 68 C A CI: the SND_UD of a write, CI 0x51.
    static bool IsWrite(const QByteArray &telegram)
    {
        return telegram.size() > 6 && uint8_t(telegram[0]) == 0x68 && uint8_t(telegram[6]) == 0x51;
    }
    // Runs `sql` on the SQLite file at `path` through a connection of its own.
    static bool Sql(const QString &path, const QString &sql)
    {
        bool ok = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test"));
            db.setDatabaseName(path);
            ok = db.open() && QSqlQuery(db).exec(sql);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("test"));
        return ok;
    }
    // A read's entry, started and ended now.
    static record::Entry Read()
    {
        record::Entry e;
        e.operation = QStringLiteral("lesen");
        e.start = e.end = QDateTime::currentDateTimeUtc();
        return e;
    }
    // `entries` added to the record at `location`, in their order.
    static bool AddTo(const QString &location, const QList<record::Entry> &entries)
    {
        QString error;
        const auto store = record::Store::Open(location, &error);
        return store && std::all_of(entries.begin(), entries.end(), [&](const record::Entry &e) {
                   return store->Add(e).has_value();
               });
    }
    // Every entry of the test's record, oldest first.
    QList<record::Entry> Entries() const
    {
        QString error;
        const auto store = record::Store::Open(RecordPath(), &error);
        return store ? store->Find({}).value_or(QList<record::Entry>()) : QList<record::Entry>();
    }
    static QByteArray FileBytes(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The test's record with 400 entries, one page of them overwritten.
    void DamageRecord()
    {
        record::Entry e = Read();
        e.message = QString(200, u'x');
        QVERIFY(AddTo(RecordPath(), QList<record::Entry>(400, e)));
        // Written back into the file, then a page of the entries overwritten.
        QVERIFY(Sql(RecordPath(), QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
        QFile file(RecordPath());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.size() > 40 * 4096);
        // The records' pages lie in the first half; the indexes follow.
        file.seek(file.size() / 4 / 4096 * 4096);
        file.write(QByteArray(4096, char(0x5A)));
    }
    QString RecordPath() const { return m_dir->filePath(QStringLiteral("protokoll.sqlite")); }
    Result Cli(const QStringList &args) { return RunInProcess(args, *m_sim, m_env); }
    QString ListedPath() const { return m_listed.filePath(QStringLiteral("protokoll.sqlite")); }

    std::unique_ptr<sim::MeterSimulator> m_sim;
    std::unique_ptr<QTemporaryDir> m_dir;
    QTemporaryDir m_listed;  // lesen ok, schreiben ok (to 1), schreiben abgelehnt (to 254)
    cli::Environment m_env;
    std::unique_ptr<PostgresServer> m_postgres;  // started by the first test that needs it
    int m_databases = 0;
};

QTEST_GUILESS_MAIN(TestCliRecord)
#include "tst_cli_record.moc"
