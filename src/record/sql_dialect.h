#pragma once
// What differs between the databases the record can live in. The schema and
// every query are the same text for all; a dialect names the Qt SQL driver,
// the key column's type, how a writing transaction begins and how a
// connection is set up for its location.

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace record {

struct SqlDialect {
    QString driver;          // the Qt SQL driver
    QString idColumn;        // the declaration of the records' key column
    QString beginWrite;      // opens a transaction that writes
    QStringList schemaLock;  // run first inside the schema's transaction: one process creates it
    QStringList afterOpen;   // run once the connection is open and its schema is known to be ours
    QStringList readOnly;    // instead of afterOpen on a connection that only lists
    bool insertsInWith = false;  // INSERTs may stand in WITH: an entry goes in as one statement
    int rowsPerInsert = 1;       // rows of an entry's values or telegrams put into one INSERT
    QString integrityCheck;  // a query whose rows are the faults found, "ok" alone for none; empty: none
    // A text as stored and back again, for a database whose text type
    // cannot hold every character; nullptr where it holds them all.
    QString (*stored)(const QString &text);
    QString (*unstored)(const QString &text);
    // Points a freshly added connection at `location`, for listing only
    // when `readOnly` (nothing created); false with the reason in `error`
    // when the location cannot be used.
    bool (*prepare)(QSqlDatabase &db, const QString &location, bool readOnly, QString *error);
};

// The dialect of a location: a postgresql:// URL, anything else an SQLite
// file path.
const SqlDialect &DialectFor(const QString &location);

} // namespace record
