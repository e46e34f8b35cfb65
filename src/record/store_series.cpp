// The store's part for factory series: which IDs a series has, which it
// handed out to which meter step, and what became of each. Kept in tables
// of their own, made on first use, so that the record's schema and every
// program that knows no series stay as they are.
#include "store.h"

#include "postgres_location.h"
#include "record_texts.h"

#include <QSqlError>
#include <QSqlQuery>

namespace record {

namespace {

const QStringList kSeriesTables{
    // A series' range and the next ID never handed out; a row lock on it
    // (PostgreSQL) or the writing transaction (SQLite) puts reservations
    // of several stations in one order.
    QStringLiteral("CREATE TABLE IF NOT EXISTS series (name TEXT PRIMARY KEY, first_id BIGINT NOT NULL, "
                   "last_id BIGINT NOT NULL, next_id BIGINT NOT NULL)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS series_ids (series TEXT NOT NULL REFERENCES series (name), "
                   "meter_id TEXT NOT NULL, state TEXT NOT NULL, record_id BIGINT REFERENCES records (id), "
                   "station TEXT NOT NULL, reserved TEXT NOT NULL, PRIMARY KEY (series, meter_id))"),
    // Every entry of a series' steps, those that needed no ID among them.
    QStringLiteral("CREATE TABLE IF NOT EXISTS series_entries (record_id BIGINT PRIMARY KEY REFERENCES records (id) "
                   "ON DELETE CASCADE, series TEXT NOT NULL)"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS series_entries_series ON series_entries (series)"),
};

} // namespace

bool Store::HasSeriesTables()
{
    if (!m_hasSeriesTables)
        m_hasSeriesTables = m_db.tables().contains(QStringLiteral("series_entries"));
    return *m_hasSeriesTables;
}

bool Store::MakeSeriesTables()
{
    if (HasSeriesTables())
        return true;
    const bool made = InTransaction([&] {
        // Several stations may find them missing at once: one makes them.
        for (const QString &statement : m_dialect.schemaLock)
            if (QSqlQuery q(m_db); !q.exec(statement))
                return Fail(Reason(q.lastError()));
        for (const QString &statement : kSeriesTables)
            if (QSqlQuery q(m_db); !q.exec(statement))
                return Fail(Reason(q.lastError()));
        return true;
    });
    m_hasSeriesTables = made ? std::optional(true) : std::nullopt;
    return made;
}

bool Store::UseSeries(const SeriesRange &range)
{
    const auto bounded = m_watchdog.Arm(m_db);
    if (!MakeSeriesTables())
        return false;
    return InTransaction([&] {
        if (!Run(QStringLiteral("INSERT INTO series (name, first_id, last_id, next_id) VALUES (?, ?, ?, ?) "
                                "ON CONFLICT (name) DO NOTHING"),
                 {range.name, qint64(range.first), qint64(range.last), qint64(range.first)}))
            return false;
        QSqlQuery *q = nullptr;
        if (!Run(QStringLiteral("SELECT first_id, last_id FROM series WHERE name = ?"), {range.name}, &q))
            return false;
        if (!q->next())
            return Fail(Reason(q->lastError()));
        const quint32 first = quint32(q->value(0).toLongLong());
        const quint32 last = quint32(q->value(1).toLongLong());
        q->finish();
        if (first == range.first && last == range.last)
            return true;
        m_error = texts::kSeriesOtherRange.arg(range.name, SeriesIdText(first), SeriesIdText(last),
                                              SeriesIdText(range.first), SeriesIdText(range.last));
        return false;
    });
}

std::optional<QString> Store::ReserveSeriesId(const QString &series, qint64 entry, const QString &station)
{
    const auto bounded = m_watchdog.Arm(m_db);
    std::optional<QString> id;
    const bool reserved = InTransaction([&] {
        QSqlQuery *q = nullptr;
        if (!Run(QStringLiteral("UPDATE series SET next_id = next_id + 1 WHERE name = ? AND next_id <= last_id"),
                 {series}, &q))
            return false;
        if (q->numRowsAffected() != 1) {
            m_error = texts::kSeriesExhausted.arg(series);
            return false;
        }
        if (!Run(QStringLiteral("SELECT next_id - 1 FROM series WHERE name = ?"), {series}, &q))
            return false;
        if (!q->next())
            return Fail(Reason(q->lastError()));
        id = SeriesIdText(quint32(q->value(0).toLongLong()));
        q->finish();
        if (!Run(QStringLiteral("INSERT INTO series_ids (series, meter_id, state, record_id, station, reserved) "
                                "VALUES (?, ?, ?, ?, ?, ?)"),
                 {series, *id, OutcomeKey(Outcome::Unknown), entry > 0 ? QVariant(entry) : QVariant(QMetaType::fromType<qint64>()),
                  station, TimeText(QDateTime::currentDateTimeUtc())}))
            return false;
        return entry <= 0
               || Run(QStringLiteral("INSERT INTO series_entries (record_id, series) VALUES (?, ?) "
                                     "ON CONFLICT (record_id) DO NOTHING"),
                      {entry, series});
    });
    return reserved ? id : std::nullopt;
}

bool Store::SetSeriesIdState(const QString &series, const QString &id, Outcome state)
{
    const auto bounded = m_watchdog.Arm(m_db);
    return InTransaction([&] {
        QSqlQuery *q = nullptr;
        if (!Run(QStringLiteral("UPDATE series_ids SET state = ? WHERE series = ? AND meter_id = ?"),
                 {OutcomeKey(state), series, id}, &q))
            return false;
        return q->numRowsAffected() == 1 || Fail(texts::kSeriesIdMissing.arg(series, id));
    });
}

std::optional<SeriesId> Store::FindSeriesId(const QString &series, const QString &id)
{
    const auto bounded = m_watchdog.Arm(m_db);
    m_error.clear();
    if (!HasSeriesTables())
        return std::nullopt;
    QSqlQuery *q = nullptr;
    if (!Run(QStringLiteral("SELECT meter_id, state, record_id, station FROM series_ids WHERE series = ? AND "
                            "meter_id = ?"),
             {series, id}, &q))
        return std::nullopt;
    std::optional<SeriesId> found;
    if (q->next())
        found = SeriesId{q->value(0).toString(), OutcomeFromKey(q->value(1).toString()).value_or(Outcome::Unknown),
                         q->value(2).toLongLong(), q->value(3).toString()};
    q->finish();
    return found;
}

bool Store::TieToSeries(qint64 entry, const QString &series)
{
    const auto bounded = m_watchdog.Arm(m_db);
    return MakeSeriesTables()
           && InTransaction([&] {
                  return Run(QStringLiteral("INSERT INTO series_entries (record_id, series) VALUES (?, ?) "
                                            "ON CONFLICT (record_id) DO NOTHING"),
                             {entry, series});
              });
}

std::optional<SeriesState> Store::StateOfSeries(const QString &series)
{
    const auto bounded = m_watchdog.Arm(m_db);
    if (!HasSeriesTables()) {
        m_error = texts::kSeriesUnknown.arg(series);
        return std::nullopt;
    }
    QSqlQuery *q = nullptr;
    if (!Run(QStringLiteral("SELECT first_id, last_id, next_id FROM series WHERE name = ?"), {series}, &q))
        return std::nullopt;
    if (!q->next()) {
        m_error = q->lastError().isValid() ? Reason(q->lastError()) : texts::kSeriesUnknown.arg(series);
        return std::nullopt;
    }
    SeriesState state;
    state.range = SeriesRange{series, quint32(q->value(0).toLongLong()), quint32(q->value(1).toLongLong())};
    const qint64 next = q->value(2).toLongLong();
    q->finish();
    state.left = next <= state.range.last ? quint32(state.range.last - next + 1) : 0;
    if (!Run(QStringLiteral("SELECT meter_id, state, record_id, station FROM series_ids WHERE series = ? "
                            "ORDER BY meter_id"),
             {series}, &q))
        return std::nullopt;
    while (q->next()) {
        const SeriesId id{q->value(0).toString(), OutcomeFromKey(q->value(1).toString()).value_or(Outcome::Unknown),
                          q->value(2).toLongLong(), q->value(3).toString()};
        if (id.state == Outcome::Ok) {
            ++state.programmed;
            continue;
        }
        ++(id.state == Outcome::Unknown ? state.unknown : state.failed);
        state.review.append(id);
    }
    if (q->lastError().isValid()) {
        m_error = texts::kQueryFailed.arg(ShownLocation(m_location), Reason(q->lastError()));
        return std::nullopt;
    }
    return state;
}

} // namespace record
