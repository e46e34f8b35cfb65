#include "store.h"

#include "postgres_location.h"
#include "record_texts.h"
#include "sql_driver.h"

#include <QAtomicInteger>
#include <QDir>
#include <QHash>
#include <QVariantList>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>

#include <functional>

namespace record {

namespace {

// The schema of version 1; {id} stands for the dialect's key column. Times are UTC
// text (TimeText), telegrams hex text as the log shows them.
const QStringList kSchema{
    QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"),
    QStringLiteral("CREATE TABLE records ("
                   "id {id}, started TEXT NOT NULL, ended TEXT, "
                   "station TEXT NOT NULL, os_user TEXT NOT NULL, program_version TEXT NOT NULL, "
                   "program_commit TEXT NOT NULL, mode TEXT NOT NULL, port TEXT NOT NULL, device TEXT NOT NULL, "
                   "baud INTEGER NOT NULL, address TEXT NOT NULL, meter_id TEXT NOT NULL, "
                   "manufacturer TEXT NOT NULL, meter_version TEXT NOT NULL, medium TEXT NOT NULL, "
                   "operation TEXT NOT NULL, parameters TEXT NOT NULL, outcome TEXT NOT NULL, "
                   "message TEXT NOT NULL)"),
    QStringLiteral("CREATE INDEX records_started ON records (started)"),
    QStringLiteral("CREATE INDEX records_meter_id ON records (meter_id)"),
    QStringLiteral("CREATE TABLE record_values ("
                   "record_id BIGINT NOT NULL REFERENCES records (id) ON DELETE CASCADE, "
                   "position INTEGER NOT NULL, name TEXT NOT NULL, read_value TEXT NOT NULL, "
                   "written TEXT NOT NULL, read_back TEXT NOT NULL, PRIMARY KEY (record_id, position))"),
    QStringLiteral("CREATE TABLE record_telegrams ("
                   "record_id BIGINT NOT NULL REFERENCES records (id) ON DELETE CASCADE, "
                   "position INTEGER NOT NULL, tx TEXT NOT NULL, rx TEXT NOT NULL, note TEXT NOT NULL, "
                   "PRIMARY KEY (record_id, position))"),
};

const QString kEntryColumns = QStringLiteral(
    "started, ended, station, os_user, program_version, program_commit, mode, port, device, baud, address, "
    "meter_id, manufacturer, meter_version, medium, operation, parameters, outcome, message");

// Text columns are NOT NULL: an empty text is stored as "", never as NULL.
// Every text goes in as the dialect stores it and comes out as it was.
QVariant Text(const SqlDialect &dialect, const QString &text)
{
    if (text.isNull())
        return QVariant(QStringLiteral(""));
    return QVariant(dialect.stored ? dialect.stored(text) : text);
}

QString TextOf(const SqlDialect &dialect, const QVariant &value)
{
    return dialect.unstored ? dialect.unstored(value.toString()) : value.toString();
}

// The entry's own columns, in the order of kEntryColumns.
QVariantList EntryBound(const SqlDialect &d, const Entry &e)
{
    QVariantList bound;
    bound << TimeText(e.start);
    bound << (e.end.isValid() ? QVariant(TimeText(e.end)) : QVariant(QMetaType::fromType<QString>()));
    for (const QString &text : {e.context.station, e.context.user, e.context.version, e.context.commit,
                                e.context.mode, e.port, e.device})
        bound << Text(d, text);
    bound << e.baud;
    for (const QString &text : {e.address, e.meterId, e.manufacturer, e.meterVersion, e.medium, e.operation,
                                e.parameters, OutcomeKey(e.outcome), e.message})
        bound << Text(d, text);
    return bound;
}

Entry EntryOf(const SqlDialect &d, const QSqlQuery &q)
{
    Entry e;
    int i = 0;
    const auto next = [&q, &i] { return q.value(i++); };
    e.id = next().toLongLong();
    e.start = TimeFromText(next().toString());
    e.end = TimeFromText(next().toString());
    for (QString *text : {&e.context.station, &e.context.user, &e.context.version, &e.context.commit,
                          &e.context.mode, &e.port, &e.device})
        *text = TextOf(d, next());
    e.baud = next().toInt();
    for (QString *text : {&e.address, &e.meterId, &e.manufacturer, &e.meterVersion, &e.medium, &e.operation,
                          &e.parameters})
        *text = TextOf(d, next());
    e.outcome = OutcomeFromKey(next().toString()).value_or(Outcome::Unknown);
    e.message = TextOf(d, next());
    return e;
}

} // namespace

QString Store::DefaultLocation()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("qzrmbus/protokoll.sqlite"));
}

