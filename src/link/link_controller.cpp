#include "link_controller.h"

#include <QCoreApplication>

#include <algorithm>
#include <utility>

QStringList TryLogLines(const QList<TryOutcome> &outcomes, bool broadcast)
{
    if (outcomes.size() == 1 && outcomes.first() == TryOutcome::Answered)
        return {};
    QStringList lines;
    for (int i = 0; i < outcomes.size(); ++i)
        lines.append(TryLogLine(i + 1, outcomes[i], broadcast));
    return lines;
}

QString TryLogLine(int number, TryOutcome outcome, bool broadcast)
{
    QString what;
    switch (outcome) {
    case TryOutcome::Answered: what = QStringLiteral("Antwort erhalten"); break;
    case TryOutcome::NoAnswer:
        what = broadcast ? QStringLiteral("gesendet (Adresse 255: kein Zähler antwortet)")
                         : QStringLiteral("keine Antwort");
        break;
    case TryOutcome::Checksum: what = QStringLiteral("Prüfsumme falsch"); break;
    case TryOutcome::FrameError: what = QStringLiteral("Rahmen fehlerhaft"); break;
    case TryOutcome::BrokenOff: what = QStringLiteral("Rahmen abgebrochen"); break;
    case TryOutcome::WrongKind: what = QStringLiteral("falsche Antwortart"); break;
    case TryOutcome::NoEnd: what = QStringLiteral("Antwort ohne Ende"); break;
    case TryOutcome::WriteError: what = QStringLiteral("Schreibfehler"); break;
    case TryOutcome::Cancelled: what = QStringLiteral("abgebrochen"); break;
    case TryOutcome::Garbled: what = QStringLiteral("Antwort unlesbar"); break;
    }
    return QStringLiteral("Versuch %1: %2").arg(number).arg(what);
}

LinkController::LinkController(QObject *owner) : MbusPort(owner)
{
    // The inter-character time-out is 11 ms at 9600 baud: a coarse timer
    // would stretch it by several milliseconds.
    // A byte is judged by the clock (the time since the last one, the
    // remaining time of m_earliestAnswerTimer), not by the order in which
    // events run.
    for (QTimer *timer : {&m_responseTimer, &m_interChar.timer, &m_tryTimer, &m_lineQuiet.timer,
                          &m_earliestAnswerTimer, &m_sinceWriteTimer}) {
        timer->setTimerType(Qt::PreciseTimer);
        timer->setSingleShot(true);
    }
    connect(&m_responseTimer, &QTimer::timeout, this, &LinkController::ResponseTimeout);
    connect(&m_interChar.timer, &QTimer::timeout, this, &LinkController::InterCharTimeout);
    connect(&m_lineQuiet.timer, &QTimer::timeout, this, [this] { m_lineQuiet.Passed(); });
    connect(&m_tryTimer, &QTimer::timeout, this, &LinkController::TryBoundReached);

    // 8E1 at 2400 baud, the meter's default; the port stays closed.
    MbusPort::SetBaudRate(LineRate::Baud2400);
    SetEvenParity(true);
    SetDeviceName(QStringLiteral("COM1"));

    OnRxChar = [this](QObject *sender, int count) { RxCharHandler(sender, count); };
    SetRxCharRunsNoEvents(true);
}

LinkController::~LinkController()
{
    for (QTimer *timer : {&m_responseTimer, &m_interChar.timer, &m_tryTimer, &m_lineQuiet.timer,
                          &m_earliestAnswerTimer, &m_sinceWriteTimer})
        timer->stop();
}

bool LinkController::SetPort(const QString &portName)
{
    // Closing the port under a waiting exchange would end it as a read
    // failure of a port the user did not mean.
    if (m_exchangeRunning)
        return false;
    if (Enabled())
        Close();
    SetDeviceName(portName);
    Open();
    SetRTSState(true);
    SetDTRState(true);
    return true;
}

void LinkController::SetBaudRate(LineRate rate)
{
    MbusPort::SetBaudRate(rate);
    // A meter that just changed its own rate may have lost count.
    m_linkResetAddress = -1;
}

