#include "meter_session.h"

#include "encoders.h"
#include "exchange_texts.h"
#include "mbus_frame.h"
#include "meter_answer.h"
#include "meter_values.h"
#include "record_output.h"
#include "texts.h"
#include "write_flow.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>

namespace session {

// Holds the session for one operation; a second one started from inside its
// wait (a click, a timer) is refused instead of taking over the link.
class MeterSession::Running {
public:
    explicit Running(MeterSession &s) : m_session(s), m_owner(!s.m_running)
    {
        s.m_running = true;
        if (m_owner && !s.m_prepared && !s.m_opening)
            s.m_userAborted = false;
    }
    ~Running()
    {
        if (m_owner) {
            m_session.m_running = false;
            // An abort that came while the port opened has stopped it.
            m_session.m_abortPending = false;
        }
    }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;
    explicit operator bool() const { return m_owner; }

private:
    MeterSession &m_session;
    bool m_owner;
};

// One operation's entry in the record while the operation runs: the
// telegrams of its exchanges and the meter that answered go into it. A
// change the front end prepared (PrepareChange) is taken over by the change
// that follows; the reads and selections in between are steps of it and
// have no entry of their own.
class MeterSession::Recorded {
public:
    Recorded(MeterSession &s, RecordKind kind, const QString &operation, const QString &address,
             const QString &parameters = QString())
        : m_session(s), m_outer(s.m_recorder)
    {
        if (kind == RecordKind::Change && s.m_prepared) {
            m_own = std::move(s.m_prepared);
            m_own->SetOperation(operation, parameters);
        } else if (!s.m_prepared) {
            m_own = std::make_unique<OperationRecorder>(s.m_recording ? &*s.m_recording : nullptr, kind,
                                                        s.EntryFor(operation, address, parameters),
                                                        s.OnRecordWarning);
        }
        m_rec = m_own ? m_own.get() : s.m_prepared.get();
        s.m_recorder = m_rec;
    }
    ~Recorded()
    {
        m_session.m_recorder = m_outer;
        if (m_own) {
            m_own->FinishInterrupted(m_session.m_userAborted);
            m_session.TellIncomplete(*m_own);
        }
    }
    Recorded(const Recorded &) = delete;
    Recorded &operator=(const Recorded &) = delete;

    bool Allowed() const { return m_rec->Allowed(); }
    void SetMeter(const TMeterHeader &header) { m_rec->SetMeter(header); }
    void SetPort(const QString &port, const QString &device) { m_rec->SetPort(port, device); }
    void SetValues(const QList<record::Value> &values) { m_rec->SetValues(values); }
    // The refusal of a change that cannot be recorded.
    Result Refusal() const { return m_session.RecordRefusal(*m_rec); }
    // Ends the entry with the outcome of `r`, its message and the values.
    void Done(const Result &r, const QList<record::Value> &values = {})
    {
        if (!m_own)
            return;
        if (r.status == Status::Aborted) {
            if (!values.isEmpty())
                m_rec->SetValues(values);
            m_rec->FinishInterrupted(true);
        } else {
            Finish(OutcomeOf(r), MessageOf(r), values);
        }
    }
    void Finish(record::Outcome outcome, const QString &message, const QList<record::Value> &values = {})
    {
        if (m_own)
            m_own->Finish(outcome, message, values);
    }
    static record::Outcome OutcomeOf(const Result &r)
    {
        if (r.Ok())
            return record::Outcome::Ok;
        switch (r.status) {
        case Status::AddressRefused:
        case Status::InputRefused:
        case Status::WriteAccessInvalid:
        case Status::SeveralMeters:
        case Status::Declined:
        case Status::RateFixed:
        case Status::RecordUnavailable:
        case Status::UnknownMeter: return record::Outcome::Refused;
        default: return record::Outcome::Failed;
        }
    }
    static QString MessageOf(const Result &r)
    {
        if (!r.text.isEmpty() || r.Ok())
            return r.text;
        return r.status == Status::Declined ? texts::kRecordDeclined : texts::kRecordAborted;
    }

private:
    MeterSession &m_session;
    OperationRecorder *m_outer;
    std::unique_ptr<OperationRecorder> m_own;  // the entry this operation ends; none for a step of a prepared change
    OperationRecorder *m_rec = nullptr;
};

namespace {

QString AddressText(uint8_t address)
{
    return QString::number(address);
}

QList<record::Value> Labelled(const QList<LabelledValue> &values)
{
    QList<record::Value> out;
    for (const LabelledValue &v : values)
        out.append(record::Value{v.label, v.value, QString(), QString()});
    return out;
}

QList<record::Value> ReadValues(const MultiReadResult &r)
{
    if (!r.answered)
        return {};
    return Labelled(r.known ? MeterValues(r.header, r.answer) : RecordValues(r.decoded));
}

// Each value a write asks for: as the meter held it, as written (the
// merged value once the meter was read), as read back.
QList<record::Value> WriteValues(const VerifiedWriteResult &r, const meter::WriteInput &changes)
{
    const bool merged = r.before.Ok() && r.before.known;
    QList<record::Value> values;
    for (const WriteValue v : r.changed)
        values.append({WriteValueLabel(v),
                       r.before.answered ? HeldValueText(v, r.before.header, r.before.answer) : QString(),
                       WrittenValueText(v, merged ? r.sent : changes),
                       r.readBack ? HeldValueText(v, r.after.header, r.after.answer) : QString()});
    return values;
}

QString HitText(const TMeterHeader &header, int baud)
{
    return QStringLiteral("ID %1, %2, Version %3, %4, %5 Baud")
        .arg(header.Id, header.Manufacturer)
        .arg(header.Version, 2, 16, QLatin1Char('0'))
        .arg(meter::MediumName(header.Medium))
        .arg(baud);
}

QList<record::Value> ScanValues(const ScanResult &r)
{
    QList<record::Value> values;
    for (const ScanHit &hit : r.meters)
        values.append({QStringLiteral("Adresse %1").arg(hit.address), HitText(hit.header, hit.baud), {}, {}});
    for (qsizetype i = 0; i < r.collisions.size(); ++i)
        values.append({QStringLiteral("Adresse %1").arg(r.collisions[i]),
                       QStringLiteral("Kollision, %1 Baud").arg(r.collisionBauds.value(i)), {}, {}});
    return values;
}

// Gives the link its tries and response time-out back when a scan ends.
class LinkSettingsKept {
public:
    explicit LinkSettingsKept(TMB_Sio &link)
        : m_link(link), m_tries(link.Tries()), m_timeout(link.ResponseTimeoutOverride()),
          m_resetAhead(link.LinkResetAhead())
    {
    }
    ~LinkSettingsKept()
    {
        m_link.SetTries(m_tries);
        m_link.SetResponseTimeoutOverride(m_timeout);
        m_link.SetLinkResetAhead(m_resetAhead);
    }
    LinkSettingsKept(const LinkSettingsKept &) = delete;
    LinkSettingsKept &operator=(const LinkSettingsKept &) = delete;

private:
    TMB_Sio &m_link;
    int m_tries;
    int m_timeout;
    bool m_resetAhead;
};

// What the tries of an exchange saw on the line, the worst first: bytes
// without end, then unreadable answers, then answers of the wrong kind.
Heard HeardOnLine(const QList<TTryOutcome> &outcomes)
{
    const auto any = [&outcomes](std::initializer_list<TTryOutcome> kinds) {
        return std::any_of(outcomes.begin(), outcomes.end(), [&kinds](TTryOutcome o) {
            return std::find(kinds.begin(), kinds.end(), o) != kinds.end();
        });
    };
    if (any({toNoEnd}))
        return Heard::Endless;
    if (any({toChecksum, toFrameError, toBrokenOff, toGarbled}))
        return Heard::Unreadable;
    if (any({toWrongKind}))
        return Heard::WrongKind;
    return Heard::Nothing;
}

Result Refusal(Status status, const QString &text, const QString &caption)
{
    return Result{status, text, caption};
}

// What an operation gives back while another one runs.
Result AnotherRunning()
{
    return Refusal(Status::CommError, texts::kCommErrorMessage, texts::kAbortCaption);
}

} // namespace

MeterSession::MeterSession(QObject *owner) : QObject(owner), m_link(new TMB_Sio(this))
{
    // A change's telegram is in its entry before it is on the line.
    m_link->OnSending = [this](const QByteArray &tx) {
        if (m_recorder)
            m_recorder->Sending(tx);
    };
    Pause = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    };
    UsePorts(m_ports);
}

