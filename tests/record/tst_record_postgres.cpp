// The record on a real PostgreSQL server that the test starts itself
// (tests/postgres_server.h): the location and where its password comes
// from, the schema with its version, a newer schema left alone, and the
// cases of every store (store_cases.h), each in a database of its own.
#include "../loopback_port.h"
#include "../postgres_server.h"
#include "meter_simulator.h"
#include "store.h"
#include "store_cases.h"

#include <QEventLoop>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <latch>
#include <memory>
#include <vector>

#include <QSqlDatabase>
#include <QSqlRecord>
#include <QtTest>

using record::Store;

class TestRecordPostgres : public store_cases::StoreCases {
    Q_OBJECT
protected:
    QString NewLocation(const QString &name) override
    {
        return NewDatabase(name + QString::number(++m_databases));
    }

private slots:
    void initTestCase();
    void password_data();
    void password();
    void schemaCreatedAndVersioned();
    void newerSchemaRefusedUntouched();
    void schemaRace();
    void twoProcessesAtOnce();
    void stalledServerBounded();

private:
    // A fresh database owned by the role qzr; its location.
    QString NewDatabase(const QString &name);

    PostgresServer m_server;
    int m_databases = 0;
};

void TestRecordPostgres::initTestCase()
{
    QZR_START_POSTGRES(m_server);
    QVERIFY2(m_server.createRole(QStringLiteral("qzr")), qPrintable(m_server.whyNot()));
    QVERIFY2(m_server.createRole(QStringLiteral("qzr_pw"), QStringLiteral("geheim 1")), qPrintable(m_server.whyNot()));
    QVERIFY2(m_server.createDatabase(QStringLiteral("qzr_pw"), QStringLiteral("qzr_pw")),
             qPrintable(m_server.whyNot()));
}

QString TestRecordPostgres::NewDatabase(const QString &name)
{
    if (!m_server.createDatabase(name, QStringLiteral("qzr")))
        qWarning("%s", qPrintable(m_server.whyNot()));
    return m_server.url(QStringLiteral("qzr"), name);
}

// The password of a role that needs one comes from PGPASSWORD or the
// .pgpass file, which libpq reads itself; in the location it is refused
// even where it is right.
void TestRecordPostgres::password_data()
{
    QTest::addColumn<QByteArray>("pgpassword");
    QTest::addColumn<QByteArray>("pgpassLine");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("error");  // empty: opens
    const QString denied = QStringLiteral("qzr_pw");
    QTest::newRow("PGPASSWORD") << QByteArray("geheim 1") << QByteArray() << "qzr_pw" << "";
    QTest::newRow(".pgpass for this server")
        << QByteArray() << QByteArray("127.0.0.1:*:qzr_pw:qzr_pw:geheim 1") << "qzr_pw" << "";
    QTest::newRow(".pgpass for any server") << QByteArray() << QByteArray("*:*:*:qzr_pw:geheim 1") << "qzr_pw" << "";
    QTest::newRow("none") << QByteArray() << QByteArray() << "qzr_pw" << "no password supplied";
    QTest::newRow("a wrong one") << QByteArray() << QByteArray("*:*:*:qzr_pw:falsch") << "qzr_pw"
                                 << "password authentication failed";
    QTest::newRow("in the location") << QByteArray() << QByteArray() << "qzr_pw:geheim%201"
                                     << "Das Passwort der Datenbank gehört nicht in ihre Adresse: PGPASSWORD "
                                        "oder ~/.pgpass verwenden";
}

void TestRecordPostgres::password()
{
    QFETCH(QByteArray, pgpassword);
    QFETCH(QByteArray, pgpassLine);
    QFETCH(QString, user);
    QFETCH(QString, error);
    QTemporaryDir home;
    const QString pgpass = home.filePath(QStringLiteral("pgpass"));
    QFile file(pgpass);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(pgpassLine + '\n');
    file.close();
    // libpq ignores a .pgpass that others may read.
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    qputenv("PGPASSFILE", pgpass.toLocal8Bit());
    if (pgpassword.isEmpty())
        qunsetenv("PGPASSWORD");
    else
        qputenv("PGPASSWORD", pgpassword);
    QString said;
    const bool opened = bool(Store::Open(m_server.url(user, QStringLiteral("qzr_pw")), &said));
    qunsetenv("PGPASSFILE");
    qunsetenv("PGPASSWORD");
    QCOMPARE(opened, error.isEmpty());
    QVERIFY2(said.contains(error), qPrintable(said));
    QVERIFY2(!said.contains(QStringLiteral("geheim")), qPrintable(said));
}

