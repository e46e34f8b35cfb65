#pragma once
// Every JSON result (one line each, through QJsonDocument): the read's
// object, a command telegram's, the write's, the arrays of the scans and the
// record's entries. qzrmbus-cli prints them, the window's exports write the
// same. Keys and types as the documentation's schema lists them. Pure
// functions of what the session's operations return.

#include "meter_session.h"
#include "output_text.h"
#include "record.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace output {

// One data record: `storage`, `tariff`, `subunit`, `function`,
// `quantity`, `value` (number scaled to `unit`, string for texts, dates and
// binary data, null when invalid), `unit`, `dif`, `vif` (upper-case hex of
// the chains), and `error` only on a malformed record.
QJsonObject DataRecordJson(const meter::DataRecord &record);
QJsonArray DataRecordsJson(const QList<meter::DataRecord> &records);

// One JSON object for the answer received from `address`. Values that are
// numbers are JSON numbers (energies in kWh and powers in kW, version,
// status, addresses); a date or date-time is ISO 8601
// ("2009-03-05T13:07:00", "2009-11-17", the two-digit year taken as 20yy)
// or null when it is no valid calendar date, and the key + "Text" holds the
// window's text; "rawHex" is the whole (first) answer in hexadecimal.
// `known` false gives the identity and raw fields only. With `records`, also
// "telegrams", "moreRecords" and the "records" array (each record as
// DataRecordsJson gives it).
QJsonObject MeterObject(uint8_t address, const TMeterHeader &header, const QByteArray &answer, bool known,
                        const ReadRecords *records = nullptr);

// The records of a read, joined over its telegrams, with how far it came.
ReadRecords RecordsOfRead(const session::MultiReadResult &read);

// One meter of a read of several, as a line of its own: `read` (its
// MeterObject) when an answer is shown, else an object with its "address"
// alone; "selection" the secondary address it was selected by (16 hex
// digits) when it was; "outcome" "ok", or "failed" with the "error" (the
// message) and, from the command line, the "exitCode" it ends with for it.
QJsonObject MeterOutcomeObject(QJsonObject read, const QString &selection, const QString &error,
                               std::optional<int> exitCode);

// One reading of a watch: its time and, per watched record in their
// order, the record as read, none where the read failed or the record was
// missing; why the read brought no values (empty when it did).
struct WatchReading {
    QDateTime time;
    QList<std::optional<meter::DataRecord>> records;
    QString failure;
};
// A record a watch follows: the telegram of the read it comes in (from 1)
// and the record as first read.
struct WatchedRecordJson {
    int telegram = 0;
    meter::DataRecord first;
};
// A watch as one JSON object, by the command line's conventions: the
// meter's identity, the records described (telegram, storage, tariff,
// subunit, function, quantity, unit, dif, vif), then each reading's time
// (ISO 8601) and values in the records' units (null for none), with the
// failure under "error" where there is one.
QString WatchJson(const TMeterHeader &header, const QList<WatchedRecordJson> &records,
                  const QList<WatchReading> &readings);

// A date-time (type F) or date (type G) as ISO 8601, or an empty string when
// it is no valid date (day 0, month 13, hour 24, minute 60, year above 99).
QString IsoDateTime(const meter::DateTimeParts &t);
QString IsoDate(const meter::DateTimeParts &d);

// What a command telegram was and how it went: command, address,
// telegramHex, answerHex, outcome ("acknowledged" or "broadcast"), tries.
QJsonObject ExchangeObject(const QString &command, uint8_t address, const session::ExchangeRecord &exchange,
                           int tries);

// An object as one line, with "baud" (the rate a search found) when given.
QString Json(QJsonObject object, std::optional<int> baud);

// A written value under the key a read's JSON uses for it, in its type.
struct WrittenValue {
    QString key;
    QJsonValue value;
};
// The write as a station log keeps it: the write telegram's exchange, each
// value given as sent, and, with `readBack` (a read's object), as read back
// and which options differ.
QString WriteJson(const QJsonObject &exchange, const QList<WrittenValue> &sent, const QJsonObject *readBack,
                  const QStringList &differing);

// The meters a primary scan found, and those of a secondary scan (the IDs
// several meters share as objects with "shared" true).
QString ScanJson(const session::ScanResult &result);

// One entry of the record as an object, an element of protokoll's array:
// its fields (times ISO 8601 UTC, "end" null while a change runs or after
// one that never completed), "values" as objects {name, read, written,
// readBack} and "telegrams" as {tx, rx, note} (hex with blanks).
QString RecordEntryJson(const record::Entry &entry);
// The entries as one array of such objects.
QString RecordJson(const QList<record::Entry> &entries);
QString SecondaryScanJson(const session::SecondaryScanResult &result);

// A change whose entry in the record could not be completed, as a line of
// its own after the command's: {"record": {"complete": false, "message": ...}}.
QString RecordIncompleteJson(const QString &message);

} // namespace output
