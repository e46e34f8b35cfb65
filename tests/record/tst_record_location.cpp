// The postgresql:// location of a record, parsed without a server.
#include "postgres_location.h"
#include "store.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <QtTest>

using record::ParsePostgresLocation;
using record::PostgresLocation;

class TestRecordLocation : public QObject {
    Q_OBJECT
private slots:
    void parsed_data();
    void parsed();
    void refused_data();
    void refused();
    void kind_data();
    void kind();
    void secretsNeverShown_data();
    void secretsNeverShown();
    void driverMissing();
};

void TestRecordLocation::parsed_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("database");
    QTest::newRow("all parts") << "postgresql://qzr@db.werk.local:5433/protokoll" << "qzr" << "db.werk.local" << 5433
                               << "protokoll";
    QTest::newRow("no port: 5432") << "postgresql://qzr@192.0.2.7/protokoll" << "qzr" << "192.0.2.7" << 5432
                                   << "protokoll";
    QTest::newRow("no host: local socket") << "postgresql://qzr@/protokoll" << "qzr" << "" << 5432 << "protokoll";
    QTest::newRow("no host, a port") << "postgresql://qzr@:5499/protokoll" << "qzr" << "" << 5499 << "protokoll";
    QTest::newRow("socket folder") << "postgresql://qzr@%2Fvar%2Frun%2Fpostgresql/protokoll" << "qzr"
                                   << "/var/run/postgresql" << 5432 << "protokoll";
    QTest::newRow("socket folder and port") << "postgresql://qzr@%2ftmp%2fpg:6000/p" << "qzr" << "/tmp/pg" << 6000
                                            << "p";
    QTest::newRow("IPv6") << "postgresql://qzr@[::1]:5433/protokoll" << "qzr" << "::1" << 5433 << "protokoll";
    QTest::newRow("IPv6, no port") << "postgresql://qzr@[fe80::1]/p" << "qzr" << "fe80::1" << 5432 << "p";
    QTest::newRow("percent-encoded names") << "postgresql://m%C3%BCller@host/z%C3%A4hler%20werk" << "müller"
                                           << "host" << 5432 << "zähler werk";
    QTest::newRow("scheme in capitals") << "PostgreSQL://qzr@host/p" << "qzr" << "host" << 5432 << "p";
    QTest::newRow("postgres://, as libpq") << "postgres://qzr@host/p" << "qzr" << "host" << 5432 << "p";
    QTest::newRow("'/', '@' and ':' in the user, escaped") << "postgresql://a%2Fb%40c%3Ad@host/p" << "a/b@c:d"
                                                          << "host" << 5432 << "p";
}

void TestRecordLocation::parsed()
{
    QFETCH(QString, location);
    QFETCH(QString, user);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, database);
    QString error;
    const auto parts = ParsePostgresLocation(location, &error);
    QVERIFY2(parts, qPrintable(error));
    QCOMPARE(*parts, (PostgresLocation{user, host, port, database}));
}

void TestRecordLocation::refused_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("error");
    const QString form = QStringLiteral(" ist keine gültige Adresse (postgresql://benutzer@rechner:port/datenbank): ");
    const auto bad = [&form](const QString &location, const QString &why) {
        return QStringLiteral("Datenbank ") + location + form + why;
    };
    const QString password =
        QStringLiteral("Das Passwort der Datenbank gehört nicht in ihre Adresse: PGPASSWORD oder ~/.pgpass verwenden");
    // Said without the location, so the password never reaches a log.
    QTest::newRow("password") << "postgresql://qzr:geheim@host/protokoll" << password;
    QTest::newRow("empty password") << "postgresql://qzr:@host/protokoll" << password;
    // Shown without anything between the scheme and the '@'.
    const QStringList plain{
        "postgresql://host/protokoll",           "postgresql://host/protokoll",  "der Benutzer fehlt",
        "postgresql://@host/protokoll",          "postgresql://…@host/protokoll", "der Benutzer fehlt",
        "postgresql://qzr@host",                 "postgresql://…@host",          "der Name der Datenbank fehlt",
        "postgresql://qzr@host/",                "postgresql://…@host/",         "der Name der Datenbank fehlt",
        "postgresql://qzr@host/a/b",             "postgresql://…@host/a/b",      "Name der Datenbank a/b ungültig",
        "postgresql://qzr@host:abc/p",           "postgresql://…@host:abc/p",    "Port abc ungültig (1 bis 65535)",
        "postgresql://qzr@host:/p",              "postgresql://…@host:/p",       "Port  ungültig (1 bis 65535)",
        "postgresql://qzr@host:0/p",             "postgresql://…@host:0/p",      "Port 0 ungültig (1 bis 65535)",
        "postgresql://qzr@host:65536/p",         "postgresql://…@host:65536/p",  "Port 65536 ungültig (1 bis 65535)",
        "postgresql://qzr@host:+54/p",           "postgresql://…@host:+54/p",    "Port +54 ungültig (1 bis 65535)",
        "postgresql://qzr@host/p?sslmode=require", "postgresql://…@host/p?sslmode=require",
        "Parameter nach ? oder # werden nicht unterstützt",
        "postgresql://qzr@[::1/p",               "postgresql://…@[::1/p",        "Rechner [::1 ungültig",
        "postgresql://qzr@[::1]x/p",             "postgresql://…@[::1]x/p",      "Rechner [::1]x ungültig",
        "postgresql://qzr@tmp%2Fpg/p",           "postgresql://…@tmp%2Fpg/p",    "Rechner tmp/pg ungültig",
        "mysql://qzr@host/p",                    "mysql://…@host/p",             "sie beginnt nicht mit postgresql://",
    };
    for (qsizetype i = 0; i < plain.size(); i += 3)
        QTest::newRow(qPrintable(plain[i])) << plain[i] << bad(plain[i + 1], plain[i + 2]);
}

