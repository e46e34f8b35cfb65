#pragma once
// The command layer under the window and the command line: one meter session
// owns the link controller (LinkController) with its port map and runs every meter
// command the same way for both front ends: the pause a command needs in
// front of its telegram, the exchange, the telegram log (through a callback)
// and the classification of the outcome into a result. A result carries the
// status, and for a failure the message and caption the user is shown;
// formatting and presentation are left to the front end.
//
// Widget-free. The operations wait in the event loop like the link
// controller does, so a front end stays responsive meanwhile; one operation
// runs at a time, a second one started from inside that wait is refused.
// Port failures leave an operation as PortError, as they leave the link
// controller.

#include "inifile.h"
#include "link_controller.h"
#include "mbus_records.h"
#include "meter_response.h"
#include "recording.h"
#include "secondary_address.h"
#include "settings.h"
#include "write_command.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace session {

// The baud rates of an M-Bus line: the PC's port and the meter's own rate
// (its baud-rate command) take the same three.
enum class BaudRate { Baud300, Baud2400, Baud9600 };
// 300, 2400 or 9600 as a rate; nullopt for any other number.
std::optional<BaudRate> BaudRateFromValue(int value);
int BaudValue(BaudRate rate);

// Where a front end starts when not told otherwise: 254 reaches whichever
// single meter is on the line, without knowing its primary address; 2400
// baud is the meter's own default.
inline constexpr uint8_t kDefaultAddress = 254;
inline constexpr BaudRate kDefaultBaudRate = BaudRate::Baud2400;
// Telegrams a read asks for at most while the meter announces more records
// (unless told otherwise).
inline constexpr int kReadTelegrams = 16;
// The rates a search for a meter's rate tries, the most common first: the
// factory's 2400, then 9600, then 300.
inline constexpr BaudRate kSearchRates[] = {BaudRate::Baud2400, BaudRate::Baud9600, BaudRate::Baud300};

// How a meter command ended.
enum class Status {
    Ok,                  // answered or acknowledged
    Broadcast,           // sent to 255: no meter answers, the silence is its normal end
    PortWriteError,      // the port did not take the telegram in time
    Timeout,             // no valid answer after every try
    CommError,           // the exchange ended in no known state, or another one was running
    UnknownMeter,        // an answer, but not from the meter whose layout this program reads
    MeterError,          // the meter reported an application error (CI 0x70) instead of its data
    NotAnAnswer,         // a long frame came whose C field is no RSP_UD: no valid answer
    AddressRefused,      // not 0-250, 254 or 255
    InputRefused,        // a value of the write failed its check
    WriteAccessInvalid,  // factory values to write while the write-access value is malformed
    Aborted,             // ended by Abort (the window closes); the log tells it, no message
    SeveralMeters,       // a change to 254 refused: more than one meter answered there
    Declined,            // the front end's confirmation of a write said no; nothing was sent
    RateFixed,           // a search over rates on a port whose rate cannot be set (raw tcp://); nothing was sent
    RecordUnavailable,   // a change refused: the record cannot be written and is required; nothing was sent
};

// What the line carried in an exchange that ended without a valid answer,
// from what its tries saw; the worst one counts.
enum class Heard {
    Nothing,     // no byte at all (or nothing was sent)
    WrongKind,   // only the other kind of answer (0xE5 to a read, a long frame to a command)
    Unreadable,  // bytes that made no valid answer: several meters answering at once, or a broken line
    Endless,     // bytes kept coming until the try's bound: a disturbed line
};

struct Result {
    Status status = Status::Ok;
    QString text;     // the message for the user; empty for Ok and Broadcast
    QString caption;  // its caption
    // For a Timeout: what came instead of an answer. Unreadable at a
    // primary address is a collision, and the text says so.
    Heard heard = Heard::Nothing;

    bool Ok() const { return status == Status::Ok || status == Status::Broadcast; }
    bool Collision() const { return status == Status::Timeout && heard == Heard::Unreadable; }
};