// The same tables and columns as in an SQLite file, and the version.
void TestRecordPostgres::schemaCreatedAndVersioned()
{
    const QString location = NewDatabase(QStringLiteral("schema"));
    QString error;
    QVERIFY2(Store::Open(location, &error), qPrintable(error));
    QString version;
    QVERIFY2(m_server.execute(QStringLiteral("SELECT version FROM schema_version"), QStringLiteral("schema"), &version),
             qPrintable(m_server.whyNot()));
    QCOMPARE(version, QString::number(Store::kSchemaVersion));
    // Opened again: found, not created twice.
    QVERIFY2(Store::Open(location, &error), qPrintable(error));
    QVERIFY(m_server.execute(QStringLiteral("SELECT count(*) FROM schema_version"), QStringLiteral("schema"),
                             &version));
    QCOMPARE(version, QStringLiteral("1"));
    // A role that may not read the version is told the server's reason.
    QVERIFY2(m_server.createRole(QStringLiteral("qzr_none")), qPrintable(m_server.whyNot()));
    QVERIFY(!Store::Open(m_server.url(QStringLiteral("qzr_none"), QStringLiteral("schema")), &error));
    QVERIFY2(error.contains(QStringLiteral("permission denied")), qPrintable(error));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.sqlite"));
    QVERIFY2(Store::Open(file, &error), qPrintable(error));
    const auto columns = [](const QString &driver, const auto &point) {
        QMap<QString, QStringList> tables;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(driver, QStringLiteral("peek"));
            point(db);
            if (db.open())
                for (const QString &table : db.tables()) {
                    if (table.startsWith(QLatin1String("sqlite_")))
                        continue;  // SQLite's own, for AUTOINCREMENT
                    const QSqlRecord fields = db.record(table);
                    for (int i = 0; i < fields.count(); ++i)
                        tables[table] << fields.fieldName(i);
                }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("peek"));
        return tables;
    };
    const auto postgres = columns(QStringLiteral("QPSQL"), [this](QSqlDatabase &db) {
        db.setHostName(m_server.host());
        db.setPort(m_server.port());
        db.setUserName(QStringLiteral("qzr"));
        db.setDatabaseName(QStringLiteral("schema"));
    });
    const auto sqlite = columns(QStringLiteral("QSQLITE"), [&file](QSqlDatabase &db) { db.setDatabaseName(file); });
    QVERIFY(postgres.contains(QStringLiteral("records")));
    QCOMPARE(postgres, sqlite);
}

void TestRecordPostgres::newerSchemaRefusedUntouched()
{
    const QString location = NewDatabase(QStringLiteral("newer"));
    QVERIFY(m_server.execute(QStringLiteral("SET ROLE qzr; CREATE TABLE schema_version (version INTEGER NOT NULL); "
                                            "INSERT INTO schema_version VALUES (%1)")
                                 .arg(Store::kSchemaVersion + 1),
                             QStringLiteral("newer")));
    QString error;
    QVERIFY(!Store::Open(location, &error));
    QVERIFY2(error.contains(QStringLiteral("neueren Programmversion (Schema %1").arg(Store::kSchemaVersion + 1)),
             qPrintable(error));
    QString tables;
    QVERIFY(m_server.execute(QStringLiteral("SELECT string_agg(tablename, ',') FROM pg_tables "
                                            "WHERE schemaname = 'public'"),
                             QStringLiteral("newer"), &tables));
    QCOMPARE(tables, QStringLiteral("schema_version"));
}

// Eight programs that open one empty database at the same moment: one
// creates the schema, the others find it; none fails.
void TestRecordPostgres::schemaRace()
{
    constexpr int kOpeners = 8;
    const QString location = NewLocation(QStringLiteral("wettlauf"));
    std::latch ready(kOpeners);
    QStringList errors[kOpeners];
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < kOpeners; ++i)
        threads.emplace_back(QThread::create([&, i] {
            ready.arrive_and_wait();
            QString error;
            if (!Store::Open(location, &error))
                errors[i] << error;
        }));
    for (auto &thread : threads)
        thread->start();
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));
    for (const QStringList &error : errors)
        QVERIFY2(error.isEmpty(), qPrintable(error.join(u'\n')));
}