MeterSession::~MeterSession()
{
    // A change prepared but never reached ends here: by the user, or by an
    // error of the port that left the front end.
    if (m_prepared) {
        m_prepared->FinishInterrupted(m_userAborted);
        TellIncomplete(*m_prepared);
    }
}

void MeterSession::UsePorts(const PortMap &ports)
{
    m_ports = ports;
    m_link->SetPortResolver([this](const QString &name) { return m_ports.Resolve(name); });
}

bool MeterSession::OpenPort(const QString &portName)
{
    // A TCP connect waits in the event loop, where an abort may come.
    m_opening = true;
    struct Opened {
        bool &flag;
        ~Opened() { flag = false; }
    } opened{m_opening};
    return m_link->SetPort(portName);
}

void MeterSession::Abort()
{
    if (m_running || m_opening || m_prepared)
        m_userAborted = true;
    m_link->CancelExchange();
    if (m_opening)
        m_abortPending = true;
}

std::optional<BaudRate> BaudRateFromValue(int value)
{
    switch (value) {
    case 300: return BaudRate::Baud300;
    case 2400: return BaudRate::Baud2400;
    case 9600: return BaudRate::Baud9600;
    }
    return std::nullopt;
}

int BaudValue(BaudRate rate)
{
    switch (rate) {
    case BaudRate::Baud300: return 300;
    case BaudRate::Baud9600: return 9600;
    case BaudRate::Baud2400: break;
    }
    return 2400;
}

void MeterSession::SetBaudRate(BaudRate rate)
{
    switch (rate) {
    case BaudRate::Baud300: m_link->SetBaudRate(br300); break;
    case BaudRate::Baud2400: m_link->SetBaudRate(br2400); break;
    case BaudRate::Baud9600: m_link->SetBaudRate(br9600); break;
    }
}

void MeterSession::SetResponseTimeout(int ms)
{
    m_link->SetResponseTimeoutOverride(ms);
}

void MeterSession::SetTries(int tries)
{
    m_link->SetTries(tries);
}

std::optional<uint8_t> MeterSession::CheckAddress(std::optional<int> number)
{
    if (!number)
        return std::nullopt;
    const int a = *number;
    if ((a >= 0 && a <= mbus::kMaxPrimaryAddress) || a == mbus::kAddressAnyMeter || a == mbus::kAddressBroadcast)
        return uint8_t(a);
    return std::nullopt;
}

Result MeterSession::AddressRefused()
{
    return Refusal(Status::AddressRefused, texts::kAddressInvalidMessage, texts::kAbortCaption);
}

Result MeterSession::UnknownMeter()
{
    return Refusal(Status::UnknownMeter, texts::kUnknownDeviceMessage, texts::kAbortCaption);
}

QByteArray MeterSession::Answer() const
{
    return QByteArray(reinterpret_cast<const char *>(m_link->RxTelegram.data()), m_link->RxLength);
}