Store::Store(const SqlDialect &dialect, const QString &location, const QString &connection)
    : m_dialect(dialect), m_location(location), m_connection(connection),
      m_db(AddConnection(dialect.driver, connection))
{
}

Store::~Store()
{
    m_prepared.clear();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
}

std::unique_ptr<Store> Store::Open(const QString &location, QString *error, Access access)
{
    // A server's location that is wrong is said before any driver loads.
    if (IsPostgresLocation(location) && !ParsePostgresLocation(location, error))
        return nullptr;
    // One connection name per store: several stores (a test's, a view's)
    // live side by side in one process.
    static QAtomicInteger<quint32> opened;
    const QString connection = QStringLiteral("qzr_record_%1").arg(opened.fetchAndAddRelaxed(1));
    std::unique_ptr<Store> store(new Store(DialectFor(location), location, connection));
    QString reason;
    if (!store->Prepare(access, &reason)) {
        if (error)
            *error = reason;
        return nullptr;
    }
    return store;
}

bool Store::Prepare(Access access, QString *error)
{
    const QString where = ShownLocation(m_location);
    const bool readOnly = access == Access::ReadOnly;
    if (!m_dialect.prepare(m_db, m_location, readOnly, error))
        return false;
    if (!m_db.open()) {
        *error = texts::kOpenFailed.arg(where, Reason(m_db.lastError()));
        return false;
    }
    const auto bounded = m_watchdog.Arm(m_db);
    // The schema version before anything that could change the database:
    // a newer one is left exactly as it is.
    // (A version that cannot be read, such as a role without read rights on
    // the table, is reported with the query's own reason.)
    QString versionError;
    const auto storedVersion = [&]() -> std::optional<int> {
        if (!m_db.tables().contains(QStringLiteral("schema_version")))
            return 0;
        QSqlQuery q(m_db);
        if (!q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !q.next()) {
            versionError = Reason(q.lastError());
            return std::nullopt;
        }
        return q.value(0).toInt();
    };
    const auto refuseNewer = [&](std::optional<int> version) {
        if (!version) {
            *error = texts::kOpenFailed.arg(where, versionError);
            return true;
        }
        if (*version > kSchemaVersion) {
            *error = texts::kNewerSchema.arg(where).arg(*version).arg(kSchemaVersion);
            return true;
        }
        return false;
    };
    const std::optional<int> version = storedVersion();
    if (refuseNewer(version))
        return false;
    if (readOnly) {
        if (*version == 0) {
            *error = texts::kNoRecord.arg(where);
            return false;
        }
        for (const QString &statement : m_dialect.readOnly)
            if (QSqlQuery q(m_db); !q.exec(statement)) {
                *error = texts::kOpenFailed.arg(where, Reason(q.lastError()));
                return false;
            }
        return true;
    }
    m_checkBeforeChange = access == Access::WriteChecked;
    for (const QString &statement : m_dialect.afterOpen) {
        QSqlQuery q(m_db);
        if (!q.exec(statement)) {
            *error = texts::kOpenFailed.arg(where, Reason(q.lastError()));
            return false;
        }
    }
    // Created once, by whichever process comes first; the others find it.
    bool newer = false;
    const bool ok = InTransaction([&] {
        for (const QString &statement : m_dialect.schemaLock)
            if (QSqlQuery q(m_db); !q.exec(statement))
                return Fail(Reason(q.lastError()));
        const std::optional<int> version = storedVersion();
        if (refuseNewer(version)) {
            newer = true;
            return false;
        }
        if (*version == kSchemaVersion)
            return true;
        for (const QString &statement : kSchema)
            if (QSqlQuery q(m_db); !q.exec(QString(statement).replace(QStringLiteral("{id}"), m_dialect.idColumn)))
                return Fail(Reason(q.lastError()));
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
        q.addBindValue(kSchemaVersion);
        return q.exec() || Fail(Reason(q.lastError()));
    });
    if (!ok && !newer)
        *error = m_error;
    return ok;
}

