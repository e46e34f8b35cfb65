// The session itself: its port and rates, the exchange and its outcome,
// and the record's entries around the operations (the operations are in
// session_read, session_scan, session_write and session_commands).
#include "session_internal.h"

#include "exchange_texts.h"
#include "mbus_frame.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>

namespace session {

namespace internal {

Heard HeardOnLine(const QList<TryOutcome> &outcomes)
{
    const auto any = [&outcomes](std::initializer_list<TryOutcome> kinds) {
        return std::any_of(outcomes.begin(), outcomes.end(), [&kinds](TryOutcome o) {
            return std::find(kinds.begin(), kinds.end(), o) != kinds.end();
        });
    };
    if (any({TryOutcome::NoEnd}))
        return Heard::Endless;
    if (any({TryOutcome::Checksum, TryOutcome::FrameError, TryOutcome::BrokenOff, TryOutcome::Garbled}))
        return Heard::Unreadable;
    if (any({TryOutcome::WrongKind}))
        return Heard::WrongKind;
    return Heard::Nothing;
}

} // namespace internal

namespace {

// What the log shows for the answered try: all that came in it when that
// was more than the answer (noise before it, stray bytes behind it), so
// none is hidden.
QByteArray HeardWithAnswer(const QByteArray &received, const QByteArray &answer)
{
    return received.size() > answer.size() && received.contains(answer) ? received : answer;
}

} // namespace

using namespace internal;

MeterSession::MeterSession(QObject *owner) : QObject(owner), m_link(new LinkController(this))
{
    // A change's telegram is in its entry before it is on the line.
    m_link->OnSending = [this](const QByteArray &tx) {
        if (m_recorder)
            m_recorder->Sending(tx);
    };
    m_link->OnSent = [this](const QByteArray &tx) {
        if (OnLineStep)
            OnLineStep({LineStep::Kind::Sent, tx, QString()});
    };
    m_link->OnTryEnded = [this](int tryNumber, TryOutcome outcome, const std::optional<QByteArray> &received) {
        if (!OnLineStep)
            return;
        // As Logged() shows the try once the exchange is over.
        const bool broadcast = m_exchangeAddress == mbus::kAddressBroadcast;
        const QString reason = tryNumber == 0 || (tryNumber == 1 && outcome == TryOutcome::Answered)
            ? QString()
            : TryLogLine(tryNumber, outcome, broadcast);
        QByteArray shown = received.value_or(QByteArray());
        if (tryNumber > 0 && outcome == TryOutcome::Answered)
            shown = HeardWithAnswer(shown, Answer());
        OnLineStep({received ? LineStep::Kind::Ended : LineStep::Kind::NotSent, shown, reason});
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
    case BaudRate::Baud300: m_link->SetBaudRate(LineRate::Baud300); break;
    case BaudRate::Baud2400: m_link->SetBaudRate(LineRate::Baud2400); break;
    case BaudRate::Baud9600: m_link->SetBaudRate(LineRate::Baud9600); break;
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
    switch (LinkStatus(linkStatus)) {
    case LinkStatus::Ok:
        return {};
    case LinkStatus::WriteError:
        return Refusal(Status::PortWriteError, texts::kPortWriteErrorMessage, texts::kPortWriteErrorCaption);
    case LinkStatus::Timeout:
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
    if (!m_link->TryOutcomes.isEmpty() && m_link->TryOutcomes.last() == TryOutcome::Cancelled)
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
    m_exchangeAddress = address;
    const bool started = send();
    // The link keeps an earlier answer in its buffer when this exchange got
    // none (a reset or baud change unanswered): only an accepted answer is
    // this exchange's.
    const QByteArray rx = started && m_link->LinkStatus == LinkStatus::Ok ? Answer() : QByteArray();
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
    const auto heard = [this](qsizetype i) { return HeardWithAnswer(received.value(i), rx); };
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
    const std::optional<int> moved = input.primaryAddress.value;
    return moved && *moved >= 0 && *moved <= mbus::kMaxPrimaryAddress ? uint8_t(*moved) : address;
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

void MeterSession::BeginWatch(const QString &address, const QString &parameters)
{
    m_watch = std::make_unique<OperationRecorder>(m_recording ? &*m_recording : nullptr, RecordKind::Watch,
                                                  EntryFor(operation::kWatch, address, parameters), OnRecordWarning);
}

void MeterSession::AddWatchReading(const TMeterHeader &header, const QList<record::Value> &values)
{
    if (!m_watch)
        return;
    m_watch->SetMeter(header);
    m_watch->AppendValues(values);
}

void MeterSession::EndWatch(record::Outcome outcome, const QString &message)
{
    if (const std::unique_ptr<OperationRecorder> watch = std::move(m_watch))
        watch->Finish(outcome, message);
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

} // namespace session
