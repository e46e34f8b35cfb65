#pragma once
// One entry of the record: what an operation did to which meter, from where,
// by whom, with which values and telegrams, and how it ended. Plain values;
// the session fills them in, the store keeps them, the front ends list them.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace record {

// How an operation ended. Unknown is what a change holds from its start
// until it is completed: a process that died or a cable pulled in between
// leaves it so, and so does a user's interruption once a telegram of the
// change went out. Aborted: interrupted by the user before anything of it
// was sent.
enum class Outcome { Unknown, Ok, Failed, Refused, Aborted };

// The key each outcome is stored and filtered by: "unbekannt", "ok",
// "fehler", "abgelehnt", "abgebrochen".
QString OutcomeKey(Outcome outcome);
std::optional<Outcome> OutcomeFromKey(const QString &key);

// One value of the operation. A read gives `read` only; a write gives each
// value as the meter held it before (`read`), as written and as read back.
struct Value {
    QString name;
    QString read;
    QString written;
    QString readBack;
    bool operator==(const Value &) const = default;
};

// One try's telegram as the communication log shows it: what went out,
// what came for it, and the line on what became of it (empty for an
// answered try that needed no other). Hex is kept as raw bytes.
struct Telegram {
    QByteArray tx;
    QByteArray rx;
    QString note;
    bool operator==(const Telegram &) const = default;
};

// Where and by whom: the same for every operation of one front end run,
// but port, device and baud rate, which the session fills in per operation.
struct Context {
    QString station;  // host name
    QString user;     // operating-system user
    QString version;  // program version
    QString commit;   // the commit it was built from
    QString mode;     // "normal" or "werk" (factory)
    bool operator==(const Context &) const = default;
};

// The operating modes as the record names them.
inline const QString kModeNormal = QStringLiteral("normal");
inline const QString kModeFactory = QStringLiteral("werk");

// This computer's name and the user running the program; version, commit
// and mode are the front end's to fill in.
Context ThisStation();

struct Entry {
    qint64 id = 0;             // given by the store
    QDateTime start;           // UTC
    QDateTime end;             // UTC; invalid while a change runs
    Context context;
    QString port;              // as chosen ("COM2")
    QString device;            // what it stands for ("/dev/ttyUSB0", "tcp://...")
    int baud = 0;              // the PC's rate
    QString address;           // primary ("5", "254") or secondary ("12345678" or a mask)
    QString meterId;           // as read; empty when nothing answered
    QString manufacturer;
    QString meterVersion;
    QString medium;
    QString operation;         // "lesen", "schreiben", "reset", ...
    QString parameters;        // what was asked, as one line
    QList<Value> values;
    Outcome outcome = Outcome::Unknown;
    QString message;           // the message the user got; empty for a plain success
    QList<Telegram> telegrams;

    bool operator==(const Entry &) const = default;
};

// What a query keeps; empty fields keep everything.
struct Filter {
    QString meterId;
    QString address;
    QString operation;
    std::optional<Outcome> outcome;
    QDateTime from;  // start at or after
    QDateTime to;    // start at or before
    QString series;  // entries tied to this factory series
};

// A factory series: the meter IDs it hands out, first to last (8 digits).
struct SeriesRange {
    QString name;
    quint32 first = 0;
    quint32 last = 0;
};

// An ID of a series as handed out: unknown from its reservation until the
// meter's write ended (a station killed in between leaves it so), then ok
// or failed. No ID is handed out twice, whatever became of it.
struct SeriesId {
    QString id;  // 8 digits, as the meter carries it
    Outcome state = Outcome::Unknown;
    qint64 entry = 0;  // the record entry of the meter's step; 0 for none
    QString station;
    bool operator==(const SeriesId &) const = default;
};

// Where a series stands: IDs programmed, failed, unknown, and left.
struct SeriesState {
    SeriesRange range;
    int programmed = 0;
    int failed = 0;
    int unknown = 0;
    quint32 left = 0;
    QList<SeriesId> review;  // the failed and unknown IDs, oldest first
};

// An 8-digit series ID as text ("27000001").
QString SeriesIdText(quint32 id);

// Telegram bytes as the record keeps and shows them: upper-case hex pairs
// with blanks between ("68 1F 1F 68").
QString HexText(const QByteArray &bytes);

// Times as the record keeps them: UTC, ISO 8601 with milliseconds
// ("2026-12-16T01:30:00.123Z"), so that text order is time order.
QString TimeText(const QDateTime &time);
QDateTime TimeFromText(const QString &text);

} // namespace record