// Two streams of qzrmbus-cli processes, each reading its own simulated
// meter eight times in a row, both at once into one fresh database (the
// first two race to create its schema): every read is there, once.
void TestRecordPostgres::twoProcessesAtOnce()
{
    constexpr int kStreams = 2;
    constexpr int kReads = 8;
    const QString database = QStringLiteral("zwei_prozesse");
    const QString location = NewDatabase(database);
    sim::MeterSimulator meters[kStreams];
    QProcess processes[kStreams];
    int done[kStreams] = {};
    QStringList failures;
    QEventLoop loop;
    int running = kStreams;
    for (int i = 0; i < kStreams; ++i) {
        QVERIFY(meters[i].listen());
        meters[i].state().id = 0x11111111u * uint32_t(i + 1);
        const QStringList args{QStringLiteral("read"), QStringLiteral("--port"), LoopbackPort(meters[i]),
                               QStringLiteral("--protokoll"), location};
        QProcess &process = processes[i];
        connect(&process, &QProcess::finished, &loop, [&, i, args](int code, QProcess::ExitStatus status) {
            if (status != QProcess::NormalExit || code != 0)
                failures << QStringLiteral("stream %1, read %2: exit %3: %4")
                                .arg(i)
                                .arg(done[i])
                                .arg(code)
                                .arg(QString::fromUtf8(processes[i].readAllStandardError()));
            if (++done[i] < kReads)
                processes[i].start(QStringLiteral(QZR_CLI_EXE), args);
            else if (--running == 0)
                loop.quit();
        });
        process.start(QStringLiteral(QZR_CLI_EXE), args);
    }
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    QCOMPARE(running, 0);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));

    QString rows;
    QVERIFY2(m_server.execute(QStringLiteral("SELECT meter_id, operation, outcome, count(*), count(DISTINCT id) "
                                             "FROM records GROUP BY 1, 2, 3 ORDER BY 1"),
                              database, &rows),
             qPrintable(m_server.whyNot()));
    QCOMPARE(rows, QStringLiteral("11111111|lesen|ok|8|8\n22222222|lesen|ok|8|8"));
}

// A server that stops answering while its machine still acknowledges TCP
// (its process paused) holds a change only until the bound: the call fails
// with the bound as its reason, and the entry begun before stays,
// unfinished, for the next program to find.
void TestRecordPostgres::stalledServerBounded()
{
    const QString database = QStringLiteral("angehalten");
    const QString location = NewDatabase(database);
    QString error;
    const std::unique_ptr<Store> store = Store::Open(location, &error);
    QVERIFY2(store, qPrintable(error));
    store->SetServerBound(std::chrono::milliseconds(300));
    const record::Entry change = store_cases::Sample(QStringLiteral("schreiben"), QStringLiteral("12345678"),
                                             QStringLiteral("2026-12-18T06:30:00.000"));
    const std::optional<qint64> id = store->Begin(change);
    QVERIFY2(id, qPrintable(store->LastError()));

    QString serving;
    QVERIFY2(m_server.execute(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE datname = '%1'").arg(database),
                              QStringLiteral("postgres"), &serving),
             qPrintable(m_server.whyNot()));
    const pid_t backend = pid_t(serving.toInt());
    QVERIFY2(backend > 0, qPrintable(serving));
    QCOMPARE(::kill(backend, SIGSTOP), 0);
    const bool completed = store->Complete(*id, change);
    ::kill(backend, SIGCONT);
    QVERIFY(!completed);
    QVERIFY2(store->LastError().contains(QStringLiteral("0 s lang nicht geantwortet")), qPrintable(store->LastError()));

    const std::unique_ptr<Store> reader = Store::Open(location, &error, Store::Access::ReadOnly);
    QVERIFY2(reader, qPrintable(error));
    const auto found = reader->Find(record::Filter{});
    QVERIFY(found);
    QCOMPARE(found->size(), 1);
    QCOMPARE(found->first().outcome, record::Outcome::Unknown);
}

QTEST_GUILESS_MAIN(TestRecordPostgres)
#include "tst_record_postgres.moc"