void TestRecordLocation::refused()
{
    QFETCH(QString, location);
    QFETCH(QString, error);
    QString said;
    QVERIFY(!ParsePostgresLocation(location, &said));
    QCOMPARE(said, error);
}

void TestRecordLocation::kind_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("postgres");
    QTest::newRow("URL") << "postgresql://qzr@host/p" << true;
    QTest::newRow("URL in capitals") << "POSTGRESQL://qzr@host/p" << true;
    QTest::newRow("libpq's short scheme") << "postgres://qzr@host/p" << true;
    QTest::newRow("file") << "/home/t/protokoll.sqlite" << false;
    QTest::newRow("relative file") << "postgresql.sqlite" << false;
    QTest::newRow("file in a folder of that name") << "postgresql:/x" << false;
}

void TestRecordLocation::kind()
{
    QFETCH(QString, location);
    QFETCH(bool, postgres);
    QCOMPARE(record::IsPostgresLocation(location), postgres);
}

// Whatever stands between the scheme and the '@' (user and password, with
// '/', '@', ':' and percent escapes) appears in no message.
void TestRecordLocation::secretsNeverShown_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("secret");
    QTest::newRow("'/' in the password") << "postgresql://qzr:geh/eim@host/db" << "geh/eim";
    QTest::newRow("'@' in the password") << "postgresql://qzr:geh@im@host/db" << "geh@im";
    QTest::newRow("':' in the password") << "postgresql://qzr:ge:heim@host/db" << "ge:heim";
    QTest::newRow("escapes in the password") << "postgresql://qzr:geh%2Fe%40im@host/db" << "geh%2Fe%40im";
    QTest::newRow("postgres://, '/' and ':'") << "postgres://q/z:r:geh/eim@host:99999/db" << "geh/eim";
    QTest::newRow("another server") << "mysql://qzr:geh/eim@host/db" << "geh/eim";
    QTest::newRow("another server, user only") << "mysql://geheimer%2Fnutzer@host/db" << "geheimer";
}

void TestRecordLocation::secretsNeverShown()
{
    QFETCH(QString, location);
    QFETCH(QString, secret);
    QString parsed;
    QVERIFY(!ParsePostgresLocation(location, &parsed));
    for (const QString &said : {parsed, record::ShownLocation(location)}) {
        QVERIFY2(!said.isEmpty(), qPrintable(location));
        QVERIFY2(!said.contains(secret), qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("qzr")), qPrintable(said));
    }
}

// Without Qt's PostgreSQL driver (Debian's libqt6sql6-psql) the store says
// what to install. Last: the process has no SQL drivers after it.
void TestRecordLocation::driverMissing()
{
    QTemporaryDir noPlugins;
    QCoreApplication::setLibraryPaths({noPlugins.path()});
    QString error;
    QVERIFY(!record::Store::Open(QStringLiteral("postgresql://qzr@127.0.0.1/protokoll"), &error));
    QCOMPARE(error, QStringLiteral("Der PostgreSQL-Treiber von Qt (QPSQL) fehlt: Paket libqt6sql6-psql installieren"));
}

QTEST_GUILESS_MAIN(TestRecordLocation)
#include "tst_record_location.moc"