// One telegram as the communication log shows it: the TX line and its
// bytes, the RX line and what came for it, then what became of the try
// (empty for an answered try that needed no other). A try whose telegram
// never went out has no bytes, only its line.
struct LoggedTelegram {
    QByteArray tx;
    QByteArray rx;
    QString reason;
};

// One exchange as the communication log shows it: any notes on it, the link
// reset (SND_NKE) sent ahead of it, if any, as a pair of its own, then every
// try: its telegram, what arrived for it (garbled bytes included; the answer
// accepted for the answered try) and a line on what became of it, unless
// the only try was answered ("Versuch 1: keine Antwort").
struct ExchangeRecord {
    QStringList notes;   // lines logged first (what a broadcast write left out)
    QByteArray resetTx;  // the SND_NKE sent ahead of the telegram; empty when none
    QByteArray resetRx;  // its answer (0xE5), empty when none came
    QByteArray tx;       // the telegram written (the last try's; a retry repeats it)
    QByteArray rx;       // the answer accepted in this exchange; empty when none
    QStringList tries;   // what became of each try; empty when the only try was answered
    QList<QByteArray> received;  // what arrived for each try whose telegram went out

    // Telegrams that went out: one line per try when more than one went
    // out or the one failed.
    int Tries() const { return tries.isEmpty() ? 1 : int(tries.size()); }
    // The pairs the log shows, in order: the link reset's, then each try's.
    QList<LoggedTelegram> Logged() const;
};

// A step of an exchange as it happens, for a log that follows the line: a
// telegram the port took (Sent: its bytes), or a try over (Ended: what
// arrived for it as the log shows it, and its line as in
// ExchangeRecord::tries, none for the link reset and for a first try
// answered), or a try whose telegram never went out (NotSent: its line
// alone). The steps of an exchange give the lines of its Logged() in order.
struct LineStep {
    enum class Kind { Sent, Ended, NotSent };
    Kind kind = Kind::Sent;
    QByteArray bytes;
    QString reason;
};

struct ReadResult : Result {
    bool answered = false;  // an answer came (a broadcast gets none)
    bool known = false;     // ... from the meter whose layout this program reads
    // The answer's identity, only from a header that lies within its data
    // (meter::AnswerHeader): without a long header, Id and Manufacturer are
    // empty.
    TMeterHeader header;
    QByteArray answer;      // the whole answer, when answered
    // MeterError: the code of the meter's application error.
    std::optional<uint8_t> applicationError;
};

// A read over as many telegrams as the meter has to send. The fields of
// ReadResult are the first answer's; the status is that of the last
// exchange, so a follow-up that fails makes the whole read fail.
struct MultiReadResult : ReadResult {
    // False when a follow-up telegram the meter announced never came: the
    // status is that exchange's failure, `answers` and `decoded` hold what
    // came before it, `failedTelegram` counts the missing one (from 1).
    bool complete = true;
    int failedTelegram = 0;
    QList<QByteArray> answers;           // every answer accepted, in order
    QList<meter::VariableData> decoded;  // each answer's data records
    // The last answer announced more records (DIF 0x1F) but the limit of
    // telegrams was reached.
    bool moreRecords = false;
    // Every telegram read is a variable data structure whose records were
    // all decoded without a fault: a meter of any type that has been read.
    bool Readable() const;
};

struct WriteResult : Result {
    std::optional<meter::WriteValue> field;  // the refused value (InputRefused)
    QByteArray data;                         // the data part sent
};

// The values a write can change, as the read-back compares them.
using WriteValue = meter::WriteValue;

// What a verified write did: the read ahead of it, the SND_UD (the data part
// and its exchange), the read-back and the values it does not hold. The
// status is that of the step that ended the write; a refusal of the values
// comes with its field as for Write.
struct VerifiedWriteResult : WriteResult {
    ReadResult before;             // the meter's answer ahead of the write
    meter::WriteInput sent;        // the values written: the changes over what the meter held
    QList<WriteValue> changed;     // the values asked for, in the order of WriteValue
    bool acknowledged = false;     // the SND_UD was acknowledged (0xE5)
    ExchangeRecord writeExchange;  // the SND_UD's exchange, as the log showed it
    bool readBack = false;         // read back after the acknowledgement, and the answer is fresh (not a repetition)
    ReadResult after;              // the read-back answer, when read back
    QList<WriteValue> notTaken;    // the values asked for that the read-back does not hold
};