Result MeterSession::Classify(uint8_t linkStatus, uint8_t address)
{
    switch (TLinkStatus(linkStatus)) {
    case lsOk:
        return {};
    case lsWriteError:
        return Refusal(Status::PortWriteError, texts::kPortWriteErrorMessage, texts::kPortWriteErrorCaption);
    case lsTimeout:
        // No meter answers the broadcast address: silence is its normal end.
        if (address == mbus::kAddressBroadcast)
            return Result{Status::Broadcast, QString(), QString()};
        return Refusal(Status::Timeout, texts::kTimeoutMessage, texts::kTimeoutCaption);
    default:
        return AnotherRunning();
    }
}

Result MeterSession::Outcome(uint8_t address) const
{
    if (!m_link->TryOutcomes.isEmpty() && m_link->TryOutcomes.last() == toCancelled)
        return Refusal(Status::Aborted, QString(), QString());
    Result r = Classify(uint8_t(m_link->LinkStatus), address);
    if (r.status == Status::Timeout) {
        // The message names what the tries heard: silence keeps the text
        // that sends the technician to the wiring.
        r.heard = HeardOnLine(m_link->TryOutcomes);
        if (r.heard == Heard::Unreadable)
            r.text = texts::kCollisionMessage;
        else if (r.heard == Heard::Endless)
            r.text = texts::kLineDisturbedMessage;
    }
    return r;
}

Result MeterSession::Exchange(uint8_t address, const std::function<bool()> &send, const QStringList &notes)
{
    // Aborted while the port opened: nothing goes out.
    if (m_abortPending)
        return Refusal(Status::Aborted, QString(), QString());
    const bool started = send();
    // The link keeps an earlier answer in its buffer when this exchange got
    // none (a reset or baud change unanswered): only an accepted answer is
    // this exchange's.
    const QByteArray rx = started && m_link->LinkStatus == lsOk ? Answer() : QByteArray();
    m_lastExchange = ExchangeRecord{notes,
                                    m_link->LinkResetTelegram,
                                    m_link->LinkResetAnswer,
                                    m_link->TxTelegram,
                                    rx,
                                    TryLogLines(m_link->TryOutcomes, address == mbus::kAddressBroadcast),
                                    m_link->TryReceived};
    if (OnExchange)
        OnExchange(m_lastExchange);
    if (m_recorder) {
        QList<record::Telegram> telegrams;
        for (const QString &note : notes)
            telegrams.append({QByteArray(), QByteArray(), note});
        for (const LoggedTelegram &t : m_lastExchange.Logged())
            telegrams.append({t.tx, t.rx, t.reason});
        m_recorder->AddTelegrams(telegrams);
    }
    return started ? Outcome(address) : AnotherRunning();
}

QList<LoggedTelegram> ExchangeRecord::Logged() const
{
    QList<LoggedTelegram> logged;
    if (!resetTx.isEmpty())
        logged.append({resetTx, resetRx, QString()});
    // The answered try shows what came in it when that was more than the
    // answer (noise before it, stray bytes behind it), so none is hidden.
    const auto heard = [this](qsizetype i) {
        const QByteArray all = received.value(i);
        return all.size() > rx.size() && all.contains(rx) ? all : rx;
    };
    if (tries.isEmpty()) {
        logged.append({tx, heard(0), QString()});
        return logged;
    }
    for (qsizetype i = 0; i < tries.size(); ++i) {
        // The answered try shows the answer taken from it; a try whose
        // telegram never went out (a write error, a cancel) only its line.
        if (i >= received.size()) {
            logged.append({QByteArray(), QByteArray(), tries[i]});
            continue;
        }
        const bool answered = i == tries.size() - 1 && !rx.isEmpty();
        logged.append({tx, answered ? heard(i) : received[i], tries[i]});
    }
    return logged;
}

ReadResult MeterSession::Read(uint8_t address)
{
    const Running running(*this);
    if (!running) {
        ReadResult r;
        static_cast<Result &>(r) = AnotherRunning();
        return r;
    }
    Recorded record(*this, RecordKind::Read, operation::kRead, AddressText(address));
    const ReadResult r = ReadOnce(address);
    record.Done(r, r.known ? Labelled(MeterValues(r.header, r.answer)) : QList<record::Value>());
    return r;
}

ReadResult MeterSession::ReadOnce(uint8_t address)
{
    ReadResult r;
    static_cast<Result &>(r) = Exchange(address, [&] { return m_link->RequestData(address); });
    r.answered = r.Ok() && m_link->RxLength > 0;
    if (r.answered) {
        r.answer = Answer();
        r.header = meter::AnswerHeader(r.answer);
        if (m_recorder)
            m_recorder->SetMeter(r.header);
        const meter::AnswerCheck check = meter::CheckAnswer(r.answer);
        switch (check.kind) {
        case meter::AnswerKind::Data:
            r.known = meter::IdentifyDevice(r.header.Version, m_link->RxTelegram[meter::kAnswerLengthFieldPos])
                == meter::kDeviceQzrEnergy;
            break;
        case meter::AnswerKind::ApplicationError:
            r.applicationError = check.errorCode;
            static_cast<Result &>(r) =
                Refusal(Status::MeterError, meter::ApplicationErrorMessage(check.errorCode), texts::kAbortCaption);
            break;
        case meter::AnswerKind::NotRspUd:
            static_cast<Result &>(r) =
                Refusal(Status::NotAnAnswer, meter::NotRspUdMessage(check.cField), texts::kAbortCaption);
            break;
        }
    }
    return r;
}

bool MultiReadResult::Readable() const
{
    if (decoded.isEmpty())
        return false;
    for (const meter::VariableData &d : decoded) {
        if (d.error != meter::StructureError::None)
            return false;
        for (const meter::DataRecord &record : d.records)
            if (record.error != meter::RecordError::None)
                return false;
    }
    return true;
}