uint16_t LinkController::BaudValue() const
{
    // The rates this link controller knows; 110 and 14400 baud count as 2400.
    const LineRate rate = BaudRate();
    return rate == LineRate::Baud110 || rate == LineRate::Baud14400 ? 2400 : uint16_t(BaudRateBits(rate));
}

int LinkController::InterCharTimeoutMs() const
{
    // Ten character times, but never shorter than the pauses the device puts
    // into an answer that the meter sent in one piece: on a serial port the
    // adapter's delivery gap; on a network port the pause between two pieces
    // of a gateway that packs, with margin.
    if (IsNetworkPort())
        return mbus::NetworkInterCharTimeoutMs(BaudValue(), DeliveryGapMs());
    return std::max(mbus::InterCharTimeoutMs(BaudValue()), DeliveryGapMs());
}

int LinkController::AckQuietMs() const
{
    return IsNetworkPort() ? mbus::InterCharTimeoutMs(BaudValue()) : InterCharTimeoutMs();
}

int LinkController::ResponseTimeoutMs(int telegramLength) const
{
    // The telegram's own line time plus 30 character times plus 500 ms for
    // the meter, counted from the write; or the caller's shorter one for a
    // bus scan, which a gateway's round trip would otherwise eat up.
    return m_responseTimeoutOverride > 0 ? m_responseTimeoutOverride + GatewayRoundTripMs()
                                         : mbus::ResponseTimeoutMs(telegramLength, BaudValue());
}

int LinkController::GatewayRoundTripMs() const
{
    if (!IsNetworkPort())
        return 0;
    const int answered = m_answerRoundTripOpenCount == OpenCount() ? m_answerRoundTripMs : 0;
    return std::max({RoundTripMs(), answered, 0});
}

bool LinkController::WriteTelegram()
{
    // A wait inside the write (a gateway's acknowledgement of a new rate)
    // that a cancel ended: nothing went out.
    try {
        const bool written = Write(TxTelegram.constData(), int(TxTelegram.size())) != -1;
        if (written && OnSent)
            OnSent(TxTelegram);
        return written;
    } catch (const PortError &) {
        if (!m_cancelled)
            throw;
        return false;
    }
}

int LinkController::TryBoundMs(int telegramLength) const
{
    // By then even the longest answer, started at the last moment, is over,
    // and one that broke off has had its inter-character time-out: whatever
    // still comes is no answer to this telegram.
    return ResponseTimeoutMs(telegramLength) + mbus::LongestFrameLineMs(BaudValue()) + InterCharTimeoutMs();
}

void LinkController::CancelExchange()
{
    // Also a port that opens outside an exchange (SetPort) stops waiting.
    CancelWaits();
    if (!m_exchangeRunning)
        return;
    m_cancelled = true;
    if (LinkStatus == LinkStatus::Waiting)
        EndTry(LinkStatus::Timeout, TryOutcome::Cancelled);
}

namespace {

// Telegrams to 253 go without FCV. The meter there is the one its selection
// chose, and its FCB is unknown to the master: the SND_NKE that would reset
// it also deselects it. With FCV set, a meter whose last FCB happens to match
// takes the telegram for a repetition: it sends its previous answer again
// (old values) or acknowledges a write without applying it. No meter takes a
// telegram without FCV for a repetition.
bool WithFcv(uint8_t address)
{
    return address != mbus::kAddressSelected;
}

} // namespace

bool LinkController::RequestData(uint8_t address)
{
    return RunExchange(
        address, [address](bool fcb) { return mbus::BuildReqUd2(fcb, address, WithFcv(address)); }, true, true);
}

bool LinkController::SendUserData(uint8_t address, uint8_t ci, const QByteArray &data)
{
    return RunExchange(
        address, [&](bool fcb) { return mbus::BuildSndUd(fcb, address, ci, data, WithFcv(address)); }, false, true);
}