struct ScanHit {
    uint8_t address = 0;
    meter::IdentityTexts identity;
    int baud = 0;              // the PC's rate it answered at
    TMeterHeader header;       // the answer's header, the medium included
};
struct ScanResult : Result {
    QList<ScanHit> meters;     // in the order of their addresses (a scan over rates: rate by rate)
    // Addresses whose tries brought only unreadable answers: several meters
    // answered at once (a collision), in the order of the addresses.
    QList<uint8_t> collisions;
    QList<int> collisionBauds; // the PC's rate of each collision, in step with `collisions`
};

// The rate a meter answered at. The status is Ok once a rate answered
// cleanly, whatever the answer was.
struct BaudSearchResult : Result {
    std::optional<BaudRate> rate;  // the rate found; the PC is left at it
    ReadResult read;               // the REQ_UD2's answer at that rate
};
// What a scan tells while it runs; any may be left empty.
struct ScanObserver {
    std::function<void(int address, int found)> asking;      // before each address
    std::function<void(const ScanHit &hit, int found)> found;  // each meter as it answers
    std::function<void(int address)> collision;             // each address with a collision
};

// A selection by secondary address. A clean 0xE5 alone cannot tell one
// meter from several (two simultaneous 0xE5 on a wired bus merge into one),
// so the selection is followed by a REQ_UD2 at 253: only a clean RSP_UD from
// a meter whose identity fits the mask makes it Single. A garbled
// acknowledgement, or an acknowledgement followed by a garbled or no RSP_UD,
// is a Collision; no acknowledgement at all is None. The status is Ok
// whatever the outcome; a failure of the port or an abort is its own.
struct SelectResult : Result {
    meter::SelectionOutcome outcome = meter::SelectionOutcome::None;
    int selectionTries = 0;   // selection telegrams sent
    int verificationTries = 0; // REQ_UD2 at 253 sent after the acknowledgement; 0: none
    ReadResult read;          // Single: the REQ_UD2's answer, as Read at 253 gives it
};

// A read by secondary address (ReadSelected): the selection, and the read
// that followed it.
struct SelectedReadResult : MultiReadResult {
    SelectResult selection;
};

// A meter a read of several goes to: at its primary address, or selected by
// its secondary address (read at 253, then deselected); at its own rate
// when one is given, else at the PC's.
struct MeterTarget {
    std::optional<uint8_t> primary;
    std::optional<meter::SecondaryAddress> secondary;
    std::optional<BaudRate> rate;
};

// A read of several meters (ReadMeters): each meter's read in the order
// given, as far as the read came. The status is Ok whatever became of each
// meter; Aborted when Abort ended it, a refusal while another operation
// runs.
struct MetersReadResult : Result {
    QList<SelectedReadResult> meters;
};

struct SecondaryHit {
    TMeterHeader header;  // ID, manufacturer, version, medium; A field = primary address
    QByteArray answer;    // its RSP_UD
};
struct SecondaryScanResult : Result {
    QList<SecondaryHit> meters;  // in the order found
    QStringList sharedIds;       // IDs several meters answered to, with no digit left to split
    int selections = 0;          // selection telegrams (SND_UD CI 0x52), every try counted
    int verifications = 0;       // REQ_UD2 at 253 after an acknowledged selection, every try counted
};
// What a secondary scan tells while it runs; either may be left empty.
struct SecondaryScanObserver {
    std::function<void(const meter::SecondaryAddress &mask, int found)> selecting;  // before each selection
    std::function<void(const SecondaryHit &hit, int found)> found;                  // each meter as it is found
};

struct SeriesProfile;
struct SeriesMeterResult;

class MeterSession : public QObject {
    Q_OBJECT
public:
    explicit MeterSession(QObject *owner = nullptr);
    ~MeterSession() override;