MultiReadResult MeterSession::ReadAll(uint8_t address, int maxTelegrams)
{
    MultiReadResult r;
    const Running running(*this);
    if (!running) {
        static_cast<Result &>(r) = AnotherRunning();
        return r;
    }
    Recorded record(*this, RecordKind::Read, operation::kRead, AddressText(address));
    r = ReadOn(ReadOnce(address), address, maxTelegrams);
    record.Done(r, ReadValues(r));
    return r;
}

MultiReadResult MeterSession::ReadAll(uint8_t address, int maxTelegrams, const ReadResult &first)
{
    const Running running(*this);
    if (!running) {
        MultiReadResult r;
        static_cast<Result &>(r) = AnotherRunning();
        return r;
    }
    Recorded record(*this, RecordKind::Read, operation::kRead, AddressText(address));
    if (first.answered)
        record.SetMeter(first.header);
    const MultiReadResult r = ReadOn(first, address, maxTelegrams);
    record.Done(r, ReadValues(r));
    return r;
}

MultiReadResult MeterSession::ReadOn(ReadResult read, uint8_t address, int maxTelegrams)
{
    MultiReadResult r;
    static_cast<ReadResult &>(r) = read;
    while (read.answered) {
        r.answers.append(read.answer);
        r.decoded.append(meter::DecodeVariableData(read.answer));
        if (!r.decoded.last().moreRecordsFollow)
            break;
        if (r.answers.size() >= maxTelegrams) {
            r.moreRecords = true;
            break;
        }
        // The next telegram of the same meter; the header, the answer and
        // the identification stay the first answer's.
        read = ReadOnce(address);
        static_cast<Result &>(r) = read;
        if (!read.Ok()) {
            r.complete = false;
            r.failedTelegram = int(r.answers.size()) + 1;
            break;
        }
    }
    return r;
}

WriteResult MeterSession::Write(uint8_t address, const meter::WriteInput &input, const config::WriteAccess &access)
{
    const Running running(*this);
    if (!running) {
        WriteResult r;
        static_cast<Result &>(r) = AnotherRunning();
        return r;
    }
    Recorded record(*this, RecordKind::Change, operation::kWrite, AddressText(address));
    QList<record::Value> values;
    for (const WriteValue v : ChangedValues(input))
        values.append({WriteValueLabel(v), QString(), WrittenValueText(v, input), QString()});
    record.SetValues(values);
    WriteResult r;
    if (!record.Allowed())
        static_cast<Result &>(r) = record.Refusal();
    else
        r = SendWrite(address, input, access);
    record.Done(r, values);
    return r;
}

void MeterSession::RecordRefusedWrite(const QString &port, uint8_t address, const meter::WriteInput &input,
                                      const Result &refusal)
{
    Recorded record(*this, RecordKind::Change, operation::kWrite, AddressText(address));
    record.SetPort(port, m_link->ResolvePort(port));
    QList<record::Value> values;
    for (const WriteValue v : ChangedValues(input))
        values.append({WriteValueLabel(v), QString(), WrittenValueText(v, input), QString()});
    record.Done(refusal, values);
}

WriteResult MeterSession::SendWrite(uint8_t address, const meter::WriteInput &input, const config::WriteAccess &access,
                                    const ReadResult *before)
{
    WriteResult r;
    const bool broadcast = address == mbus::kAddressBroadcast;
    const meter::BroadcastWrite toAll = broadcast ? meter::ForBroadcast(input) : meter::BroadcastWrite{input, {}};
    if (broadcast && toAll.Empty()) {
        static_cast<Result &>(r) =
            Refusal(Status::InputRefused, texts::kBroadcastNothingToWrite, texts::kAbortCaption);
        return r;
    }
    if (std::optional<WriteResult> refused = CheckWrite(toAll.input, access))
        return *refused;
    if (before && ConfirmWrite && !ConfirmWrite(*before, toAll.input)) {
        static_cast<Result &>(r) = Refusal(Status::Declined, QString(), QString());
        return r;
    }
    if (const Result held = RecordHolds(); !held.Ok()) {
        static_cast<Result &>(r) = held;
        return r;
    }
    r.data = meter::ComposeWriteData(toAll.input, access.value);
    QStringList notes;
    if (broadcast)
        notes << texts::kBroadcastLeftOut.arg(toAll.leftOut.join(QStringLiteral(", ")));
    Pause(kCommandPauseMs);
    // SND_UD with CI 0x51 (data send), acknowledged by 0xE5.
    static_cast<Result &>(r) =
        Exchange(address, [&] { return m_link->SendUserData(address, mbus::kCiDataSend, r.data); }, notes);
    return r;
}

VerifiedWriteResult MeterSession::WriteVerified(uint8_t address, const meter::WriteInput &changes,
                                                const config::WriteAccess &access, bool readBack,
                                                const ReadResult *first)
{
    VerifiedWriteResult r;
    const Running running(*this);
    if (!running) {
        static_cast<Result &>(r) = AnotherRunning();
        return r;
    }
    Recorded record(*this, RecordKind::Change, operation::kWrite, AddressText(address),
                    readBack ? QString() : QStringLiteral("ohne Rücklesen"));
    if (!record.Allowed()) {
        static_cast<Result &>(r) = record.Refusal();
        r.changed = ChangedValues(changes);
    } else {
        r = Verifying(address, changes, access, readBack, first);
    }
    const QList<record::Value> values = WriteValues(r, changes);
    if (r.Ok() && !r.notTaken.isEmpty()) {
        QStringList names;
        for (const WriteValue v : r.notTaken)
            names << WriteValueLabel(v);
        record.Finish(record::Outcome::Failed, texts::kRecordNotTaken.arg(names.join(QStringLiteral(", "))), values);
    } else {
        record.Done(r, values);
    }
    return r;
}