bool LinkController::ApplicationReset(uint8_t address)
{
    return RunExchange(
        address,
        [address](bool fcb) { return mbus::BuildSndUd(fcb, address, mbus::kCiApplicationReset, {}, WithFcv(address)); },
        false, false);
}

bool LinkController::SetMeterBaudRate(uint8_t address, uint8_t rateIndex)
{
    const uint8_t ci = mbus::MeterBaudCi(rateIndex);
    return RunExchange(
        address, [address, ci](bool fcb) { return mbus::BuildSndUd(fcb, address, ci, {}, WithFcv(address)); }, false,
        false);
}

bool LinkController::SendLinkReset(uint8_t address)
{
    if (m_exchangeRunning)
        return false;
    m_linkResetIsTheExchange = true;
    struct Flag {
        bool &flag;
        ~Flag() { flag = false; }
    } flag{m_linkResetIsTheExchange};
    RunExchange(address, [address](bool) { return mbus::BuildSndNke(address); }, false, true);
    // Answered or not, the meter had its reset (as ahead of an exchange);
    // the FCB starts afresh.
    if (LinkStatus != LinkStatus::WriteError && !m_cancelled) {
        m_linkResetAddress = address;
        m_linkResetOpenCount = OpenCount();
        m_fcb = true;
    }
    return true;
}

bool LinkController::RunExchange(uint8_t address, const std::function<QByteArray(bool fcb)> &build,
                          bool awaitLongFrame, bool clearsRxLength)
{
    // The wait below runs the event loop, so a second send operation can be
    // started from inside it (a click, a timer). It would take over the
    // telegram, the flags and the timer of this one: refuse it instead.
    if (m_exchangeRunning)
        return false;
    m_exchangeRunning = true;
    struct Done {
        LinkController &sio;
        ~Done()
        {
            sio.m_exchangeRunning = false;
            sio.m_phase = Phase::Idle;
            sio.m_resettingLink = false;
            sio.m_tryTimer.stop();
        }
    } done{*this};

    if (!BeginExchange())
        return true;

    m_statusBefore = LinkStatus;
    // Cleared for every try, and for an exchange that fails before its
    // first.
    if (clearsRxLength)
        RxLength = 0;

    const bool resetDue = m_linkResetAddress != address || m_linkResetOpenCount != OpenCount();
    if (!m_linkResetIsTheExchange && resetDue && !m_linkResetAhead) {
        // Left out: still due for whatever exchange comes next.
        m_linkResetAddress = -1;
    } else if (!m_linkResetIsTheExchange && resetDue) {
        if (!ResetLink(address, !awaitLongFrame))
            return true;
        // Its outcome is not that of the exchange.
        LinkStatus = m_statusBefore;
    }

    RunTries(build, awaitLongFrame, clearsRxLength);
    return true;
}

bool LinkController::BeginExchange()
{
    m_cancelled = false;
    TryOutcomes.clear();
    TryReceived.clear();
    LinkResetTelegram.clear();
    LinkResetAnswer.clear();
    // A TCP connect waits in the event loop: a cancel that comes meanwhile
    // ends it and keeps every telegram of this exchange from going out.
    ResumeWaits();
    if (!Enabled()) {
        try {
            Open();
        } catch (const PortError &) {
            if (!m_cancelled)
                throw;
        }
    }
    if (m_cancelled) {
        TryOver(TryOutcome::Cancelled);
        LinkStatus = LinkStatus::Timeout;
        return false;
    }
    return true;
}

