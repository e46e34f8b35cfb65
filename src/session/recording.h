#pragma once
// The session's side of the record: where it records (record::Store), what
// it may do without it, and one operation's entry from its start to its end.
// A change is recorded as started before its first telegram and completed
// after its last; a read, scan or search is added once at its end; a watch
// is begun at its start and each reading added as it comes. When the
// store cannot be written, a change is refused unless the record is
// optional; a read goes on, and the front end is warned.

#include "mbus_frame.h"
#include "record.h"
#include "settings.h"
#include "store.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace texts {
// A change refused for want of its record; %1 why the record cannot be written.
inline const QString kRecordRequired = QStringLiteral(
    "Das Protokoll lässt sich nicht schreiben, daher wird nichts an den Zähler gesendet:\r\n%1\r\n"
    "Ohne Protokoll ändern: [Protokoll] Pflicht=0 in der Konfigurationsdatei.");
inline const QString kRecordCaption = QStringLiteral("Protokoll");
inline const QString kRecordAborted = QStringLiteral("Abgebrochen");
inline const QString kRecordDeclined = QStringLiteral("Nicht bestätigt, nichts gesendet");
inline const QString kRecordNotTaken = QStringLiteral("Quittiert, aber nicht übernommen: %1");
// An interruption by the user (Ctrl+C, SIGTERM, the window's Abbrechen).
inline const QString kRecordUserAbort = QStringLiteral("vom Benutzer abgebrochen");
// A telegram recorded before it went out, whose answer has not come (yet).
inline const QString kRecordAwaitingAnswer = QStringLiteral("gesendet, Antwort ausstehend");
// A change whose entry could not be completed; %1 what the meter got, %2 why.
inline const QString kRecordIncomplete = QStringLiteral(
    "Das Protokoll dieser Änderung ist unvollständig: %2\r\nAm Zähler: %1");
inline const QString kRecordMeterChanged = QStringLiteral("die Änderung ist ausgeführt und quittiert.");
inline const QString kRecordMeterUnknown =
    QStringLiteral("Telegramme der Änderung wurden gesendet; ob der Zähler sie übernommen hat, ist unbekannt (%1).");
inline const QString kRecordMeterUntouched = QStringLiteral("nichts gesendet, was ihn ändert.");
} // namespace texts

namespace session {

// The operations as the record names them (`qzrmbus-cli protokoll
// --operation`).
namespace operation {
inline const QString kRead = QStringLiteral("lesen");
inline const QString kWrite = QStringLiteral("schreiben");
inline const QString kReset = QStringLiteral("reset");
inline const QString kMeterBaud = QStringLiteral("baudrate");
inline const QString kRtc = QStringLiteral("rtc");
inline const QString kFreeze = QStringLiteral("einfrieren");
inline const QString kScan = QStringLiteral("scan");
inline const QString kSearch = QStringLiteral("suche");
inline const QString kRateSearch = QStringLiteral("baudsuche");
inline const QString kWatch = QStringLiteral("beobachten");
} // namespace operation

// Where the session records its operations and what it may do without.
struct Recording {
    record::Store *store = nullptr;  // not owned; nullptr when none could be opened
    QString unavailable;             // why there is no store
    bool required = true;            // a change that cannot be recorded is refused
    bool reads = true;               // reads, scans and searches are recorded too
    record::Context context;
};

// The record a front end works with: `chosen` (the command line's
// --protokoll) when given, else [Protokoll] Datenbank, else the default
// file.
QString RecordLocation(const QString &chosen, const config::Settings &settings);

// Opens the record at RecordLocation, with the settings' rules and
// `context`, checked for damage unless `access` says otherwise (a front end
// that changes meters). `store` receives it, or nullptr when it cannot be
// opened (the recording says why).
Recording OpenRecording(const QString &chosen, const config::Settings &settings, record::Context context,
                        std::unique_ptr<record::Store> &store,
                        record::Store::Access access = record::Store::Access::WriteChecked);

enum class RecordKind {
    Change,  // recorded as started before its first telegram
    Read,    // recorded once at its end; its meter is the one that answered
    Scan,    // recorded once at its end; many meters may answer
    Watch,   // recorded as started, each reading's values added as they come, completed at its end
};

// One operation's entry. Inactive without a Recording, and for a read while
// reads are not recorded.
class OperationRecorder {
public:
    using Warn = std::function<void(const QString &)>;
    OperationRecorder(const Recording *recording, RecordKind kind, record::Entry entry, Warn warn);
    // An operation left without Finish (an exception of the port) is
    // completed as ended by an error; for a change, whether the meter took
    // it is unknown.
    ~OperationRecorder();
    OperationRecorder(const OperationRecorder &) = delete;
    OperationRecorder &operator=(const OperationRecorder &) = delete;

    // A change may go out: it was recorded as started, or the record is
    // optional. Otherwise Problem() says why it is refused.
    bool Allowed() const { return m_allowed; }
    const QString &Problem() const { return m_problem; }
    // Why a change's entry could not be kept up to date or completed; empty
    // while it holds (and for a change let through without a record).
    const QString &Incomplete() const { return m_incomplete; }
    // The next telegram changes the meter. Until it goes out the meter is
    // as it was, whatever was read.
    void ChangeNext() { m_changeNext = true; }
    bool Changed() const { return m_changing; }
    // The entry as it stands, and its key in the store once stored.
    const record::Entry &Entry() const { return m_entry; }
    std::optional<qint64> Id() const { return m_id; }
    // The entry's operation and parameters, for a change begun before the
    // steps that lead to it.
    void SetOperation(const QString &operation, const QString &parameters);

    // A telegram about to go out: a change has it recorded (its answer
    // pending) before it is on the line.
    void Sending(const QByteArray &tx);
    // An exchange's telegrams with their answers, in place of those
    // announced by Sending; a change has them recorded at once.
    void AddTelegrams(const QList<record::Telegram> &telegrams);
    // The port and device, for an operation refused before its port opened.
    void SetPort(const QString &port, const QString &device);
    // The meter the operation reached, from an answer's header; the first
    // one counts. A scan's meters are its values instead.
    void SetMeter(const TMeterHeader &header);
    // The meter as a selection names it, until an answer tells more.
    void SetSelectedMeter(const QString &id, const QString &manufacturer, const QString &medium);
    // The values a change means to write, each with its value as read.
    void SetValues(const QList<record::Value> &values);
    // A watch's reading: its values added to the entry, and to the store at
    // once.
    void AppendValues(const QList<record::Value> &values);
    // A change: its entry as it stands recorded now. False when it cannot
    // be (Incomplete says why); true for anything else.
    bool Keep();
    // Ends the entry: its outcome and message, and the values.
    void Finish(record::Outcome outcome, const QString &message, const QList<record::Value> &values = {});
    // Ends an entry left without Finish: interrupted by the user, or by an
    // error of the port.
    void FinishInterrupted(bool byUser);

private:
    void Store();
    bool Kept(bool ok);

    const Recording *m_recording;
    RecordKind m_kind;
    record::Entry m_entry;
    Warn m_warn;
    std::optional<qint64> m_id;
    bool m_active = false;
    bool m_allowed = true;
    bool m_meterSet = false;
    bool m_finished = false;
    bool m_changeNext = false;
    bool m_changing = false;
    qsizetype m_pending = 0;  // telegrams announced by Sending, at the end of the list
    QString m_problem;
    QString m_incomplete;
};

} // namespace session
