// The receive side of the link controller: bytes from the port, judged one
// at a time against what the running try awaits (an echo of the telegram,
// an 0xE5 alone on a quiet line, a long frame), and the time-outs that end
// a try.

#include "link_controller.h"
#include "virtual_clock.h"

#include <algorithm>

void LinkController::Deadline::Set(int ms)
{
    m_atNs = TimerClockNs() + qint64(ms) * 1000000;
    if (timer.isActive() && m_firesNs <= m_atNs)
        return;
    timer.start(ms);
    m_firesNs = m_atNs;
}

bool LinkController::Deadline::Passed()
{
    const qint64 now = TimerClockNs();
    if (now >= m_atNs)
        return true;
    const int left = int((m_atNs - now + 999999) / 1000000);
    timer.start(left);
    m_firesNs = now + qint64(left) * 1000000;
    return false;
}

int LinkController::Deadline::RemainingMs() const
{
    if (!timer.isActive())
        return -1;
    return int(std::max<qint64>(0, (m_atNs - TimerClockNs() + 999999) / 1000000));
}

void LinkController::RxCharHandler(QObject *, int count)
{
    // No events run in here: a click or a close handled with this handler
    // on the stack could start a second exchange or free the controller.
    if (!Enabled())
        return;
    // One buffer for every call: at 2400 baud this runs once per byte.
    const int wanted = std::clamp(count, 0, ReadBufSize());
    if (m_readBuffer.size() < wanted)
        m_readBuffer.resize(wanted);
    int n = 0;
    try {
        n = Read(m_readBuffer.data(), wanted);
    } catch (const PortError &) {
        // This handler runs from the event loop; the error must not pass
        // through it. An awaited answer cannot come any more: end the try and
        // let the waiting send operation raise the error. With no exchange
        // waiting there is nobody to tell, and the error is dropped.
        if (m_exchangeRunning && (LinkStatus == LinkStatus::Waiting || m_phase == Phase::Quiet)) {
            if (LinkStatus == LinkStatus::Waiting)
                EndTry(LinkStatus::Waiting, TryOutcome::NoAnswer);
            m_readFailure = std::current_exception();
        }
        return;
    }
    // The first answer after the port opened tells how much later than the
    // line allows a gateway delivers (its round trip and packing).
    if (n > 0 && m_phase == Phase::Try && LinkStatus == LinkStatus::Waiting && m_tryReceived.isEmpty()
        && m_answerRoundTripOpenCount != OpenCount() && m_sinceWriteTimer.isActive()) {
        const int sinceWrite = m_sinceWriteTimer.interval() - m_sinceWriteTimer.remainingTime();
        m_answerRoundTripMs = std::max(0, sinceWrite - mbus::EarliestAnswerMs(int(TxTelegram.size()), BaudValue()));
        m_answerRoundTripOpenCount = OpenCount();
    }
    // For the log: what arrived in a try, and what arrived after it until
    // the next one went out (the rest of a garbled answer).
    if (n > 0) {
        QByteArray *received = m_phase == Phase::Try && LinkStatus == LinkStatus::Waiting ? &m_tryReceived
            : m_phase == Phase::Quiet && !TryReceived.isEmpty()            ? &TryReceived.last()
                                                                           : nullptr;
        if (received)
            received->append(m_readBuffer.constData(), std::min<qsizetype>(n, kMaxTryReceived - received->size()));
    }
    // Any byte, an echo included, keeps the line from being quiet.
    if (n != 0)
        m_lineQuiet.Set(InterCharTimeoutMs());
    if (m_phase == Phase::Quiet)
        return;
    if (n == -1) {
        // Nothing usable was read: a frame in progress is lost; the running
        // time-out ends the try.
        m_inFrame = false;
        return;
    }
    for (int i = 0; i < n; ++i)
        ReceiveByte(uint8_t(m_readBuffer[i]));
}

void LinkController::ReceiveByte(uint8_t b)
{
    if (TakeEcho(b))
        return;
    if (!m_awaitAck && !m_awaitLongFrame)
        return;  // the try has ended; the rest of the piece is only recorded

    // An 0xE5 is an acknowledgement only with the line quiet around it.
    const qint64 now = TimerClockNs();
    const bool byteJustBefore = now - m_lastAnswerByteNs < qint64(AckQuietMs()) * 1000000;
    m_lastAnswerByteNs = now;
    if (m_ackPending) {
        m_ackPending = false;
        Garbled();
    }
    if (SkipLongFrame(b))
        return;
    if (m_awaitAck)
        ReceiveAwaitingAck(b, byteJustBefore);
    else
        ReceiveAwaitingLongFrame(b);
}

