// The record's store against a real SQLite file in a temporary folder: the
// schema on first use, a newer schema left alone, and the cases of every
// store (store_cases.h): a change in its two steps, a read in one, and the
// filters of a query.

#include "store_cases.h"
#include "record.h"
#include "store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace record;

namespace {


QByteArray FileHash(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// A look at the file through a connection of its own, as another program would.
int StoredSchemaVersion(const QString &path)
{
    int version = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT version FROM schema_version")) && q.next())
                version = q.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("peek"));
    return version;
}

} // namespace

class TestRecordStore : public store_cases::StoreCases {
    Q_OBJECT
protected:
    QString NewLocation(const QString &name) override { return Path(name + QStringLiteral(".sqlite")); }

private slots:
    void init()
    {
        m_temp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_temp->isValid());
    }

    void schemaCreatedOnFirstUse()
    {
        const QString path = Path(QStringLiteral("neu/ordner/protokoll.sqlite"));
        QString error;
        {
            const auto store = Store::Open(path, &error);
            QVERIFY2(store, qPrintable(error));
        }
        QCOMPARE(StoredSchemaVersion(path), Store::kSchemaVersion);
        // Opened again: the schema is found, not created twice.
        QVERIFY2(Store::Open(path, &error), qPrintable(error));
        QCOMPARE(StoredSchemaVersion(path), Store::kSchemaVersion);
    }

    void newerSchemaRefusedUntouched()
    {
        const QString path = Path(QStringLiteral("neuer.sqlite"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)")));
            QVERIFY(q.exec(QStringLiteral("INSERT INTO schema_version VALUES (%1)").arg(Store::kSchemaVersion + 1)));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("newer"));
        const QByteArray before = FileHash(path);

        QString error;
        QVERIFY(!Store::Open(path, &error));
        QVERIFY2(error.contains(QStringLiteral("neueren Programmversion")), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("Schema %1").arg(Store::kSchemaVersion + 1)), qPrintable(error));
        QCOMPARE(FileHash(path), before);
        QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));
    }

    void unusableLocationRefused()
    {
        // A folder that cannot be created: a file stands in its place.
        QFile blocker(Path(QStringLiteral("datei")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QString error;
        QVERIFY(!Store::Open(Path(QStringLiteral("datei/protokoll.sqlite")), &error));
        QVERIFY2(error.contains(QStringLiteral("lässt sich nicht anlegen")), qPrintable(error));
    }


    // Locations that are neither a file SQLite keeps nor a PostgreSQL
    // server are refused with what is accepted, leaving no file behind;
    // nothing between a scheme and its '@' is shown.
    void notAccepted_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("shown");
        QTest::newRow("in memory") << ":memory:" << ":memory:";
        QTest::newRow("file: URI") << "file:protokoll.sqlite" << "file:protokoll.sqlite";
        QTest::newRow("file:// URI") << "file:///tmp/protokoll.sqlite" << "file:///tmp/protokoll.sqlite";
        QTest::newRow("MySQL, a password with '/'") << "mysql://qzr:geh/eim@host/p" << "mysql://…@host/p";
        QTest::newRow("sqlite://") << "sqlite://protokoll" << "sqlite://protokoll";
    }
    void notAccepted()
    {
        QFETCH(QString, location);
        QFETCH(QString, shown);
        const QString before = QDir::currentPath();
        QDir::setCurrent(m_temp->path());
        QString error;
        const bool opened = Store::Open(location, &error) != nullptr;
        QDir::setCurrent(before);
        QVERIFY(!opened);
        QCOMPARE(error, QStringLiteral("Protokoll %1 wird nicht unterstützt. Möglich sind: ein Dateipfad (SQLite, ~/ "
                                       "für den Persönlichen Ordner) oder postgresql://benutzer@rechner:port/datenbank "
                                       "(auch postgres://)")
                            .arg(shown));
        QVERIFY(QDir(m_temp->path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }

    // "~/" is the home folder, not a folder named "~".
    void homeFolder()
    {
        const QByteArray before = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(Path(QStringLiteral("heim"))));
        QString error;
        const bool opened = Store::Open(QStringLiteral("~/werk/protokoll.sqlite"), &error) != nullptr;
        qputenv("HOME", before);
        QVERIFY2(opened, qPrintable(error));
        QVERIFY(QFile::exists(Path(QStringLiteral("heim/werk/protokoll.sqlite"))));
        QVERIFY(!QFile::exists(QStringLiteral("~")));
    }

    // Two processes add to one file at once: every entry arrives, once.
    void twoProcessesAtOnce()
    {
        const QString path = Path(QStringLiteral("geteilt.sqlite"));
        QString error;
        QVERIFY2(Store::Open(path, &error), qPrintable(error));
        constexpr int kEach = 200;
        QList<QProcess *> writers;
        for (const QString &tag : {QStringLiteral("A"), QStringLiteral("B")}) {
            auto *writer = new QProcess(this);
            writer->start(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--writer"), path, tag, QString::number(kEach)});
            writers << writer;
        }
        for (QProcess *writer : writers) {
            QVERIFY(writer->waitForFinished(60000));
            QVERIFY2(writer->exitStatus() == QProcess::NormalExit && writer->exitCode() == 0,
                     writer->readAllStandardError().constData());
        }
        const auto store = Store::Open(path, &error);
        const auto found = store->Find({});
        QVERIFY(found);
        QSet<QString> seen;
        for (const Entry &e : *found)
            seen.insert(e.parameters);
        QCOMPARE(found->size(), 2 * kEach);
        QCOMPARE(seen.size(), 2 * kEach);
    }

    void outcomeKeys()
    {
        for (const Outcome o : {Outcome::Unknown, Outcome::Ok, Outcome::Failed, Outcome::Refused, Outcome::Aborted})
            QCOMPARE(OutcomeFromKey(OutcomeKey(o)), o);
        QCOMPARE(OutcomeKey(Outcome::Unknown), QStringLiteral("unbekannt"));
        QVERIFY(!OutcomeFromKey(QStringLiteral("vielleicht")));
    }

    // Times are kept as UTC text with milliseconds whatever zone they come
    // in, and read back to the same instant; older or hand-made forms still
    // read through Qt's ISO parser.
    void timeTexts_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("text");
        const QDate day(2026, 12, 18);
        QTest::newRow("UTC") << QDateTime(day, QTime(6, 30, 0, 123), Qt::UTC)
                             << QStringLiteral("2026-12-18T06:30:00.123Z");
        QTest::newRow("offset east") << QDateTime(day, QTime(0, 5, 9, 7), Qt::OffsetFromUTC, 3600)
                                     << QStringLiteral("2026-12-17T23:05:09.007Z");
        QTest::newRow("year's end") << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC)
                                    << QStringLiteral("1999-12-31T23:59:59.999Z");
        QTest::newRow("invalid") << QDateTime() << QString();
    }
    void timeTexts()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, text);
        QCOMPARE(TimeText(time), text);
        QCOMPARE(TimeText(time), time.isValid() ? time.toUTC().toString(Qt::ISODateWithMs) : QString());
        if (time.isValid()) {
            QCOMPARE(TimeFromText(text), time);
            QCOMPARE(TimeFromText(text).timeSpec(), Qt::UTC);
        }
    }
    void timeTextsOfOtherForms()
    {
        const QDateTime at(QDate(2026, 12, 16), QTime(1, 30), Qt::UTC);
        QCOMPARE(TimeFromText(QStringLiteral("2026-12-16T01:30:00Z")), at);
        QCOMPARE(TimeFromText(QStringLiteral("2026-12-16T02:30:00.000+01:00")), at);
        QVERIFY(!TimeFromText(QStringLiteral("2026-13-16T01:30:00.000Z")).isValid());
        QVERIFY(!TimeFromText(QString()).isValid());
    }

    void hexTexts()
    {
        QCOMPARE(HexText(QByteArray()), QString());
        QCOMPARE(HexText(QByteArray::fromHex("e5")), QStringLiteral("E5"));
        QCOMPARE(HexText(QByteArray::fromHex("681f1f680a")), QStringLiteral("68 1F 1F 68 0A"));
    }

private:
    QString Path(const QString &name) const { return m_temp->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_temp;
};

// A second process for twoProcessesAtOnce: adds `count` reads tagged
// "<tag> <n>" to the store at `path`.
int Writer(const QString &path, const QString &tag, int count)
{
    QString error;
    const auto store = Store::Open(path, &error);
    if (!store) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        Entry e = store_cases::Sample(QStringLiteral("lesen"), QStringLiteral("12345678"), QStringLiteral("2026-12-16T01:00:00.000Z"));
        e.parameters = QStringLiteral("%1 %2").arg(tag).arg(i);
        if (!store->Add(e)) {
            std::fprintf(stderr, "%s\n", qPrintable(store->LastError()));
            return 1;
        }
    }
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args.at(1) == u"--writer")
        return Writer(args.at(2), args.at(3), args.at(4).toInt());
    TestRecordStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_record_store.moc"