    // The link controller, to read its settings and device and to hear of
    // its port opening; operations and settings go through this class only,
    // and their results say what the line did.
    const LinkController &Link() const { return *m_link; }

    // Port names such as "COM2" open the device the map names.
    void UsePorts(const PortMap &ports);
    // Closes the port if open, opens `portName`, RTS and DTR on. PortError
    // when it cannot be opened; the name stays set for the next try.
    // Returns false, changing nothing, while an exchange runs.
    bool OpenPort(const QString &portName);
    // The PC's baud rate; the time-outs follow at the next exchange.
    void SetBaudRate(BaudRate rate);
    // The rate the PC is at now (a rate search or a read at a meter's own
    // rate may have moved it).
    BaudRate PcBaudRate() const { return BaudRateFromValue(m_link->BaudValue()).value_or(kDefaultBaudRate); }
    // The response time-out of every try in ms instead of the one the
    // telegram and baud rate give (0: that one again), and the number of
    // tries of an exchange, for the exchanges that follow.
    void SetResponseTimeout(int ms);
    void SetTries(int tries);

    // The wait in front of a telegram that follows a user action at once.
    // Defaults to a wait in the event loop; the window puts its Delay in.
    std::function<void(int ms)> Pause;
    // Called after every exchange, before its outcome is classified.
    std::function<void(const ExchangeRecord &)> OnExchange;
    // Each step of an exchange as it happens (LineStep). Unset: nothing.
    std::function<void(const LineStep &)> OnLineStep;
    // Asked by WriteVerified between its read and its SND_UD, once the
    // merged values passed their checks: `before` is what the meter holds,
    // `sent` what the telegram will carry. False ends the write as Declined
    // before anything is sent. Unset: no question.
    std::function<bool(const ReadResult &before, const meter::WriteInput &sent)> ConfirmWrite;

    // Records every operation from now on in `recording.store` (not owned;
    // it must outlive the session or the next call): a change as started
    // before its first telegram and completed after its last, a read, scan
    // or search once at its end (unless `recording.reads` is false). A
    // change that cannot be recorded is refused as RecordUnavailable while
    // `recording.required`; otherwise it goes on, as a read does, and
    // OnRecordWarning tells why nothing was recorded. Without a call
    // nothing is recorded. Selections and deselections are steps of the
    // read or write that follows and are not recorded on their own.
    void UseRecord(const Recording &recording);
    std::function<void(const QString &)> OnRecordWarning;
    // A change whose entry could not be kept up or completed (the store
    // failed after its start): the message names what the meter got and
    // why the record is incomplete. Such a change is never done in the
    // front end's eyes.
    std::function<void(const QString &)> OnRecordIncomplete;
    // Begins the entry of the change `operation` to `address` (a primary
    // address, or the selection's secondary one) ahead of the steps that
    // lead to it (a rate search, a selection): their telegrams go into it,
    // and the next change operation takes it over. RecordUnavailable when
    // it cannot be written and the record is required: nothing may be sent.
    Result PrepareChange(const QString &operation, const QString &address);
    // Ends a prepared change that never came to its operation, with the
    // outcome of `r` (an abort: interrupted by the user).
    void EndPreparedChange(const Result &r);
    // A watch of one meter is one entry ("beobachten"), not one per read:
    // begun with the meter's address and the watch's parameters, each
    // reading's values added as it comes (the watch's reads have no entries
    // of their own meanwhile), ended by EndWatch. A record that cannot be
    // written only warns: a watch changes nothing on the meter.
    void BeginWatch(const QString &address, const QString &parameters);
    // One reading of the watch: `header` names the meter (the first one
    // counts), `values` its values as the record keeps them.
    void AddWatchReading(const TMeterHeader &header, const QList<record::Value> &values);
    void EndWatch(record::Outcome outcome, const QString &message);
    // Records a write that a front end refused before it reached the
    // session (its checks before the port opens): nothing was sent; `port`
    // is the one it was to go out on.
    void RecordRefusedWrite(const QString &port, uint8_t address, const meter::WriteInput &input,
                            const Result &refusal);

