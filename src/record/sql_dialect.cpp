#include "sql_dialect.h"

#include "record_texts.h"

#include <QDir>
#include <QFileInfo>

namespace record {

namespace {

bool PrepareSqlite(QSqlDatabase &db, const QString &location, QString *error)
{
    const QFileInfo file(location);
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
    &PrepareSqlite,
};

} // namespace

const SqlDialect &DialectFor(const QString &location)
{
    Q_UNUSED(location);
    return kSqlite;
}

} // namespace record
