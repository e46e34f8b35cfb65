#pragma once
// The store of the record: one database over Qt SQL, an SQLite file on a
// bench or a shared server for a plant (the location decides, see
// sql_dialect.h). Created with its schema on first use; a database whose
// schema is newer than this program's is refused and left as it is.
//
// A change is recorded in two steps, each committed on its own: Begin
// before its first telegram (outcome unknown), Complete after its last, so
// that a crash in between leaves an entry that says the outcome is unknown.
// A read is added in one step. Every write is one transaction; several
// processes may write into one store at once.
//
// One Store is one connection, used from the thread that opened it.

#include "record.h"
#include "server_watchdog.h"
#include "sql_dialect.h"

#include <QHash>
#include <QList>
#include <QSqlQuery>
#include <QSqlDatabase>
#include <QString>

#include <memory>
#include <optional>

namespace record {

class Store {
public:
    // The schema this program writes and reads.
    static constexpr int kSchemaVersion = 1;

    // The record a front end uses when none is named: protokoll.sqlite in
    // the user's data folder (~/.local/share/qzrmbus/ on Linux).
    static QString DefaultLocation();

    // What a front end opens the record for.
    enum class Access {
        // Adding entries: reads and scans.
        Write,
        // Adding entries, changes among them: before the first change is
        // begun the store is checked for damage, so that a change never goes
        // into a record that could not be listed afterwards. An SQLite file
        // is checked whole (PRAGMA quick_check, some 8 ms per thousand
        // entries of a read): paid by the first change, not by opening, so
        // a window starts at once however long its record is.
        WriteChecked,
        // Listing only: the store is neither created nor changed, a
        // read-only copy can be listed, and no writer is waited for.
        ReadOnly,
    };

    // Opens the record at `location` (a file path or a postgresql:// URL),
    // creating the file, its folder and the schema when missing (not for
    // ReadOnly). nullptr with the German reason in `error` when it cannot be
    // opened or written, its schema is newer, or it is damaged.
    static std::unique_ptr<Store> Open(const QString &location, QString *error, Access access = Access::Write);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    const QString &Location() const { return m_location; }

    // A change as started: the entry with the outcome unknown and no end,
    // committed at once. Its id, or nullopt when the store cannot be written
    // or, opened WriteChecked, is damaged (LastError says why).
    std::optional<qint64> Begin(const Entry &entry);
    // The change `id` under way: the entry as known so far (the meter, the
    // values meant, the telegrams sent and their answers) replaces what was
    // stored, still without an end and with the outcome unknown.
    bool Progress(qint64 id, const Entry &entry);
    // The change `id` completed: the entry replaces what Begin stored, its
    // values and telegrams with it, in one transaction.
    bool Complete(qint64 id, const Entry &entry);
    // Values added to the entry `id` under way after the `first` it
    // holds already, in one statement: what a watch adds with each reading,
    // however long the entry has grown.
    bool AppendValues(qint64 id, qsizetype first, const QList<Value> &values);
    // A finished operation in one step (a read).
    std::optional<qint64> Add(const Entry &entry);

    // The entries `filter` keeps, oldest first, with their values and
    // telegrams; `limit` > 0 keeps only the newest that many. nullopt when
    // the store cannot be read.
    std::optional<QList<Entry>> Find(const Filter &filter, int limit = 0);
    // The entries `filter` keeps, oldest first, handed to `each` as they
    // are read, `batch` at a time, so that a listing of any size holds one
    // batch in memory. False when the store cannot be read (LastError says
    // why; the entries handed over until then are all there were before
    // the fault).
    bool Each(const Filter &filter, const std::function<void(const Entry &)> &each, int batch = 1000);

    // Factory series (store_series.cpp). Their tables are made on first
    // use and leave the schema's version alone: a program that knows no
    // series uses the same store as before.
    //
    // The series `range` names, known to the store from now on; false
    // where the store holds that name with another range of IDs.
    bool UseSeries(const SeriesRange &range);
    // The next ID of `series` that was never handed out, reserved for the
    // meter step recorded as entry `entry` (begun, not yet completed) in
    // one transaction, so that two stations never get the same; nullopt
    // when none is left or the store cannot be written (LastError says).
    std::optional<QString> ReserveSeriesId(const QString &series, qint64 entry, const QString &station);
    // The ID's state once its meter's write has ended.
    bool SetSeriesIdState(const QString &series, const QString &id, Outcome state);
    // The ID as handed out by `series`; nullopt where it never was (or the
    // store cannot be read: LastError is then set).
    std::optional<SeriesId> FindSeriesId(const QString &series, const QString &id);
    // Ties entry `entry` (a step that needed no ID) to `series`.
    bool TieToSeries(qint64 entry, const QString &series);
    std::optional<SeriesState> StateOfSeries(const QString &series);

    // How long any call may wait on a database server before its
    // connection is cut and the call fails (see server_watchdog.h).
    static constexpr std::chrono::milliseconds kServerBound{10000};
    // A shorter bound, for tests that stall a server on purpose.
    void SetServerBound(std::chrono::milliseconds bound) { m_watchdog.SetBound(bound); }

    // Why the last call failed, in German.
    const QString &LastError() const { return m_error; }

private:
    Store(const SqlDialect &dialect, const QString &location, const QString &connection);
    bool Prepare(Access access, QString *error);
    bool CheckIntact(QString *error);
    bool Fail(const QString &what);
    // The reason of a failed statement: the server's, or the bound's where
    // the watchdog cut the connection.
    QString Reason(const QSqlError &error) const;
    bool InTransaction(const std::function<bool()> &work);
    // The statement `sql`, prepared once per connection: on PostgreSQL its
    // preparation and its release are round trips of their own.
    QSqlQuery *Prepared(const QString &sql);
    // Runs `sql` with `bound`; `ran` receives the query for its rows.
    bool Run(const QString &sql, const QVariantList &bound, QSqlQuery **ran = nullptr);
    // Runs `sql`, whose one row is the key of the entry it inserted.
    std::optional<qint64> RunForKey(const QString &sql, const QVariantList &bound);
    // Rows of `width` columns into `table`, several per statement.
    bool InsertRows(const QString &table, const QString &columns, int width, const QVariantList &bound);
    std::optional<qint64> InsertEntry(const Entry &entry);
    std::optional<qint64> AddInOneStatement(const Entry &entry);
    // The entries `filter` keeps whose ids the clause `order` (ORDER BY
    // ... LIMIT ...) picks, with an id above `after`, oldest first.
    std::optional<QList<Entry>> Select(const Filter &filter, qint64 after, const QString &order);
    bool InsertDetails(qint64 id, const Entry &entry);
    bool InsertValues(qint64 id, qsizetype first, const QList<Value> &values);
    // Makes the series' tables where they are missing.
    bool MakeSeriesTables();
    bool HasSeriesTables();

    const SqlDialect &m_dialect;
    QString m_location;
    QString m_connection;
    QSqlDatabase m_db;
    QHash<QString, QSqlQuery> m_prepared;
    QString m_error;
    // Opened WriteChecked and not yet checked: the first Begin checks.
    bool m_checkBeforeChange = false;
    std::optional<bool> m_hasSeriesTables;
    // What that check found wrong; the store then takes no change.
    QString m_damage;
    ServerWatchdog m_watchdog{kServerBound};
};

} // namespace record