    // True while an operation runs (its pause and wait included).
    bool Busy() const { return m_running; }
    // Ends a waiting exchange at once, for a window that closes while a
    // meter keeps talking: the exchange ends as a time-out without further
    // tries, its try told as cancelled in the log, and the operation returns
    // Aborted (a scan asks no further address). An exchange still opening
    // its port sends nothing; an operation still in its pause is not
    // touched. An abort while OpenPort waits for its connection makes the
    // next operation return Aborted before its first telegram. Otherwise,
    // while nothing runs, it does nothing.
    void Abort();

    // The outcome of an exchange from the link status it ended with and the
    // address it went to: LinkStatus::Ok is Ok; a time-out at the broadcast address
    // 255 is Broadcast, the normal end of a broadcast (the caller may then
    // take the link status as LinkStatus::Ok); LinkStatus::WriteError, any other time-out and
    // any other status are failures with their message.
    static Result Classify(uint8_t linkStatus, uint8_t address);
    // The outcome of the last exchange to `address`: Aborted when Abort
    // ended it, else Classify of its link status.
    Result Outcome(uint8_t address) const;

    // Response time-out of a scan for a telegram of n bytes at `baud`, in
    // ms, counted from the write as the link does: the longest answer delay
    // EN 13757-2 allows a meter (330 bit times plus 50 ms) plus the
    // telegram's own line time (n characters of 11 bits), each rounded up.
    static int ScanTimeoutMs(int telegramLength, int baud);

    // The pause a meter still busy with the previous exchange needs.
    static constexpr int kCommandPauseMs = 200;

    // Whether `later`, an answer of the same meter as `earlier`, is a
    // repetition of it: its access number has not advanced. A meter counts
    // the access number up with every new RSP_UD and sends a repeated one
    // unchanged; the read-back of a write must not compare the values sent
    // against an answer given before the write.
    static bool IsRepeatedAnswer(const ReadResult &earlier, const ReadResult &later);
    // The address at which to read a meter back after a write to `address`:
    // from a primary address, the primary address the write sent (the meter
    // answers there from now on); 253 and 254 reach the meter whatever its
    // primary address and stay.
    static uint8_t ReadBackAddress(uint8_t address, const meter::WriteInput &input);

    // The address of the next exchange from the number a front end read:
    // 0-250, 254 (any single meter) or 255 (broadcast); nullopt for any
    // other number and for none (an address field left blank).
    static std::optional<uint8_t> CheckAddress(std::optional<int> number);
    // The refusal of an address, as both front ends report it.
    static Result AddressRefused();
    // The refusal of an answer from another device than the known meter.
    static Result UnknownMeter();