bool LinkController::TakeEcho(uint8_t b)
{
    // Echo: a level converter may send our own telegram back first.
    if (m_skipCount == 0 && !m_inFrame && m_echoIndex <= TxTelegram.size() && b == uint8_t(TxTelegram[m_echoIndex - 1])) {
        ++m_echoIndex;
        return true;
    }
    return false;
}

bool LinkController::SkipLongFrame(uint8_t b)
{
    // An SND_UD starts like any long frame: when what looked like its echo
    // breaks off, the bytes matched so far (68, maybe L L 68) began a long
    // frame from the meter. Without a level converter that is every long
    // frame. Skip it from there, its L taken from the telegram where the
    // matched part included it.
    if (m_awaitAck && m_skipCount == 0 && !m_inFrame && m_echoIndex > 1 && m_echoIndex <= TxTelegram.size()
        && uint8_t(TxTelegram[0]) == mbus::kLongStart) {
        m_skipCount = m_echoIndex - 1;
        m_skipLength = m_skipCount >= 2 ? uint8_t(TxTelegram[1]) + 6 : 0;
        m_echoIndex = int32_t(TxTelegram.size()) + 1;
        if (m_tryFault == TryOutcome::NoAnswer)
            m_tryFault = TryOutcome::WrongKind;
    }

    // A long frame while an 0xE5 is awaited is no answer: skipped whole,
    // from its 0x68 through the length its L byte gives, so that an 0xE5
    // inside it is never taken for the acknowledgement.
    if (m_skipCount == 0)
        return false;
    ++m_skipCount;
    if (m_skipCount == 2)
        m_skipLength = b + 6;
    if (m_skipLength > 0 && m_skipCount >= m_skipLength)
        m_skipCount = 0;
    return true;
}

void LinkController::ReceiveAwaitingAck(uint8_t b, bool byteJustBefore)
{
    if (b == mbus::kLongStart) {
        m_skipCount = 1;
        m_skipLength = 0;
        if (m_tryFault == TryOutcome::NoAnswer)
            m_tryFault = TryOutcome::WrongKind;
    } else if (b != mbus::kAck || byteJustBefore || m_earliestAnswerTimer.remainingTime() > 0) {
        // Noise, an 0xE5 among other bytes, or one sent before the meter
        // can have had the telegram (a late answer to an earlier one).
        Garbled();
    } else if (m_ackAlone) {
        m_ackPending = true;
        m_interChar.Set(AckQuietMs());
    } else {
        AcceptAck();
    }
}

void LinkController::ReceiveAwaitingLongFrame(uint8_t b)
{
    if (!m_inFrame && b == mbus::kAck && m_tryFault == TryOutcome::NoAnswer)
        m_tryFault = TryOutcome::WrongKind;
    if (!m_inFrame && b == mbus::kLongStart && !m_boundReached) {
        m_rxCount = 0;
        m_lField = 0;
        m_inFrame = true;
    }
    if (!m_inFrame) {
        // A byte that starts no answer, outside an echo: the line was not
        // silent. Two meters answering at once garble each other like this,
        // so the try must not end as "no answer".
        if (m_tryFault == TryOutcome::NoAnswer)
            m_tryFault = TryOutcome::Garbled;
        return;
    }

    // A frame can only grow this long when its two L bytes were both 0 and it
    // never completes: it is dropped at the end of the buffer like any other
    // broken frame, the byte that does not fit is discarded, and the
    // inter-character time-out keeps counting from the last stored byte.
    if (m_rxCount >= int32_t(m_rxBuffer.size())) {
        DropFrame(TryOutcome::FrameError);
        return;
    }

    // Each collected byte restarts the inter-character time-out: ten
    // character times of 11 bits, at least the device's delivery gap.
    m_interChar.Set(InterCharTimeoutMs());
    m_rxBuffer[size_t(m_rxCount)] = b;
    ++m_rxCount;

    // 68 L L 68: both L bytes must agree, the fourth byte must be 0x68.
    if (m_rxCount == 3) {
        if (m_rxBuffer[1] != m_rxBuffer[2])
            return DropFrame(TryOutcome::FrameError);
        m_lField = m_rxBuffer[1];
    }
    if (m_rxCount == 4 && m_rxBuffer[3] != mbus::kLongStart)
        return DropFrame(TryOutcome::FrameError);
    // Complete at L + 6 bytes: checksum over the L bytes from the C field,
    // then the stop byte.
    if (m_lField != 0 && m_rxCount == m_lField + 6) {
        m_rxChecksum = mbus::Checksum(reinterpret_cast<const char *>(m_rxBuffer.data()) + 4, m_lField);
        if (m_rxBuffer[size_t(m_rxCount - 1)] != mbus::kStop)
            DropFrame(TryOutcome::FrameError);
        else if (m_rxBuffer[size_t(m_rxCount - 2)] != m_rxChecksum)
            DropFrame(TryOutcome::Checksum);
        else
            AcceptLongFrame();
    }
}

