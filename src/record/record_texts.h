#pragma once
// The record's user-visible texts (German).

#include <QString>

namespace record::texts {

inline const QString kFolderNotCreated = QStringLiteral("Ordner %1 lässt sich nicht anlegen");
inline const QString kOpenFailed = QStringLiteral("Protokoll %1 lässt sich nicht öffnen: %2");
inline const QString kNewerSchema =
    QStringLiteral("Protokoll %1 stammt aus einer neueren Programmversion (Schema %2, dieses Programm kennt "
                   "Schema %3) und bleibt unverändert");
inline const QString kWriteFailed = QStringLiteral("Protokoll %1 lässt sich nicht schreiben: %2");
inline const QString kNoRecord = QStringLiteral("Protokoll %1 enthält keine Einträge dieses Programms (keine Tabellen)");
inline const QString kDamaged = QStringLiteral("Protokoll %1 ist beschädigt: %2");
inline const QString kMoreFaults = QStringLiteral(" und %1 weitere Fehler");
// A call the server did not answer within the bound (%1 in seconds).
inline const QString kServerStalled = QStringLiteral("der Server hat %1 s lang nicht geantwortet, die Verbindung ist getrennt");
inline const QString kQueryFailed = QStringLiteral("Protokoll %1 lässt sich nicht lesen: %2");

// Factory series.
inline const QString kSeriesOtherRange =
    QStringLiteral("Serie %1 hat im Protokoll die IDs %2 bis %3, das Profil nennt %4 bis %5");
inline const QString kSeriesExhausted = QStringLiteral("Serie %1: keine freie ID mehr");
inline const QString kSeriesUnknown = QStringLiteral("Serie %1 ist im Protokoll nicht bekannt");
inline const QString kSeriesIdMissing = QStringLiteral("Serie %1: ID %2 wurde nie vergeben");

// A PostgreSQL location (postgres_location.h); the second %2 is one of the
// reasons below.
inline const QString kBadPostgresLocation =
    QStringLiteral("Datenbank %1 ist keine gültige Adresse (postgresql://benutzer@rechner:port/datenbank): %2");
inline const QString kPostgresNoScheme = QStringLiteral("sie beginnt nicht mit postgresql://");
// A location that is neither a file nor a PostgreSQL server.
inline const QString kLocationNotAccepted = QStringLiteral(
    "Protokoll %1 wird nicht unterstützt. Möglich sind: ein Dateipfad (SQLite, ~/ für den Persönlichen Ordner) "
    "oder postgresql://benutzer@rechner:port/datenbank (auch postgres://)");
inline const QString kPostgresNoUser = QStringLiteral("der Benutzer fehlt");
inline const QString kPostgresNoDatabase = QStringLiteral("der Name der Datenbank fehlt");
inline const QString kPostgresBadDatabase = QStringLiteral("Name der Datenbank %1 ungültig");
inline const QString kPostgresBadHost = QStringLiteral("Rechner %1 ungültig");
inline const QString kPostgresBadPort = QStringLiteral("Port %1 ungültig (1 bis 65535)");
inline const QString kPostgresParameters = QStringLiteral("Parameter nach ? oder # werden nicht unterstützt");
inline const QString kPostgresPasswordInLocation =
    QStringLiteral("Das Passwort der Datenbank gehört nicht in ihre Adresse: PGPASSWORD oder ~/.pgpass verwenden");
inline const QString kPostgresDriverMissing =
    QStringLiteral("Der PostgreSQL-Treiber von Qt (QPSQL) fehlt: Paket libqt6sql6-psql installieren");

} // namespace record::texts