    // --- Operations ----------------------------------------------------------
    // REQ_UD2 at once, without a pause. A time-out at 255 is a Broadcast
    // result without an answer.
    ReadResult Read(uint8_t address);
    // The read of a meter whose records span several telegrams: REQ_UD2 to
    // the same address again while the answer ends its records with DIF
    // 0x1F, up to `maxTelegrams` telegrams in all (at least one). The link
    // controller toggles the frame count bit after each accepted answer, so
    // every request is a new one and the meter sends its next telegram.
    MultiReadResult ReadAll(uint8_t address, int maxTelegrams);
    // The same, going on from `first`, an answer already in hand from
    // `address`: the REQ_UD2 at 253 that proved a selection.
    MultiReadResult ReadAll(uint8_t address, int maxTelegrams, const ReadResult &first);
    // The write (SND_UD, CI 0x51): the values are checked in their fixed
    // order (InputRefused with the first refused field), factory values are
    // refused while the write-access value is malformed (WriteAccessInvalid);
    // nothing is sent then. Otherwise the pause, then the telegram. To the
    // broadcast address 255 only the rows of meter::ForBroadcast go out
    // (the record's notes name the rest); with none of them left the write
    // is refused (InputRefused without a field).
    WriteResult Write(uint8_t address, const meter::WriteInput &input, const config::WriteAccess &access);
    // The write as a technician needs it, in one operation: read the meter
    // (or take `first`, the answer that proved a selection at 253), merge
    // the changes over what it holds (the primary address, the ID and the
    // characteristics not given are sent back as read), check once, pause
    // once, SND_UD, and unless `readBack` is false pause and read back and
    // compare each value asked for (a clock may have moved on by a minute).
    // An answer from another device ends it as UnknownMeter before anything
    // is written; at 254 the one-meter rule (below) applies to the read.
    // ConfirmWrite is asked ahead of the SND_UD. Not for the broadcast
    // address: nothing answers the read.
    VerifiedWriteResult WriteVerified(uint8_t address, const meter::WriteInput &changes,
                                      const config::WriteAccess &access, bool readBack = true,
                                      const ReadResult *first = nullptr);
    // The checks of Write alone, without sending: its refusal, or nullopt
    // when the write may go out (for a front end that checks before it
    // opens the port).
    static std::optional<WriteResult> CheckWrite(const meter::WriteInput &input, const config::WriteAccess &access);
    // Every command that changes a meter and goes to 254 (WriteVerified,
    // reset, meter baud rate, RTC mode) reaches every meter on the line
    // there. It
    // first reads at 254 and goes on, after the pause, only when one clean
    // RSP_UD came: bytes that made no answer (several meters answering at
    // once) refuse it as SeveralMeters, and nothing that changes a meter is
    // sent. No answer at all fails as a read does.
    //
    // Application reset (CI 0x50) at once (after the read at 254).
    Result Reset(uint8_t address);
    // The meter's M-Bus baud rate (CI 0xB8, 0xBB, 0xBD), sent and
    // acknowledged at the PC's present rate; the PC side is left as it is.
    Result SetMeterBaudRate(uint8_t address, BaudRate rate);
    // Freeze to every meter (255, CI 0x54) after the pause; no meter answers.
    Result Freeze();
    // RTC calibration mode after the pause: on with CI 0xB3, off with the
    // application reset (the meter has no telegram of its own for that).
    Result Rtc(uint8_t address, bool on);
    // REQ_UD2 to each address of first..last, `tries` telegrams each at
    // most, with the given response time-out; addresses that stay silent are skipped. Ends at the
    // first failure other than silence, with that failure's result (and
    // the meters found so far).
    ScanResult Scan(int first, int last, int timeoutMs, const ScanObserver &observer = {}, int tries = 1);

    // Whether the PC can set the line's rate on the port in use: not on a
    // raw tcp:// gateway, whose line keeps the rate of its own setup.
    bool CanSetBaudRate() const;
    // The refusal of a search over rates on such a port.
    static Result RateFixed();
    // Finds the rate of the meter at `address`: at each of kSearchRates in
    // turn, SND_NKE once (waiting as long as a scan does), and where it is
    // acknowledged, a REQ_UD2 with the link's tries. The first rate whose
    // REQ_UD2 brings a valid frame is the meter's, and the PC stays at it.
    // A rate where the reset was acknowledged but no valid answer followed
    // (several meters at 254) ends the search with that failure. Otherwise
    // Timeout with the rates named. The PC's rate is restored unless a
    // rate was found. Refused as RateFixed where the rate cannot be set.
    BaudSearchResult FindBaudRate(uint8_t address);
    // Scan at each of kSearchRates in turn, each hit with its rate;
    // `timeoutMs` 0 waits ScanTimeoutMs of the REQ_UD2 at each rate. Ends
    // at the first failure other than silence. The PC's rate is restored.
    // Refused as RateFixed where the rate cannot be set.
    ScanResult ScanRates(int first, int last, int timeoutMs, const ScanObserver &observer = {}, int tries = 1);