bool Store::CheckIntact(QString *error)
{
    if (m_dialect.integrityCheck.isEmpty())
        return true;
    // Every row the check gives is a fault it found; "ok" alone is none.
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    QStringList faults;
    if (q.exec(m_dialect.integrityCheck))
        while (q.next())
            faults << q.value(0).toString();
    if (q.lastError().isValid())
        faults << Reason(q.lastError());
    if (faults == QStringList{QStringLiteral("ok")})
        return true;
    constexpr int kShown = 3;
    QString said = faults.mid(0, kShown).join(QStringLiteral("; "));
    if (faults.size() > kShown)
        said += texts::kMoreFaults.arg(faults.size() - kShown);
    *error = texts::kDamaged.arg(ShownLocation(m_location), said);
    return false;
}

QString Store::Reason(const QSqlError &error) const
{
    if (m_watchdog.Fired())
        return texts::kServerStalled.arg(std::chrono::duration_cast<std::chrono::seconds>(m_watchdog.Bound()).count());
    return error.text();
}

bool Store::Fail(const QString &what)
{
    m_error = texts::kWriteFailed.arg(ShownLocation(m_location), what);
    return false;
}

bool Store::InTransaction(const std::function<bool()> &work)
{
    QSqlQuery begin(m_db);
    if (!begin.exec(m_dialect.beginWrite))
        return Fail(Reason(begin.lastError()));
    if (!work()) {
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    QSqlQuery commit(m_db);
    if (!commit.exec(QStringLiteral("COMMIT"))) {
        Fail(Reason(commit.lastError()));
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    return true;
}

QSqlQuery *Store::Prepared(const QString &sql)
{
    auto at = m_prepared.find(sql);
    if (at == m_prepared.end()) {
        QSqlQuery q(m_db);
        if (!q.prepare(sql)) {
            Fail(Reason(q.lastError()));
            return nullptr;
        }
        at = m_prepared.insert(sql, q);
    }
    return &*at;
}

bool Store::Run(const QString &sql, const QVariantList &bound, QSqlQuery **ran)
{
    QSqlQuery *q = Prepared(sql);
    if (!q)
        return false;
    for (qsizetype i = 0; i < bound.size(); ++i)
        q->bindValue(int(i), bound[i]);
    if (!q->exec())
        return Fail(Reason(q->lastError()));
    if (ran)
        *ran = q;
    return true;
}

std::optional<qint64> Store::RunForKey(const QString &sql, const QVariantList &bound)
{
    QSqlQuery *q = nullptr;
    if (!Run(sql, bound, &q))
        return std::nullopt;
    if (!q->next()) {
        Fail(Reason(q->lastError()));
        return std::nullopt;
    }
    const qint64 id = q->value(0).toLongLong();
    q->finish();
    return id;
}

std::optional<qint64> Store::InsertEntry(const Entry &entry)
{
    // The key comes back with the insert itself: no query of its own.
    const std::optional<qint64> id =
        RunForKey(QStringLiteral("INSERT INTO records (%1) VALUES (?%2) RETURNING id")
                      .arg(kEntryColumns, QStringLiteral(", ?").repeated(kEntryColumns.count(u','))),
                  EntryBound(m_dialect, entry));
    if (!id || !InsertDetails(*id, entry))
        return std::nullopt;
    return id;
}

bool Store::InsertRows(const QString &table, const QString &columns, int width, const QVariantList &bound)
{
    const qsizetype rowsAtOnce = m_dialect.rowsPerInsert;
    const QString row = u'(' + QStringLiteral("?, ").repeated(width - 1) + QStringLiteral("?)");
    for (qsizetype first = 0; first < bound.size(); first += rowsAtOnce * width) {
        const QVariantList chunk = bound.mid(first, rowsAtOnce * width);
        QStringList rows(chunk.size() / width, row);
        if (!Run(QStringLiteral("INSERT INTO %1 (%2) VALUES %3").arg(table, columns, rows.join(QStringLiteral(", "))),
                 chunk))
            return false;
    }
    return true;
}

bool Store::InsertValues(qint64 id, qsizetype first, const QList<Value> &values)
{
    QVariantList bound;
    for (qsizetype i = 0; i < values.size(); ++i) {
        const Value &v = values[i];
        bound << QVariant(id) << QVariant(int(first + i)) << Text(m_dialect, v.name) << Text(m_dialect, v.read)
              << Text(m_dialect, v.written) << Text(m_dialect, v.readBack);
    }
    return InsertRows(QStringLiteral("record_values"),
                      QStringLiteral("record_id, position, name, read_value, written, read_back"), 6, bound);
}

bool Store::InsertDetails(qint64 id, const Entry &entry)
{
    QVariantList telegrams;
    for (qsizetype i = 0; i < entry.telegrams.size(); ++i) {
        const Telegram &t = entry.telegrams[i];
        telegrams << QVariant(id) << QVariant(int(i)) << Text(m_dialect, HexText(t.tx))
                  << Text(m_dialect, HexText(t.rx)) << Text(m_dialect, t.note);
    }
    return InsertValues(id, 0, entry.values)
           && InsertRows(QStringLiteral("record_telegrams"), QStringLiteral("record_id, position, tx, rx, note"), 5,
                         telegrams);
}

namespace {

// What a change under way holds: no end, the outcome unknown.
Entry Unfinished(const Entry &entry)
{
    Entry started = entry;
    started.end = QDateTime();
    started.outcome = Outcome::Unknown;
    return started;
}

} // namespace

std::optional<qint64> Store::Begin(const Entry &entry)
{
    if (m_checkBeforeChange) {
        const auto bounded = m_watchdog.Arm(m_db);
        m_checkBeforeChange = false;
        CheckIntact(&m_damage);
    }
    if (!m_damage.isEmpty()) {
        m_error = m_damage;
        return std::nullopt;
    }
    return Add(Unfinished(entry));
}

bool Store::Progress(qint64 id, const Entry &entry)
{
    return Complete(id, Unfinished(entry));
}

bool Store::Complete(qint64 id, const Entry &entry)
{
    const auto bounded = m_watchdog.Arm(m_db);
    return InTransaction([&] {
        QStringList assignments;
        for (const QString &column : kEntryColumns.split(QStringLiteral(", ")))
            assignments << column + QStringLiteral(" = ?");
        QSqlQuery *q = nullptr;
        if (!Run(QStringLiteral("UPDATE records SET %1 WHERE id = ?").arg(assignments.join(QStringLiteral(", "))),
                 EntryBound(m_dialect, entry) << QVariant(id), &q))
            return false;
        if (q->numRowsAffected() != 1)
            return Fail(QStringLiteral("Eintrag %1 fehlt").arg(id));
        for (const QString &table : {QStringLiteral("record_values"), QStringLiteral("record_telegrams")})
            if (!Run(QStringLiteral("DELETE FROM %1 WHERE record_id = ?").arg(table), {QVariant(id)}))
                return false;
        return InsertDetails(id, entry);
    });
}

bool Store::AppendValues(qint64 id, qsizetype first, const QList<Value> &values)
{
    const auto bounded = m_watchdog.Arm(m_db);
    return InTransaction([&] { return InsertValues(id, first, values); });
}

std::optional<qint64> Store::AddInOneStatement(const Entry &entry)
{
    // The entry, its values and its telegrams in one statement, so one
    // round trip to the server; a single statement is atomic by itself.
    const QString columns = kEntryColumns;
    QString sql = QStringLiteral("WITH entry AS (INSERT INTO records (%1) VALUES (?%2) RETURNING id)")
                      .arg(columns, QStringLiteral(", ?").repeated(columns.count(u',')));
    QVariantList bound = EntryBound(m_dialect, entry);
    const auto rows = [&](const QString &table, const QString &columns, int width, qsizetype count,
                          const std::function<QVariantList(qsizetype)> &row) {
        if (count == 0)
            return;
        const QString placeholders = QStringLiteral("(?::integer") + QStringLiteral(", ?").repeated(width - 1) + u')';
        sql += QStringLiteral(", %1 AS (INSERT INTO %1 (record_id, %2) SELECT entry.id, given.* FROM entry, (VALUES %3) "
                              "AS given)")
                   .arg(table, columns, QStringList(count, placeholders).join(QStringLiteral(", ")));
        for (qsizetype i = 0; i < count; ++i)
            bound << row(i);
    };
    rows(QStringLiteral("record_values"), QStringLiteral("position, name, read_value, written, read_back"), 5,
         entry.values.size(), [&](qsizetype i) {
             const Value &v = entry.values[i];
             return QVariantList{int(i), Text(m_dialect, v.name), Text(m_dialect, v.read), Text(m_dialect, v.written),
                                 Text(m_dialect, v.readBack)};
         });
    rows(QStringLiteral("record_telegrams"), QStringLiteral("position, tx, rx, note"), 4, entry.telegrams.size(),
         [&](qsizetype i) {
             const Telegram &t = entry.telegrams[i];
             return QVariantList{int(i), Text(m_dialect, HexText(t.tx)), Text(m_dialect, HexText(t.rx)),
                                 Text(m_dialect, t.note)};
         });
    sql += QStringLiteral(" SELECT id FROM entry");
    return RunForKey(sql, bound);
}

std::optional<qint64> Store::Add(const Entry &entry)
{
    const auto bounded = m_watchdog.Arm(m_db);
    if (m_dialect.insertsInWith && entry.values.size() + entry.telegrams.size() <= 200)
        return AddInOneStatement(entry);
    std::optional<qint64> id;
    if (!InTransaction([&] { return (id = InsertEntry(entry)).has_value(); }))
        return std::nullopt;
    return id;
}

std::optional<QList<Entry>> Store::Find(const Filter &filter, int limit)
{
    return Select(filter, 0, limit > 0 ? QStringLiteral(" ORDER BY id DESC LIMIT %1").arg(limit) : QString());
}

bool Store::Each(const Filter &filter, const std::function<void(const Entry &)> &each, int batch)
{
    qint64 after = 0;
    for (;;) {
        const std::optional<QList<Entry>> entries =
            Select(filter, after, QStringLiteral(" ORDER BY id LIMIT %1").arg(std::max(1, batch)));
        if (!entries)
            return false;
        for (const Entry &e : *entries)
            each(e);
        if (entries->size() < batch)
            return true;
        after = entries->last().id;
    }
}

std::optional<QList<Entry>> Store::Select(const Filter &filter, qint64 after, const QString &order)
{
    const auto bounded = m_watchdog.Arm(m_db);
    QStringList conditions;
    QVariantList bound;
    const auto keep = [&](const QString &condition, const QVariant &value) {
        conditions << condition;
        bound << value;
    };
    if (!filter.meterId.isEmpty())
        keep(QStringLiteral("meter_id = ?"), Text(m_dialect, filter.meterId));
    if (!filter.address.isEmpty())
        keep(QStringLiteral("address = ?"), Text(m_dialect, filter.address));
    if (!filter.operation.isEmpty())
        keep(QStringLiteral("operation = ?"), Text(m_dialect, filter.operation));
    if (filter.outcome)
        keep(QStringLiteral("outcome = ?"), OutcomeKey(*filter.outcome));
    if (filter.from.isValid())
        keep(QStringLiteral("started >= ?"), TimeText(filter.from));
    if (filter.to.isValid())
        keep(QStringLiteral("started <= ?"), TimeText(filter.to));
    if (!filter.series.isEmpty()) {
        // A store where no series was ever made has no entry of one.
        if (!HasSeriesTables())
            return QList<Entry>();
        keep(QStringLiteral("id IN (SELECT record_id FROM series_entries WHERE series = ?)"), filter.series);
    }
    if (after > 0)
        keep(QStringLiteral("id > ?"), after);
    const QString where = conditions.isEmpty() ? QString()
                                               : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    const QString ids = QStringLiteral("SELECT id FROM records%1%2").arg(where, order);
    const auto run = [&](QSqlQuery &q, const QString &sql) {
        q.setForwardOnly(true);
        if (!q.prepare(sql)) {
            m_error = texts::kQueryFailed.arg(ShownLocation(m_location), Reason(q.lastError()));
            return false;
        }
        for (const QVariant &value : bound)
            q.addBindValue(value);
        if (!q.exec()) {
            m_error = texts::kQueryFailed.arg(ShownLocation(m_location), Reason(q.lastError()));
            return false;
        }
        return true;
    };

    QList<Entry> entries;
    QHash<qint64, qsizetype> index;
    QSqlQuery q(m_db);
    if (!run(q, QStringLiteral("SELECT id, %1 FROM records WHERE id IN (%2) ORDER BY id").arg(kEntryColumns, ids)))
        return std::nullopt;
    // A read that stops early (a damaged page) is an error, never the end
    // of the list.
    const auto readToEnd = [this](const QSqlQuery &done) {
        if (!done.lastError().isValid())
            return true;
        m_error = texts::kQueryFailed.arg(ShownLocation(m_location), Reason(done.lastError()));
        return false;
    };
    while (q.next()) {
        entries.append(EntryOf(m_dialect, q));
        index.insert(entries.last().id, entries.size() - 1);
    }
    if (!readToEnd(q))
        return std::nullopt;
    QSqlQuery values(m_db);
    if (!run(values, QStringLiteral("SELECT record_id, name, read_value, written, read_back FROM record_values "
                                    "WHERE record_id IN (%1) ORDER BY record_id, position")
                         .arg(ids)))
        return std::nullopt;
    while (values.next())
        if (const auto at = index.constFind(values.value(0).toLongLong()); at != index.cend())
            entries[*at].values.append(Value{TextOf(m_dialect, values.value(1)), TextOf(m_dialect, values.value(2)),
                                             TextOf(m_dialect, values.value(3)), TextOf(m_dialect, values.value(4))});
    if (!readToEnd(values))
        return std::nullopt;
    QSqlQuery telegrams(m_db);
    if (!run(telegrams, QStringLiteral("SELECT record_id, tx, rx, note FROM record_telegrams "
                                       "WHERE record_id IN (%1) ORDER BY record_id, position")
                            .arg(ids)))
        return std::nullopt;
    while (telegrams.next())
        if (const auto at = index.constFind(telegrams.value(0).toLongLong()); at != index.cend())
            entries[*at].telegrams.append(Telegram{QByteArray::fromHex(telegrams.value(1).toString().toLatin1()),
                                                   QByteArray::fromHex(telegrams.value(2).toString().toLatin1()),
                                                   TextOf(m_dialect, telegrams.value(3))});
    if (!readToEnd(telegrams))
        return std::nullopt;
    return entries;
}

} // namespace record
