// The record's store against a real SQLite file in a temporary folder: the
// schema on first use, a newer schema left alone, a change in its two steps,
// a read in one, and the filters of a query.

#include "csv.h"
#include "record.h"
#include "store.h"

#include <QCryptographicHash>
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

QDateTime At(const QString &iso)
{
    return QDateTime::fromString(iso, Qt::ISODateWithMs);
}

Entry Sample(const QString &operation, const QString &id, const QString &start)
{
    Entry e;
    e.start = At(start);
    e.end = e.start.addMSecs(420);
    e.context = Context{QStringLiteral("pruefplatz-3"), QStringLiteral("techniker"), QStringLiteral("1.1"),
                        QStringLiteral("abc1234"), QStringLiteral("normal")};
    e.port = QStringLiteral("COM2");
    e.device = QStringLiteral("tcp://127.0.0.1:5025");
    e.baud = 2400;
    e.address = QStringLiteral("5");
    e.meterId = id;
    e.manufacturer = QStringLiteral("QZR");
    e.meterVersion = QStringLiteral("01");
    e.medium = QStringLiteral("Elektrizität");
    e.operation = operation;
    e.parameters = QStringLiteral("PAdr=7");
    e.outcome = Outcome::Ok;
    e.values = {Value{QStringLiteral("Primäradresse"), QStringLiteral("5"), QStringLiteral("7"),
                      QStringLiteral("7")}};
    e.telegrams = {Telegram{QByteArray::fromHex("105b055f16"), QByteArray::fromHex("e5"), QString()},
                   Telegram{QByteArray::fromHex("105b055f16"), QByteArray(), QStringLiteral("Versuch 1: keine Antwort")}};
    return e;
}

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

class TestRecordStore : public QObject {
    Q_OBJECT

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

    // Begin leaves an entry whose outcome is unknown and which has no end;
    // Complete replaces it whole; Add stores a read in one step.
    void changeInTwoStepsReadInOne()
    {
        QString error;
        const auto store = Store::Open(Path(QStringLiteral("p.sqlite")), &error);
        QVERIFY2(store, qPrintable(error));

        Entry started = Sample(QStringLiteral("schreiben"), QString(), QStringLiteral("2026-12-16T01:00:00.000Z"));
        started.values.clear();
        started.telegrams.clear();
        const std::optional<qint64> id = store->Begin(started);
        QVERIFY2(id, qPrintable(store->LastError()));
        auto found = store->Find({});
        QVERIFY(found);
        QCOMPARE(found->size(), 1);
        QCOMPARE(found->first().outcome, Outcome::Unknown);
        QVERIFY(!found->first().end.isValid());

        Entry done = Sample(QStringLiteral("schreiben"), QStringLiteral("12345678"), QStringLiteral("2026-12-16T01:00:00.000Z"));
        QVERIFY2(store->Complete(*id, done), qPrintable(store->LastError()));
        const Entry read = Sample(QStringLiteral("lesen"), QStringLiteral("12345678"), QStringLiteral("2026-12-16T01:00:05.000Z"));
        QVERIFY2(store->Add(read), qPrintable(store->LastError()));

        found = store->Find({});
        QVERIFY(found);
        QCOMPARE(found->size(), 2);
        done.id = *id;
        QCOMPARE(found->at(0), done);
        QCOMPARE(found->at(1).operation, QStringLiteral("lesen"));
        QCOMPARE(found->at(1).telegrams, read.telegrams);
        // Completed once more (a repeated completion): still one set of details.
        QVERIFY(store->Complete(*id, done));
        QCOMPARE(store->Find({})->at(0).values.size(), 1);
        QVERIFY(!store->Complete(*id + 100, done));
    }

    void filters_data()
    {
        QTest::addColumn<Filter>("filter");
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<int>("limit");
        const auto filter = [](auto set) {
            Filter f;
            set(f);
            return f;
        };
        QTest::newRow("alle") << Filter{} << QStringList{"lesen", "schreiben", "reset", "lesen"} << 0;
        QTest::newRow("neueste zwei") << Filter{} << QStringList{"reset", "lesen"} << 2;
        QTest::newRow("ID") << filter([](Filter &f) { f.meterId = "87654321"; }) << QStringList{"reset"} << 0;
        QTest::newRow("Adresse") << filter([](Filter &f) { f.address = "9"; }) << QStringList{"lesen"} << 0;
        QTest::newRow("Vorgang") << filter([](Filter &f) { f.operation = "lesen"; })
                                 << QStringList{"lesen", "lesen"} << 0;
        QTest::newRow("Ergebnis") << filter([](Filter &f) { f.outcome = Outcome::Failed; })
                                  << QStringList{"schreiben"} << 0;
        QTest::newRow("ab") << filter([](Filter &f) { f.from = At("2026-12-16T02:00:00.000Z"); })
                            << QStringList{"reset", "lesen"} << 0;
        QTest::newRow("bis") << filter([](Filter &f) { f.to = At("2026-12-16T02:00:00.000Z"); })
                             << QStringList{"lesen", "schreiben", "reset"} << 0;
        QTest::newRow("Zeitraum und Vorgang") << filter([](Filter &f) {
            f.from = At("2026-12-16T01:30:00.000Z");
            f.to = At("2026-12-16T03:00:00.000Z");
            f.operation = "lesen";
        }) << QStringList{"lesen"} << 0;
        QTest::newRow("nichts") << filter([](Filter &f) { f.meterId = "00000000"; }) << QStringList{} << 0;
    }
    void filters()
    {
        QFETCH(Filter, filter);
        QFETCH(QStringList, operations);
        QFETCH(int, limit);
        QString error;
        const auto store = Store::Open(Path(QStringLiteral("filter.sqlite")), &error);
        QVERIFY2(store, qPrintable(error));
        const auto add = [&](const QString &op, const QString &id, const QString &address, const QString &start,
                             Outcome outcome) {
            Entry e = Sample(op, id, start);
            e.address = address;
            e.outcome = outcome;
            QVERIFY2(store->Add(e), qPrintable(store->LastError()));
        };
        add("lesen", "12345678", "5", "2026-12-16T01:00:00.000Z", Outcome::Ok);
        add("schreiben", "12345678", "5", "2026-12-16T01:30:00.000Z", Outcome::Failed);
        add("reset", "87654321", "6", "2026-12-16T02:00:00.000Z", Outcome::Ok);
        add("lesen", "12345678", "9", "2026-12-16T02:30:00.000Z", Outcome::Ok);

        const auto found = store->Find(filter, limit);
        QVERIFY2(found, qPrintable(store->LastError()));
        QStringList got;
        for (const Entry &e : *found) {
            got << e.operation;
            // Details come with each entry kept, and only with it.
            QCOMPARE(e.telegrams.size(), 2);
        }
        QCOMPARE(got, operations);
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
        for (const Outcome o : {Outcome::Unknown, Outcome::Ok, Outcome::Failed, Outcome::Refused})
            QCOMPARE(OutcomeFromKey(OutcomeKey(o)), o);
        QCOMPARE(OutcomeKey(Outcome::Unknown), QStringLiteral("unbekannt"));
        QVERIFY(!OutcomeFromKey(QStringLiteral("vielleicht")));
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
        Entry e = Sample(QStringLiteral("lesen"), QStringLiteral("12345678"), QStringLiteral("2026-12-16T01:00:00.000Z"));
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