void LinkController::RunTries(const std::function<QByteArray(bool fcb)> &build, bool awaitLongFrame, bool clearsRxLength)
{
    for (int tries = 0; tries < m_tries && !m_cancelled; ++tries) {
        if (tries > 0) {
            // A retry into a line that never goes quiet would only add to
            // the noise: the exchange ends with the last try's outcome.
            if (!WaitForQuietLine())
                break;
            if (m_cancelled) {
                TryOver(TryOutcome::Cancelled);
                LinkStatus = LinkStatus::Timeout;
                break;
            }
        }
        if (!Enabled()) {
            // The device went away after the link reset or between tries:
            // the same read failure as during a try.
            LinkStatus = m_statusBefore;
            throw PortError(porterror::kReadError, DeviceLostCode());
        }
        if (clearsRxLength)
            RxLength = 0;
        // Built afresh each try, but FCB only changes with an accepted
        // answer, so a repeated telegram carries the same C field.
        if (!RunTry(build(m_fcb), awaitLongFrame)) {
            TryOver(m_cancelled ? TryOutcome::Cancelled : TryOutcome::WriteError);
            break;
        }
        // A whole echo of the telegram from a level converter is no answer.
        TryOver(m_outcome,
                m_tryReceived.startsWith(TxTelegram) ? m_tryReceived.mid(TxTelegram.size()) : m_tryReceived);
        // Only a time-out is worth another try.
        if (LinkStatus != LinkStatus::Timeout)
            break;
    }
}

bool LinkController::RunTry(const QByteArray &telegram, bool awaitLongFrame, bool ackAlone)
{
    if (OnSending)
        OnSending(telegram);
    PurgeIn();
    // Room for all a try records, taken once rather than as bytes come.
    m_tryReceived = QByteArray();
    m_tryReceived.reserve(kMaxTryReceived);
    m_echoIndex = 1;
    m_skipCount = 0;
    m_rxCount = 0;
    m_inFrame = false;
    m_ackPending = false;
    m_boundReached = false;
    // Bytes from before the telegram went out belong to an earlier answer:
    // an 0xE5 to this one comes at least its line time later.
    m_lastAnswerByteNs = kNeverNs;
    TxTelegram = telegram;

    if (!WriteTelegram()) {
        // Not taken by the port: no answer can come, no retry.
        LinkStatus = m_cancelled ? LinkStatus::Timeout : LinkStatus::WriteError;
        return false;
    }

    m_awaitLongFrame = awaitLongFrame;
    m_awaitAck = !awaitLongFrame;
    m_ackAlone = ackAlone;
    LinkStatus = LinkStatus::Waiting;
    m_phase = Phase::Try;
    m_tryFault = TryOutcome::NoAnswer;
    const int length = int(TxTelegram.size());
    m_earliestAnswerTimer.start(mbus::EarliestAnswerMs(length, BaudValue()));
    const int response = ResponseTimeoutMs(length);
    m_responseTimer.start(response);
    const int bound = response + mbus::LongestFrameLineMs(BaudValue()) + InterCharTimeoutMs();
    m_tryTimer.start(bound);
    m_sinceWriteTimer.start(bound);
    WaitWhileWaiting();
    m_phase = Phase::Idle;
    if (LinkStatus == LinkStatus::Waiting && !m_readFailure) {
        // The device went away while the answer was awaited (TCP peer
        // closed, USB adapter pulled): nothing more can be read from it.
        // End the try at once and report it as the read failure it is,
        // once; the next send operation opens the port again.
        EndTry(LinkStatus::Waiting, TryOutcome::NoAnswer);
        m_readFailure = std::make_exception_ptr(
            PortError(porterror::kReadError, DeviceLostCode()));
    }
    if (m_readFailure) {
        // The port failed inside the receive handler, which runs from the
        // event loop and cannot raise there; raise it here instead.
        LinkStatus = m_statusBefore;
        std::rethrow_exception(std::exchange(m_readFailure, nullptr));
    }
    return true;
}

