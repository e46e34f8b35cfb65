#pragma once
// The location of a record on a PostgreSQL server, as the configuration and
// the command line give it: postgresql://user@host:port/database. Pure.
//
// The host is a name, an IPv4 address or an IPv6 address in brackets, or a
// socket folder written percent-encoded (postgresql://qzr@%2Fvar%2Frun%2Fpostgresql/db),
// as libpq writes it; without a host the local server's default socket is
// used, without a port 5432. The password never stands in the location (it
// would end up in an INI file, a shell history and the record's own
// messages): libpq takes it from PGPASSWORD or the .pgpass file itself.

#include <QString>

#include <optional>

namespace record {

struct PostgresLocation {
    QString user;
    QString host;  // empty: the local server's default socket; starting with '/': a socket folder
    int port = 5432;
    QString database;
    bool operator==(const PostgresLocation &) const = default;
};

// Whether `location` names a PostgreSQL database (the scheme postgresql://
// or postgres://, in any case) rather than an SQLite file.
bool IsPostgresLocation(const QString &location);

// A location as messages show it: for any scheme://, everything between
// the scheme and the '@' that ends the user part (user and password) is
// left out, so that nothing of it reaches a terminal or a log; a file path
// in the system's own separators.
QString ShownLocation(const QString &location);

// The parts of `location`; nullopt with the German reason in `error` when it
// is not a usable location. The reason never repeats a password.
std::optional<PostgresLocation> ParsePostgresLocation(const QString &location, QString *error);

} // namespace record