VerifiedWriteResult MeterSession::Verifying(uint8_t address, const meter::WriteInput &changes,
                                            const config::WriteAccess &access, bool readBack, const ReadResult *first)
{
    VerifiedWriteResult r;
    if (address == mbus::kAddressBroadcast) {
        static_cast<Result &>(r) = AddressRefused();
        return r;
    }
    r.changed = ChangedValues(changes);

    // Read-modify-write: the telegram always carries the primary address
    // and the ID, so what is not given is sent back as the meter holds it.
    r.before = first ? *first : ReadOneMeter(address);
    if (!r.before.Ok()) {
        static_cast<Result &>(r) = r.before;
        return r;
    }
    if (!r.before.known) {
        static_cast<Result &>(r) = UnknownMeter();
        return r;
    }
    r.sent = MergeWithMeter(changes, r.before.header, r.before.answer);
    // What is meant, each value beside the one read, goes into the entry
    // ahead of the SND_UD.
    if (m_recorder)
        m_recorder->SetValues(WriteValues(r, changes));

    // Checked once, over the merged values: the energy bound follows the
    // rated current the meter holds unless the changes name another.
    const WriteResult written = SendWrite(address, r.sent, access, &r.before);
    static_cast<WriteResult &>(r) = written;
    if (!written.Ok())
        return r;
    r.acknowledged = true;
    r.writeExchange = m_lastExchange;
    if (!readBack)
        return r;

    // An acknowledgement proves nothing: a meter acknowledges a
    // manufacturer block behind a wrong write-access value and ignores it.
    Pause(kCommandPauseMs);
    r.after = ReadOnce(ReadBackAddress(address, r.sent));
    static_cast<Result &>(r) = r.after;
    if (!r.after.Ok())
        return r;
    r.readBack = r.after.answered && !IsRepeatedAnswer(r.before, r.after);
    r.notTaken = r.readBack ? NotTaken(r.changed, r.sent, r.after.header, r.after.answer) : r.changed;
    return r;
}

bool MeterSession::IsRepeatedAnswer(const ReadResult &earlier, const ReadResult &later)
{
    return earlier.answered && later.answered && later.header.AccessNumber == earlier.header.AccessNumber;
}

uint8_t MeterSession::ReadBackAddress(uint8_t address, const meter::WriteInput &input)
{
    // The write always carries the primary address (the one the meter held
    // when nothing else was asked for).
    if (address > mbus::kMaxPrimaryAddress)
        return address;
    const std::optional<int> moved = input.pAdr.value;
    return moved && *moved >= 0 && *moved <= mbus::kMaxPrimaryAddress ? uint8_t(*moved) : address;
}

std::optional<WriteResult> MeterSession::CheckWrite(const meter::WriteInput &input, const config::WriteAccess &access)
{
    WriteResult r;
    if (const std::optional<meter::WriteError> error = meter::ValidateWriteInput(input)) {
        static_cast<Result &>(r) = Refusal(Status::InputRefused, error->message, texts::kWriteErrorCaption);
        r.field = error->field;
        return r;
    }
    // The meter would acknowledge a manufacturer block behind a wrong value
    // and ignore it: the write must not go out with a guessed one.
    if (meter::CarriesFactoryValues(input) && !access.Usable()) {
        static_cast<Result &>(r) = Refusal(Status::WriteAccessInvalid,
                                           access.problem + QStringLiteral("\r\n") + texts::kFactoryWriteLocked,
                                           texts::kAbortCaption);
        return r;
    }
    return std::nullopt;
}

ReadResult MeterSession::ReadOneMeter(uint8_t address)
{
    ReadResult read = ReadOnce(address);
    if (address != mbus::kAddressAnyMeter)
        return read;
    // One clean RSP_UD, and no try before it that brought bytes making no
    // answer: a second meter may have answered that one.
    const bool heard = HeardOnLine(m_link->TryOutcomes) != Heard::Nothing;
    if (heard && (read.answered || read.status == Status::Timeout))
        static_cast<Result &>(read) = Refusal(Status::SeveralMeters, texts::kSeveralMetersAt254, texts::kAbortCaption);
    return read;
}

Result MeterSession::OneMeterAt(uint8_t address, bool &paused)
{
    paused = false;
    if (address != mbus::kAddressAnyMeter)
        return {};
    const ReadResult read = ReadOneMeter(address);
    if (!read.answered || !read.Ok())
        return read;
    // The meter that answered has just sent: it needs the pause before the
    // command, as after any exchange.
    Pause(kCommandPauseMs);
    paused = true;
    return {};
}

Result MeterSession::Reset(uint8_t address)
{
    const Running running(*this);
    if (!running)
        return AnotherRunning();
    return Changing(operation::kReset, address, QString(), [&] {
        bool paused = false;
        if (const Result one = OneMeterAt(address, paused); !one.Ok())
            return one;
        if (const Result held = RecordHolds(); !held.Ok())
            return held;
        return Exchange(address, [&] { return m_link->ApplicationReset(address); });
    });
}

record::Entry MeterSession::EntryFor(const QString &operation, const QString &address,
                                     const QString &parameters) const
{
    record::Entry e;
    e.port = m_link->DeviceName();
    e.device = m_link->ResolvePort(e.port);
    e.baud = m_link->BaudValue();
    e.address = address;
    e.operation = operation;
    e.parameters = parameters;
    return e;
}

void MeterSession::UseRecord(const Recording &recording)
{
    m_recording = recording;
}

Result MeterSession::PrepareChange(const QString &operation, const QString &address)
{
    if (m_prepared) {
        m_prepared->FinishInterrupted(false);
        TellIncomplete(*m_prepared);
    }
    m_userAborted = false;
    m_prepared = std::make_unique<OperationRecorder>(m_recording ? &*m_recording : nullptr, RecordKind::Change,
                                                     EntryFor(operation, address, QString()), OnRecordWarning);
    if (m_prepared->Allowed())
        return {};
    return RecordRefusal(*m_prepared);
}