    // Selects the meter(s) matching `address` (SND_UD, CI 0x52, to 253) and
    // checks with a REQ_UD2 at 253 that exactly one took it (SelectResult).
    // At once, with the link's tries and time-outs. The link's SND_NKE to
    // 253 goes out ahead of the selection only, never between it and the
    // exchanges at 253 that follow.
    SelectResult Select(const meter::SecondaryAddress &address);
    // SND_NKE to 253: the selected meter(s) leave the selection. No answer
    // ends as Timeout.
    Result Deselect();
    // The read of the meter `address` selects, as one operation for both
    // front ends: Select; when exactly one meter took it, ReadAll at 253 from
    // the answer that proved it; then Deselect wherever a meter may have
    // taken the selection (an acknowledgement came), unless the user
    // aborted. Without a Single selection nothing is read: the status is the
    // selection's when it failed, Ok otherwise, and `selection` tells. One
    // entry in the record under the secondary address, with every telegram
    // from the selection to the deselection; a selection no single meter
    // took is recorded as failed (SelectionFailure).
    SelectedReadResult ReadSelected(const meter::SecondaryAddress &address, int maxTelegrams);
    // Every meter matching `mask` by the wildcard tree search over the ID
    // digits (meter::SecondaryTreeSearch), each selection tried `tries`
    // times with the given response time-out (0: ScanTimeoutMs of each
    // telegram), then a deselection unless the last selection went
    // unacknowledged (which deselected every meter already). Ends at the
    // first failure other than the outcome of a selection, with that
    // failure's result (and the meters found so far).
    SecondaryScanResult ScanSecondary(const meter::SecondaryAddress &mask, int timeoutMs,
                                      const SecondaryScanObserver &observer = {}, int tries = 1);

    // --- Factory series (series_step.cpp, series_station.h) ----------------
    // One REQ_UD2 to `address`, one try, not recorded: a station's poll for
    // a meter coming or going, which would fill the record with silence.
    ReadResult Probe(uint8_t address);
    // One meter's step of the series `profile` at 254, recorded as a change
    // tied to the series: the one-meter read; "bereits programmiert" for a
    // meter that carries an ID the series programmed; otherwise the next ID
    // reserved in the store with the entry, the verified write of the ID
    // and the profile's values (at `now`) with `access`, and the ID's state
    // once it ended. Refused as RecordUnavailable without a store.
    // `reserved` is told the ID once it is reserved, before the write.
    SeriesMeterResult ProgramForSeries(const SeriesProfile &profile, const config::WriteAccess &access,
                                       const QDateTime &now, const std::function<void(const QString &id)> &reserved);
    // The store the session records in; nullptr when none.
    record::Store *RecordStore() const;

    // The outcome of a read by secondary address as its record entry and a
    // list of several meters tell it: the selection's own failure, or a
    // Timeout where no meter took the selection or several did (heard as
    // Unreadable); Ok once a single meter took it.
    static Result SelectionFailure(const SelectResult &selection, const meter::SecondaryAddress &address);
    // What became of one meter of ReadMeters, as both front ends report it:
    // its selection's failure, its read's, UnknownMeter for another meter
    // whose records could not all be decoded, or Ok once it was read.
    static Result ReadOutcome(const MeterTarget &target, const SelectedReadResult &read);
    // Several meters in one operation, each read as ReadAll reads it at its
    // primary address, or as ReadSelected by its secondary address, each
    // with its own entry in the record; a target with a rate sets the PC to
    // it first, and the PC stays at the last rate. A meter that fails does
    // not stop the others; an abort does, and a port failure leaves as
    // PortError. `read` is told of each meter's read as it ends.
    MetersReadResult ReadMeters(const QList<MeterTarget> &targets, int maxTelegrams,
                                const std::function<void(int index, const SelectedReadResult &)> &read = {});

private:
    // The guard of a running operation and its entry in the record
    // (session_internal.h).
    class Running;
    class Recorded;
    template <typename R, typename Work>
    R Operation(RecordKind kind, const QString &operation, const QString &address, const QString &parameters,
                Work work);