void LinkController::WaitWhileWaiting()
{
    // Sleep until events arrive and run them, until the receive handler, a
    // time-out or CancelExchange ends the try. Costs no CPU while the line
    // is quiet. The one place where events run while an exchange waits.
    while (LinkStatus == LinkStatus::Waiting && !m_readFailure && Enabled())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

bool LinkController::ResetLink(uint8_t address, bool awaitsAck)
{
    // SND_NKE: the meter clears its frame count bit and expects FCB set
    // next. One try; no answer is no error (an older meter may not answer,
    // and the broadcast address gets none). Its 0xE5 is not the answer of
    // the exchange: RxTelegram and RxLength stay as they are.
    //
    // Ahead of the first telegram to 253 (a selection) it goes to 255: a
    // meter stays selected until a selection that does not match it or an
    // SND_NKE to 253 (EN 13757-3), so the selection itself deselects every
    // other meter, and the broadcast resets the link of the one it selects
    // without an answer to wait for. At 253 a meter left selected would
    // answer at any time up to 330 bit times and 50 ms after the telegram,
    // so the selection could only follow that long after it.
    const uint8_t resetAddress = address == mbus::kAddressSelected ? mbus::kAddressBroadcast : address;
    LinkResetTelegram = mbus::BuildSndNke(resetAddress);
    m_resettingLink = true;
    bool written = true;
    if (resetAddress == mbus::kAddressBroadcast) {
        if (OnSending)
            OnSending(LinkResetTelegram);
        PurgeIn();
        m_echoIndex = 1;
        TxTelegram = LinkResetTelegram;
        written = WriteTelegram();
        if (written) {
            // No meter answers; give them the telegram's line time and ten
            // character times of quiet line to take it. A byte heard
            // meanwhile (an echo) makes the wait one for a quiet line.
            m_lineQuiet.Set(mbus::LineTimeMs(int(TxTelegram.size()), BaudValue())
                            + mbus::InterCharTimeoutMs(BaudValue()));
            WaitForQuietLine();
        } else {
            LinkStatus = LinkStatus::WriteError;
        }
    } else {
        written = RunTry(LinkResetTelegram, false, awaitsAck);
    }
    m_resettingLink = false;
    if (!written) {
        TryOver(m_cancelled ? TryOutcome::Cancelled : TryOutcome::WriteError);
        LinkStatus = m_cancelled ? LinkStatus::Timeout : LinkStatus::WriteError;
        return false;
    }
    if (OnTryEnded)
        OnTryEnded(0, LinkStatus == LinkStatus::Ok ? TryOutcome::Answered : TryOutcome::NoAnswer, LinkResetAnswer);
    // Unanswered: a retry's rule, wait only while bytes still come. An 0xE5
    // that stood alone needs nothing more; one taken at once goes before a
    // REQ_UD2, which a second 0xE5 cannot be mistaken for.
    if (LinkStatus != LinkStatus::Ok && !WaitForQuietLine()) {
        TryOver(TryOutcome::NoEnd);
        LinkStatus = LinkStatus::Timeout;
        return false;
    }
    if (m_cancelled) {
        TryOver(TryOutcome::Cancelled);
        LinkStatus = LinkStatus::Timeout;
        return false;
    }
    m_linkResetAddress = address;
    m_linkResetOpenCount = OpenCount();
    m_fcb = true;
    return true;
}

void LinkController::TryOver(TryOutcome outcome, const std::optional<QByteArray> &received)
{
    TryOutcomes.append(outcome);
    if (received)
        TryReceived.append(*received);
    if (OnTryEnded)
        OnTryEnded(int(TryOutcomes.size()), outcome, received);
}

bool LinkController::WaitForQuietLine()
{
    // Until no byte came for the inter-character time-out: a telegram must
    // not collide with an answer still on the line. A line that never goes
    // quiet is given the line time of the longest frame on top.
    if (!m_lineQuiet.Active())
        return true;
    m_phase = Phase::Quiet;
    m_tryTimer.start(m_lineQuiet.RemainingMs() + mbus::LongestFrameLineMs(BaudValue()));
    const auto waiting = [this] { return m_tryTimer.isActive() && !m_cancelled && !m_readFailure && Enabled(); };
    // Quiet only when no byte is left waiting to be read either.
    while (waiting() && (m_lineQuiet.Active() || DeliverWaiting())) {
        if (m_lineQuiet.Active())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const bool quiet = !m_lineQuiet.Active();
    m_tryTimer.stop();
    m_phase = Phase::Idle;
    if (m_readFailure) {
        LinkStatus = m_statusBefore;
        std::rethrow_exception(std::exchange(m_readFailure, nullptr));
    }
    return quiet || m_cancelled || !Enabled();
}