void MeterSession::EndPreparedChange(const Result &r)
{
    if (!m_prepared)
        return;
    const std::unique_ptr<OperationRecorder> prepared = std::move(m_prepared);
    if (r.status == Status::Aborted || m_userAborted)
        prepared->FinishInterrupted(true);
    else
        prepared->Finish(Recorded::OutcomeOf(r), Recorded::MessageOf(r));
    TellIncomplete(*prepared);
}

Result MeterSession::RecordRefusal(const OperationRecorder &recorder)
{
    const QString &why = recorder.Problem().isEmpty() ? recorder.Incomplete() : recorder.Problem();
    return Result{Status::RecordUnavailable, texts::kRecordRequired.arg(why), texts::kRecordCaption};
}

Result MeterSession::RecordHolds()
{
    // The entry with everything known so far, before the telegram that
    // changes the meter: a record that cannot take it stops the change.
    if (!m_recorder)
        return {};
    if (!m_recorder->Keep() && m_recording && m_recording->required)
        return RecordRefusal(*m_recorder);
    m_recorder->ChangeNext();
    return {};
}

void MeterSession::TellIncomplete(const OperationRecorder &recorder)
{
    if (recorder.Incomplete().isEmpty() || !OnRecordIncomplete)
        return;
    const record::Entry &e = recorder.Entry();
    const QString done = e.outcome == record::Outcome::Ok ? texts::kRecordMeterChanged
                         : recorder.Changed()              ? texts::kRecordMeterUnknown.arg(e.message)
                                                           : texts::kRecordMeterUntouched;
    OnRecordIncomplete(texts::kRecordIncomplete.arg(done, recorder.Incomplete()));
}

Result MeterSession::Changing(const QString &operation, uint8_t address, const QString &parameters,
                              const std::function<Result()> &work)
{
    Recorded record(*this, RecordKind::Change, operation, AddressText(address), parameters);
    const Result r = record.Allowed() ? work() : record.Refusal();
    record.Done(r);
    return r;
}

Result MeterSession::SetMeterBaudRate(uint8_t address, BaudRate rate)
{
    const Running running(*this);
    if (!running)
        return AnotherRunning();
    return Changing(operation::kMeterBaud, address, QStringLiteral("%1 Baud").arg(BaudValue(rate)), [&] {
        bool paused = false;
        if (const Result one = OneMeterAt(address, paused); !one.Ok())
            return one;
        if (const Result held = RecordHolds(); !held.Ok())
            return held;
        // The link's rate index: 0 for 300, 1 for 2400, 2 for 9600.
        const uint8_t index = rate == BaudRate::Baud300 ? 0 : rate == BaudRate::Baud9600 ? 2 : 1;
        return Exchange(address, [&] { return m_link->SetMeterBaudRate(address, index); });
    });
}

Result MeterSession::Freeze()
{
    const Running running(*this);
    if (!running)
        return AnotherRunning();
    return Changing(operation::kFreeze, mbus::kAddressBroadcast, QString(), [&] {
        if (const Result held = RecordHolds(); !held.Ok())
            return held;
        Pause(kCommandPauseMs);
        return Exchange(mbus::kAddressBroadcast, [&] {
            return m_link->SendUserData(mbus::kAddressBroadcast, mbus::kCiFreeze, QByteArray());
        });
    });
}

Result MeterSession::Rtc(uint8_t address, bool on)
{
    const Running running(*this);
    if (!running)
        return AnotherRunning();
    return Changing(operation::kRtc, address, on ? QStringLiteral("ein") : QStringLiteral("aus"), [&] {
        bool paused = false;
        if (const Result one = OneMeterAt(address, paused); !one.Ok())
            return one;
        if (const Result held = RecordHolds(); !held.Ok())
            return held;
        if (!paused)
            Pause(kCommandPauseMs);
        return Exchange(address, [&] {
            return on ? m_link->SendUserData(address, mbus::kCiRtcCalibrationOn, QByteArray())
                      : m_link->ApplicationReset(address);
        });
    });
}

ScanResult MeterSession::Scan(int first, int last, int timeoutMs, const ScanObserver &observer, int tries)
{
    const Running running(*this);
    if (!running) {
        ScanResult r;
        static_cast<Result &>(r) = AnotherRunning();
        return r;
    }
    Recorded record(*this, RecordKind::Scan, operation::kScan, QStringLiteral("%1-%2").arg(first).arg(last));
    const ScanResult r = Scanning(first, last, timeoutMs, observer, tries);
    record.Done(r, ScanValues(r));
    return r;
}

ScanResult MeterSession::Scanning(int first, int last, int timeoutMs, const ScanObserver &observer, int tries)
{
    ScanResult r;
    // One telegram per address unless more tries are asked for, waiting only
    // as long as a meter may take to start its answer, and no link reset
    // ahead of each: a REQ_UD2 changes nothing in a meter. The link's own
    // settings come back afterwards.
    const LinkSettingsKept kept(*m_link);
    m_link->SetTries(tries);
    m_link->SetResponseTimeoutOverride(timeoutMs);
    m_link->SetLinkResetAhead(false);

    for (int address = first; address <= last; ++address) {
        if (observer.asking)
            observer.asking(address, int(r.meters.size()));
        const Result outcome = Exchange(uint8_t(address), [&] { return m_link->RequestData(uint8_t(address)); });
        if (outcome.Collision()) {
            r.collisions.append(uint8_t(address));
            r.collisionBauds.append(m_link->BaudValue());
            if (observer.collision)
                observer.collision(address);
        }
        if (outcome.status == Status::Timeout)
            continue;
        if (!outcome.Ok()) {
            static_cast<Result &>(r) = outcome;
            return r;
        }
        const TMeterHeader header = meter::AnswerHeader(Answer());
        r.meters.append(ScanHit{uint8_t(address), meter::IdentityFromHeader(header), m_link->BaudValue(), header});
        if (observer.found)
            observer.found(r.meters.last(), int(r.meters.size()));
    }
    return r;
}

