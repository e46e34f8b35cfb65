// The record on a real PostgreSQL server started by the test.
#include "../postgres_server.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

class TestRecordPostgres : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void passwordFromEnvironment_data();
    void passwordFromEnvironment();

private:
    PostgresServer server_;
};

void TestRecordPostgres::initTestCase()
{
    QZR_START_POSTGRES(server_);
    QVERIFY2(server_.createRole(QStringLiteral("qzr_pw"), QStringLiteral("geheim 1")), qPrintable(server_.whyNot()));
    QVERIFY2(server_.createDatabase(QStringLiteral("qzr_pw"), QStringLiteral("qzr_pw")), qPrintable(server_.whyNot()));
}

void TestRecordPostgres::passwordFromEnvironment_data()
{
    QTest::addColumn<QByteArray>("pgpassword");
    QTest::addColumn<QByteArray>("pgpassLine");
    QTest::addColumn<bool>("opens");
    QTest::newRow("PGPASSWORD") << QByteArray("geheim 1") << QByteArray() << true;
    QTest::newRow("pgpass file") << QByteArray() << QByteArray("127.0.0.1:*:qzr_pw:qzr_pw:geheim 1") << true;
    QTest::newRow("pgpass file, any host") << QByteArray() << QByteArray("*:*:*:qzr_pw:geheim 1") << true;
    QTest::newRow("none") << QByteArray() << QByteArray() << false;
    QTest::newRow("wrong") << QByteArray() << QByteArray("*:*:*:qzr_pw:falsch") << false;
}

void TestRecordPostgres::passwordFromEnvironment()
{
    QFETCH(QByteArray, pgpassword);
    QFETCH(QByteArray, pgpassLine);
    QFETCH(bool, opens);
    QTemporaryDir home;
    const QString pgpass = home.filePath(QStringLiteral("pgpass"));
    QFile file(pgpass);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(pgpassLine + '\n');
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    qputenv("PGPASSFILE", pgpass.toLocal8Bit());
    if (pgpassword.isEmpty())
        qunsetenv("PGPASSWORD");
    else
        qputenv("PGPASSWORD", pgpassword);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("pw"));
        db.setHostName(server_.host());
        db.setPort(server_.port());
        db.setUserName(QStringLiteral("qzr_pw"));
        db.setDatabaseName(QStringLiteral("qzr_pw"));
        const bool ok = db.open();
        QVERIFY2(ok == opens, qPrintable(db.lastError().text()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("pw"));
    qunsetenv("PGPASSFILE");
    qunsetenv("PGPASSWORD");
}

QTEST_GUILESS_MAIN(TestRecordPostgres)
#include "tst_record_postgres.moc"
