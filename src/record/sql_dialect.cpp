#include "sql_dialect.h"

#include "postgres_location.h"
#include "record_texts.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace record {

namespace {

// "~/" stands for the home folder, as in a shell.
QString HomeExpanded(const QString &location)
{
    if (location.startsWith(QLatin1String("~/")) || location.startsWith(QLatin1String("~\\")))
        return QDir::home().filePath(location.mid(2));
    return location;
}

bool PrepareSqlite(QSqlDatabase &db, const QString &location, bool readOnly, QString *error)
{
    // Anything SQLite would take as other than a file of that name (an
    // in-memory database keeps nothing, a file: URI has options of its
    // own) and any other server's URL is refused, not made a file.
    static const QRegularExpression url(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    if (location.isEmpty() || location == u":memory:" || location.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)
        || url.match(location).hasMatch()) {
        *error = texts::kLocationNotAccepted.arg(ShownLocation(location));
        return false;
    }
    const QFileInfo file(HomeExpanded(location));
    // Listing opens the file as it is: a read-only copy included, and
    // never creating one. In write-ahead-log mode a reader never waits for
    // a writer.
    if (readOnly) {
        // SQLite reads a file in write-ahead-log mode through an index file
        // beside it, made by the first connection. A copy in a folder that
        // cannot be written, with no log and no index (no program has it
        // open), is read as the unchanging file it is.
        const QString path = file.absoluteFilePath();
        const bool frozen = !QFileInfo(file.absolutePath()).isWritable() && !QFile::exists(path + QStringLiteral("-shm"))
                            && QFileInfo(path + QStringLiteral("-wal")).size() == 0;
        if (frozen) {
            db.setDatabaseName(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) + QStringLiteral("?immutable=1"));
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
        } else {
            db.setDatabaseName(path);
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        }
        return true;
    }
    if (!QDir().mkpath(file.absolutePath())) {
        *error = texts::kFolderNotCreated.arg(QDir::toNativeSeparators(file.absolutePath()));
        return false;
    }
    db.setDatabaseName(file.absoluteFilePath());
    // Several processes (the window and the CLI on one bench) write into one
    // file: a writer that finds it locked waits up to 10 s instead of failing.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    return true;
}

// SQLite: write-ahead log, so that readers never block the writer; NORMAL
// synchronisation is durable across a crash of the program (a power cut may
// lose the last commits, never the file). BEGIN IMMEDIATE takes the write
// lock at once, so a transaction never fails half-way on a lock another
// process holds but waits for it.
const SqlDialect kSqlite{
    QStringLiteral("QSQLITE"),
    QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT"),
    QStringLiteral("BEGIN IMMEDIATE"),
    {},
    {QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("PRAGMA synchronous=NORMAL"),
     QStringLiteral("PRAGMA foreign_keys=ON")},
    {},
    false,
    // In the process: one short statement, compiled once and run per row,
    // costs a fraction of compiling one statement for all of an entry's rows.
    1,
    // Reads every page once: a damaged one is found before a change goes
    // into the file, not when the record is next listed.
    QStringLiteral("PRAGMA quick_check"),
    nullptr,
    nullptr,
    &PrepareSqlite,
};

// PostgreSQL's text holds every character but NUL, which a meter's text
// may contain. There a NUL is kept as U+FDD0 '0', and U+FDD0 itself as two:
// a noncharacter, which neither a meter's Latin-1 text nor a keyboard gives,
// so that texts stored before the escape read back as they were.
constexpr QChar kNulEscape(0xFDD0);

QString NulEscaped(const QString &text)
{
    if (!text.contains(QChar(0)) && !text.contains(kNulEscape))
        return text;
    QString stored;
    stored.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (c == QChar(0))
            stored.append(kNulEscape).append(u'0');
        else if (c == kNulEscape)
            stored.append(kNulEscape).append(kNulEscape);
        else
            stored += c;
    }
    return stored;
}

QString NulUnescaped(const QString &stored)
{
    if (!stored.contains(kNulEscape))
        return stored;
    QString text;
    text.reserve(stored.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        const QChar next = i + 1 < stored.size() ? stored[i + 1] : QChar();
        if (stored[i] == kNulEscape && (next == u'0' || next == kNulEscape)) {
            text += next == u'0' ? QChar(0) : kNulEscape;
            ++i;
        } else {
            text += stored[i];
        }
    }
    return text;
}

bool PreparePostgres(QSqlDatabase &db, const QString &location, bool, QString *error)
{
    const std::optional<PostgresLocation> parts = ParsePostgresLocation(location, error);
    if (!parts)
        return false;
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        *error = texts::kPostgresDriverMissing;
        return false;
    }
    // No host: libpq's default, the local server's socket.
    if (!parts->host.isEmpty())
        db.setHostName(parts->host);
    db.setPort(parts->port);
    db.setUserName(parts->user);
    db.setDatabaseName(parts->database);
    // No password is given: libpq then takes it from PGPASSWORD or the
    // .pgpass file (PGPASSFILE) itself. The server's administrator sees the
    // program by name. An unreachable server fails within 10 s; a server or
    // network that goes away mid-statement is noticed by TCP keepalive
    // (5 s idle, then 3 probes 2 s apart) and by data unacknowledged for
    // 10 s, so a change waits a bounded time before its record counts as
    // incomplete.
    db.setConnectOptions(QStringLiteral("connect_timeout=10;application_name=qzrmbus;keepalives=1;"
                                        "keepalives_idle=5;keepalives_interval=2;keepalives_count=3;"
                                        "tcp_user_timeout=10000"));
    return true;
}

// PostgreSQL: every station of a plant writes into one database. The
// default isolation (read committed) suffices: an entry is inserted or
// updated by its key alone. Two programs that find the database empty both
// want to create the schema: a transaction-scoped advisory lock (its key is
// "qzrm" in ASCII) lets the first create it and the second then find it.
const SqlDialect kPostgres{
    QStringLiteral("QPSQL"),
    QStringLiteral("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"),
    QStringLiteral("BEGIN"),
    {QStringLiteral("SELECT pg_advisory_xact_lock(1903850093)")},
    // A statement or a lock wait (another station's transaction) ends
    // after 10 s instead of holding a change.
    {QStringLiteral("SET statement_timeout = 10000"), QStringLiteral("SET lock_timeout = 10000")},
    // A listing's queries never write and never wait for a lock: the
    // server refuses a write, and reading takes no lock a writer holds.
    {QStringLiteral("SET statement_timeout = 10000"), QStringLiteral("SET default_transaction_read_only = on")},
    true,
    // Up to 200 rows per statement: one round trip for an entry's values,
    // and far from the server's limit of bound values.
    200,
    // The server guards its own pages (checksums, its own checks).
    QString(),
    &NulEscaped,
    &NulUnescaped,
    &PreparePostgres,
};

} // namespace

const SqlDialect &DialectFor(const QString &location)
{
    return IsPostgresLocation(location) ? kPostgres : kSqlite;
}

} // namespace record