    static Result RecordRefusal(const OperationRecorder &recorder);
    // Ahead of a telegram that changes the meter: the entry recorded as it
    // stands, or the refusal when the store no longer takes it.
    Result RecordHolds();
    void TellIncomplete(const OperationRecorder &recorder);
    // The new entry of an operation: where and how the session talks now.
    record::Entry EntryFor(const QString &operation, const QString &address, const QString &parameters) const;
    // One exchange: `send` runs the link controller's operation; then the
    // log callback and the classification.
    Result Exchange(uint8_t address, const std::function<bool()> &send, const QStringList &notes = {});
    QByteArray Answer() const;

    // The steps of the operations, run while the caller holds the session.
    //
    // A command of one telegram `send` to `address`, recorded as the change
    // `operation`: the one-meter rule at 254, the record held, the pause
    // unless the one-meter read made it (when `pause`), the exchange.
    Result SendCommand(const QString &operation, uint8_t address, const QString &parameters, bool pause,
                       const std::function<bool()> &send);
    // The one-meter rule ahead of a command: Ok at any address but 254; at
    // 254 ReadOneMeter, then the pause before the command. `paused` tells
    // whether the pause was made.
    Result OneMeterAt(uint8_t address, bool &paused);
    // One REQ_UD2 and its answer classified.
    ReadResult ReadOnce(uint8_t address);
    // The read ahead of a change to `address`: at 254 a read that did not
    // come from exactly one meter is SeveralMeters.
    ReadResult ReadOneMeter(uint8_t address);
    // ReadAll's operation, from `first` when given.
    MultiReadResult ReadAllFrom(uint8_t address, int maxTelegrams, const ReadResult *first);
    // ReadAll's and ReadSelected's steps inside an operation, into `record`.
    MultiReadResult ReadInto(Recorded &record, uint8_t address, int maxTelegrams, const ReadResult *first);
    SelectedReadResult SelectAndRead(Recorded &record, const meter::SecondaryAddress &address, int maxTelegrams);
    // The telegrams that follow `read` while the meter announces more.
    MultiReadResult ReadFollowUps(ReadResult read, uint8_t address, int maxTelegrams);
    // The selection and its REQ_UD2 at 253; `beforeEach` runs ahead of each
    // exchange with the length of its telegram (a search sets its time-out
    // there).
    SelectResult SelectAndVerify(const meter::SecondaryAddress &address,
                                 const std::function<void(int telegramLength)> &beforeEach);
    // The checks, the pause and the SND_UD. With `before`, ConfirmWrite is
    // asked after the checks.
    WriteResult SendWrite(uint8_t address, const meter::WriteInput &input, const config::WriteAccess &access,
                          const ReadResult *before = nullptr);
    // WriteVerified's steps after the record allowed it, and the end of its
    // entry.
    VerifiedWriteResult WriteAndReadBack(uint8_t address, const meter::WriteInput &changes,
                                         const config::WriteAccess &access, bool readBack, const ReadResult *first);
    void EndVerifiedWrite(Recorded &record, const VerifiedWriteResult &r, const meter::WriteInput &changes);
    ScanResult ScanAddresses(int first, int last, int timeoutMs, const ScanObserver &observer, int tries);
    ScanResult ScanEachRate(int first, int last, int timeoutMs, const ScanObserver &observer, int tries);
    SecondaryScanResult SearchTree(const meter::SecondaryAddress &mask, int timeoutMs,
                                   const SecondaryScanObserver &observer, int tries);
    BaudSearchResult TryEachRate(uint8_t address);

    LinkController *m_link;
    PortMap m_ports;
    ExchangeRecord m_lastExchange; // the last exchange's record, as OnExchange got it
    uint8_t m_exchangeAddress = 0;  // the address of the running exchange
    std::optional<Recording> m_recording;
    OperationRecorder *m_recorder = nullptr;  // the running operation's entry
    std::unique_ptr<OperationRecorder> m_prepared;  // a change begun by PrepareChange, not yet reached
    std::unique_ptr<OperationRecorder> m_watch;     // the running watch's entry
    bool m_userAborted = false;   // Abort came during the running operation or prepared change
    bool m_running = false;
    bool m_opening = false;       // OpenPort waits for the port
    bool m_abortPending = false;  // Abort came while it did
};

} // namespace session