void LinkController::DropFrame(TryOutcome fault)
{
    // The inter-character time-out keeps running: unless a new frame starts
    // in time, it ends the try. Past the try's bound none may start.
    m_inFrame = false;
    m_tryFault = fault;
    if (m_boundReached)
        EndTry(LinkStatus::Timeout, TryOutcome::NoEnd);
}

void LinkController::Garbled()
{
    // The try still ends at its response time-out, or the inter-character
    // time-out after the last byte once that has passed: an 0xE5 heard
    // later on its own is no answer either, the line was not clean.
    m_tryFault = TryOutcome::Garbled;
    if (!m_responseTimer.isActive())
        m_interChar.Set(InterCharTimeoutMs());
}

void LinkController::AcceptAck()
{
    if (m_resettingLink) {
        // The meter took SND_NKE; its FCB is reset, ours is set afterwards.
        LinkResetAnswer = QByteArray(1, char(mbus::kAck));
        EndTry(LinkStatus::Ok, TryOutcome::Answered);
        return;
    }
    m_fcb = !m_fcb;
    RxTelegram[0] = mbus::kAck;
    RxLength = 1;
    EndTry(LinkStatus::Ok, TryOutcome::Answered);
}

void LinkController::AcceptLongFrame()
{
    m_fcb = !m_fcb;
    // Fixed positions, whatever the CI or L; a short frame reads 0 beyond
    // its end rather than bytes of an earlier answer.
    MeterHeader = mbus::DecodeMeterHeader(m_rxBuffer.data(), m_rxCount);
    // At most 261 bytes: fits RxTelegram.
    RxLength = uint16_t(m_rxCount);
    std::copy_n(m_rxBuffer.begin(), m_rxCount, RxTelegram.begin());
    EndTry(LinkStatus::Ok, TryOutcome::Answered);
}

bool LinkController::DeliveredLate()
{
    // Bytes that came in time but were still waiting to be read (a busy
    // machine ran this timer first) are judged before the time-out is.
    DeliverWaiting();
    return LinkStatus != LinkStatus::Waiting;
}

void LinkController::ResponseTimeout()
{
    if (DeliveredLate())
        return;
    // A frame or an 0xE5 still being judged is left to the inter-character
    // time-out; otherwise the worst thing seen ends the try.
    if (!m_inFrame && !m_ackPending && !m_interChar.Active())
        EndTry(LinkStatus::Timeout, m_tryFault);
}

void LinkController::InterCharTimeout()
{
    // Bytes since the timer was armed have moved the deadline on.
    if (!m_interChar.Passed() || DeliveredLate() || m_interChar.Active())
        return;
    if (m_ackPending)
        return AcceptAck();
    // A frame still open was broken off; otherwise the worst thing seen.
    EndTry(LinkStatus::Timeout, m_inFrame ? (m_boundReached ? TryOutcome::NoEnd : TryOutcome::BrokenOff) : m_tryFault);
}

void LinkController::TryBoundReached()
{
    // Only runs in a try while bytes kept the time-outs from ever running
    // out (the quiet-line wait checks m_tryTimer itself). A frame coming in
    // may still complete, however slowly its pieces come; none may start.
    if (m_phase != Phase::Try || DeliveredLate())
        return;
    m_boundReached = true;
    if (!m_inFrame && !m_ackPending)
        EndTry(LinkStatus::Timeout, TryOutcome::NoEnd);
}

void LinkController::EndTry(::LinkStatus status, TryOutcome outcome)
{
    m_responseTimer.stop();
    m_interChar.Stop();
    m_tryTimer.stop();
    m_earliestAnswerTimer.stop();
    m_ackPending = false;
    m_inFrame = false;
    m_skipCount = 0;
    m_awaitAck = false;
    m_awaitLongFrame = false;
    LinkStatus = status;
    m_outcome = outcome;
}