int MeterSession::ScanTimeoutMs(int telegramLength, int baud)
{
    if (baud <= 0)
        baud = 2400;
    // Rounded up, so that the wait is never shorter than the allowed delay.
    const auto bitTimesMs = [baud](int bits) { return (bits * 1000 + baud - 1) / baud; };
    return bitTimesMs(330) + 50 + bitTimesMs(telegramLength * 11);
}

SelectResult MeterSession::Select(const meter::SecondaryAddress &address)
{
    const Running running(*this);
    if (!running) {
        SelectResult r;
        static_cast<Result &>(r) = AnotherRunning();
        return r;
    }
    // A step of a prepared change: the meter it names is in the entry before
    // the selection goes out, the answer that proves it replaces it.
    std::optional<Recorded> step;
    if (m_prepared) {
        step.emplace(*this, RecordKind::Read, QString(), QString());
        const auto known = [](bool given, const QString &text) { return given ? text : QString(); };
        m_prepared->SetSelectedMeter(known(!address.id.contains(u'F'), address.id),
                                     known(address.manufacturer != 0xFFFF,
                                           mbus::ManufacturerLetters(address.manufacturer)),
                                     known(address.medium != 0xFF, meter::MediumName(address.medium)));
    }
    return Selecting(address, [](int) {});
}

SelectResult MeterSession::Selecting(const meter::SecondaryAddress &address,
                                     const std::function<void(int telegramLength)> &beforeEach)
{
    using meter::SelectionOutcome;
    constexpr uint8_t at = meter::kAddressSelected;
    SelectResult r;
    // The link resets 253 ahead of its first exchange there, which deselects
    // every meter: harmless ahead of the selection. Between the selection and
    // the REQ_UD2 the address stays 253, so no reset comes in between.
    const QByteArray data = address.SelectionData();
    beforeEach(int(mbus::BuildSndUd(false, at, meter::kCiSelectSecondary, data).size()));
    const Result selected = Exchange(at, [&] { return m_link->SendUserData(at, meter::kCiSelectSecondary, data); });
    r.selectionTries = int(m_link->TryOutcomes.size());
    if (selected.status == Status::Timeout) {
        r.outcome = selected.heard != Heard::Nothing ? SelectionOutcome::Collision : SelectionOutcome::None;
        return r;
    }
    if (!selected.Ok()) {
        static_cast<Result &>(r) = selected;
        return r;
    }

    beforeEach(int(mbus::BuildReqUd2(false, at).size()));
    r.read = ReadOnce(at);
    const Result &read = r.read;
    r.verificationTries = int(m_link->TryOutcomes.size());
    if (read.status == Status::Timeout) {
        // Garbled by several answers; silence after an acknowledgement is
        // taken the same way, so that a search splits the mask rather than
        // lose the meters behind it.
        r.outcome = SelectionOutcome::Collision;
        return r;
    }
    // An error report or a frame that is no RSP_UD carries no identity to
    // check: it is taken like an answer that does not fit the mask.
    if (!read.Ok() && read.status != Status::MeterError && read.status != Status::NotAnAnswer) {
        static_cast<Result &>(r) = read;
        return r;
    }
    // The identity at 7..14 of the RSP_UD must fit the mask: ID, manufacturer,
    // version, medium as the selection carries them. A meter that answers at
    // 253 without fitting did not take this selection as its own.
    const QByteArray &answer = r.read.answer;
    const auto byte = [&answer](int i) { return i < answer.size() ? uint8_t(answer[i]) : uint8_t(0); };
    const uint32_t idDigits = uint32_t(byte(7)) | uint32_t(byte(8)) << 8 | uint32_t(byte(9)) << 16
                              | uint32_t(byte(10)) << 24;
    if (answer.size() < 15
        || !meter::SelectionMatches(data, idDigits, uint16_t(byte(11) | byte(12) << 8), byte(13), byte(14))) {
        r.read = ReadResult();
        return r;
    }
    r.outcome = SelectionOutcome::Single;
    return r;
}

Result MeterSession::Deselect()
{
    const Running running(*this);
    if (!running)
        return AnotherRunning();
    return Exchange(meter::kAddressSelected, [&] { return m_link->SendLinkReset(meter::kAddressSelected); });
}

SecondaryScanResult MeterSession::ScanSecondary(const meter::SecondaryAddress &mask, int timeoutMs,
                                                const SecondaryScanObserver &observer, int tries)
{
    SecondaryScanResult r;
    const Running running(*this);
    if (!running) {
        static_cast<Result &>(r) = AnotherRunning();
        return r;
    }
    Recorded record(*this, RecordKind::Scan, operation::kSearch, mask.Text());
    r = Searching(mask, timeoutMs, observer, tries);
    QList<record::Value> values;
    for (const SecondaryHit &hit : r.meters)
        values.append({QStringLiteral("Primäradresse %1").arg(hit.header.PrimaryAddress),
                       HitText(hit.header, m_link->BaudValue()), {}, {}});
    for (const QString &id : r.sharedIds)
        values.append({QStringLiteral("ID %1").arg(id), QStringLiteral("mehrere Zähler"), {}, {}});
    record.Done(r, values);
    return r;
}

SecondaryScanResult MeterSession::Searching(const meter::SecondaryAddress &mask, int timeoutMs,
                                            const SecondaryScanObserver &observer, int tries)
{
    SecondaryScanResult r;
    const LinkSettingsKept kept(*m_link);
    m_link->SetTries(tries);
    const auto timeout = [this, timeoutMs](int telegramLength) {
        m_link->SetResponseTimeoutOverride(timeoutMs > 0 ? timeoutMs
                                                         : ScanTimeoutMs(telegramLength, m_link->BaudValue()));
    };

    meter::SecondaryTreeSearch search(mask);
    // Each selection deselects every meter it does not match: after one
    // that no meter acknowledged, none is left selected.
    bool leftSelected = false;
    while (!search.Done()) {
        if (observer.selecting)
            observer.selecting(search.Current(), int(r.meters.size()));
        const SelectResult s = Selecting(search.Current(), timeout);
        r.selections += s.selectionTries;
        r.verifications += s.verificationTries;
        leftSelected = s.outcome != meter::SelectionOutcome::None || s.verificationTries > 0;
        if (!s.Ok()) {
            static_cast<Result &>(r) = s;
            return r;
        }
        const qsizetype foundBefore = search.Found().size();
        search.Report(s.outcome, s.outcome == meter::SelectionOutcome::Single ? s.read.header.Id : QString());
        // A meter that a wider selection found before is no new hit.
        if (search.Found().size() > foundBefore) {
            r.meters.append(SecondaryHit{s.read.header, s.read.answer});
            if (observer.found)
                observer.found(r.meters.last(), int(r.meters.size()));
        }
    }
    r.sharedIds = search.SharedIds();
    if (!leftSelected)
        return r;
    // No meter stays selected; its answer does not matter.
    timeout(int(mbus::BuildSndNke(meter::kAddressSelected).size()));
    static_cast<Result &>(r) =
        Exchange(meter::kAddressSelected, [&] { return m_link->SendLinkReset(meter::kAddressSelected); });
    if (r.status == Status::Timeout)
        static_cast<Result &>(r) = Result{};
    return r;
}

// --- The meter's rate ----------------------------------------------------------

bool MeterSession::CanSetBaudRate() const
{
    return TComm::CanSetBaudRate(m_link->ResolvePort(m_link->DeviceName()));
}

Result MeterSession::RateFixed()
{
    return Refusal(Status::RateFixed, texts::kRateFixedMessage, texts::kAbortCaption);
}

BaudSearchResult MeterSession::FindBaudRate(uint8_t address)
{
    BaudSearchResult r;
    const Running running(*this);
    if (!running) {
        static_cast<Result &>(r) = AnotherRunning();
        return r;
    }
    Recorded record(*this, RecordKind::Read, operation::kRateSearch, AddressText(address));
    r = SearchingRate(address);
    record.Done(r, r.rate ? QList<record::Value>{{QStringLiteral("Baudrate"), QString::number(BaudValue(*r.rate)), {}, {}}}
                          : QList<record::Value>());
    return r;
}

BaudSearchResult MeterSession::SearchingRate(uint8_t address)
{
    BaudSearchResult r;
    if (!CanSetBaudRate()) {
        static_cast<Result &>(r) = RateFixed();
        return r;
    }
    const TBaudRate before = m_link->BaudRate();
    for (const BaudRate rate : kSearchRates) {
        SetBaudRate(rate);
        // A meter at another rate hears the reset as noise and says
        // nothing: one telegram, waiting only as long as a meter may take to
        // begin its answer, as a scan does.
        Result reset;
        {
            const LinkSettingsKept kept(*m_link);
            m_link->SetTries(1);
            m_link->SetResponseTimeoutOverride(
                ScanTimeoutMs(int(mbus::BuildSndNke(address).size()), BaudValue(rate)));
            reset = Exchange(address, [&] { return m_link->SendLinkReset(address); });
        }
        if (reset.status == Status::Timeout)
            continue;
        if (!reset.Ok()) {
            m_link->SetBaudRate(before);
            static_cast<Result &>(r) = reset;
            return r;
        }
        r.read = ReadOnce(address);
        if (r.read.answered) {
            r.rate = rate;
            return r;
        }
        // A meter took the reset at this rate, yet no answer could be read.
        m_link->SetBaudRate(before);
        static_cast<Result &>(r) = r.read;
        return r;
    }
    m_link->SetBaudRate(before);
    static_cast<Result &>(r) = Refusal(Status::Timeout, texts::kNoRateMessage, texts::kTimeoutCaption);
    return r;
}

ScanResult MeterSession::ScanRates(int first, int last, int timeoutMs, const ScanObserver &observer, int tries)
{
    ScanResult all;
    const Running running(*this);
    if (!running) {
        static_cast<Result &>(all) = AnotherRunning();
        return all;
    }
    Recorded record(*this, RecordKind::Scan, operation::kScan, QStringLiteral("%1-%2").arg(first).arg(last),
                    QStringLiteral("alle Baudraten"));
    all = ScanningRates(first, last, timeoutMs, observer, tries);
    record.Done(all, ScanValues(all));
    return all;
}

ScanResult MeterSession::ScanningRates(int first, int last, int timeoutMs, const ScanObserver &observer, int tries)
{
    ScanResult all;
    if (!CanSetBaudRate()) {
        static_cast<Result &>(all) = RateFixed();
        return all;
    }
    const TBaudRate before = m_link->BaudRate();
    for (const BaudRate rate : kSearchRates) {
        SetBaudRate(rate);
        const ScanResult one = Scanning(first, last, timeoutMs > 0 ? timeoutMs : ScanTimeoutMs(5, BaudValue(rate)),
                                        observer, tries);
        all.meters += one.meters;
        all.collisions += one.collisions;
        all.collisionBauds += one.collisionBauds;
        if (!one.Ok()) {
            static_cast<Result &>(all) = one;
            break;
        }
    }
    m_link->SetBaudRate(before);
    return all;
}

} // namespace session
