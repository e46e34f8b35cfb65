#include "mb_lay2.h"

#include <QCoreApplication>

#include <algorithm>
#include <utility>

TMB_Sio::TMB_Sio(QObject *owner) : TComm(owner)
{
    // The inter-character time-out is 11 ms at 9600 baud: a coarse timer
    // would stretch it by several milliseconds.
    ResponseTimer.setTimerType(Qt::PreciseTimer);
    ResponseTimer.setSingleShot(true);
    connect(&ResponseTimer, &QTimer::timeout, this, &TMB_Sio::ResponseTimeout);

    // 8E1 at 2400 baud, the meter's default; the port stays closed.
    TComm::SetBaudRate(br2400);
    SetDatabits(da8);
    SetParity(paEven);
    SetStopbits(sb10);
    SetDeviceName(QStringLiteral("COM1"));

    OnRxChar = [this](QObject *sender, int count) { RxCharHandler(sender, count); };
}

TMB_Sio::~TMB_Sio()
{
    ResponseTimer.stop();
}

void TMB_Sio::SetPort(const QString &portName)
{
    if (Enabled())
        Close();
    SetDeviceName(portName);
    Open();
    SetRTSState(true);
    SetDTRState(true);
}

void TMB_Sio::SetBaudRate(TBaudRate rate)
{
    TComm::SetBaudRate(rate);
}

uint16_t TMB_Sio::BaudValue() const
{
    // The rates this link controller knows; 110 and 14400 baud count as 2400.
    const TBaudRate rate = BaudRate();
    return rate == br110 || rate == br14400 ? 2400 : uint16_t(BaudRateBits(rate));
}

bool TMB_Sio::RequestData(uint8_t address)
{
    return RunExchange([address](bool fcb) { return mbus::BuildReqUd2(fcb, address); }, true, true);
}

bool TMB_Sio::SendUserData(uint8_t address, uint8_t ci, const QByteArray &data)
{
    return RunExchange([&](bool fcb) { return mbus::BuildSndUd(fcb, address, ci, data); }, false, true);
}

bool TMB_Sio::ApplicationReset(uint8_t address)
{
    return RunExchange([address](bool fcb) { return mbus::BuildSndUd(fcb, address, mbus::kCiApplicationReset); },
                       false, false);
}

bool TMB_Sio::SetMeterBaudRate(uint8_t address, uint8_t rateIndex)
{
    const uint8_t ci = mbus::MeterBaudCi(rateIndex);
    return RunExchange([address, ci](bool fcb) { return mbus::BuildSndUd(fcb, address, ci); }, false, false);
}

bool TMB_Sio::RunExchange(const std::function<QByteArray(bool fcb)> &build, bool awaitLongFrame,
                          bool clearsRxLength)
{
    // The wait below runs the event loop, so a second send operation can be
    // started from inside it (a click, a timer). It would take over the
    // telegram, the flags and the timer of this one: refuse it instead.
    if (m_exchangeRunning)
        return false;
    m_exchangeRunning = true;
    struct Done {
        bool &running;
        ~Done() { running = false; }
    } done{m_exchangeRunning};

    if (!Enabled())
        Open();

    int tries = 0;
    for (;;) {
        PurgeIn();
        EchoIndex = 1;
        RxCount = 0;
        if (clearsRxLength)
            RxLength = 0;
        // Built afresh each try, but FCB only changes with an accepted
        // answer, so a repeated telegram carries the same C field.
        TxTelegram = build(FCB);

        const uint8_t statusBefore = LinkStatus;
        if (Write(TxTelegram.constData(), int(TxTelegram.size())) == -1) {
            // Not taken by the port: no answer can come, no retry.
            LinkStatus = lsWriteError;
            break;
        }

        AwaitLongFrame = awaitLongFrame;
        AwaitAck = !awaitLongFrame;
        LinkStatus = lsWaiting;
        // Response time-out: the telegram's own line time plus 30 character
        // times plus 500 ms for the meter, counted from the write; or the
        // caller's shorter one for a bus scan.
        ResponseTimer.start(m_responseTimeoutOverride > 0
                                ? m_responseTimeoutOverride
                                : mbus::ResponseTimeoutMs(int(TxTelegram.size()), BaudValue()));

        // Sleep until events arrive and run them, until the receive handler
        // or the time-out ends the try. Costs no CPU while the line is quiet.
        while (LinkStatus == lsWaiting && !m_readFailure && Enabled())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ++tries;

        if (LinkStatus == lsWaiting && !m_readFailure) {
            // The device went away while the answer was awaited (TCP peer
            // closed, USB adapter pulled): nothing more can be read from it.
            // End the try at once and report it as the read failure it is,
            // once; the next send operation opens the port again.
            ResponseTimer.stop();
            InFrame = false;
            AwaitAck = false;
            AwaitLongFrame = false;
            m_readFailure = std::make_exception_ptr(
                ECommError(QString::fromUtf8(commtext::kReadError), DeviceLostCode()));
        }

        if (m_readFailure) {
            // The port failed inside the receive handler, which runs from the
            // event loop and cannot raise there; raise it here instead.
            LinkStatus = statusBefore;
            std::rethrow_exception(std::exchange(m_readFailure, nullptr));
        }
        if (LinkStatus != lsTimeout || tries >= m_tries)
            break;
        // The device went away during the try (TCP peer closed, adapter
        // pulled): no use repeating; the next send operation opens it again.
        if (!Enabled())
            break;
    }
    return true;
}

void TMB_Sio::RxCharHandler(QObject *, int count)
{
    if (!Enabled())
        return;
    QByteArray scratch(ReadBufSize(), '\0');
    int n = 0;
    try {
        n = Read(scratch.data(), std::min(count, int(scratch.size())));
    } catch (const ECommError &) {
        // This handler runs from the event loop; the error must not pass
        // through it. An awaited answer cannot come any more: end the try and
        // let the waiting send operation raise the error. With no exchange
        // waiting there is nobody to tell, and the error is dropped.
        if (m_exchangeRunning && LinkStatus == lsWaiting) {
            ResponseTimer.stop();
            InFrame = false;
            AwaitAck = false;
            AwaitLongFrame = false;
            m_readFailure = std::current_exception();
        }
        return;
    }
    if (n == -1) {
        // Nothing usable was read: a frame in progress is lost; the running
        // time-out ends the try.
        InFrame = false;
    } else {
        for (int i = 0; i < n; ++i)
            ReceiveByte(uint8_t(scratch[i]));
    }
    QCoreApplication::processEvents();
}

void TMB_Sio::ReceiveByte(uint8_t b)
{
    // Echo: a level converter may send our own telegram back first.
    if (!InFrame && EchoIndex <= TxTelegram.size() && b == uint8_t(TxTelegram[EchoIndex - 1])) {
        ++EchoIndex;
        return;
    }

    // Start of an awaited answer.
    if ((!InFrame && b == mbus::kLongStart && AwaitLongFrame) || (b == mbus::kAck && AwaitAck)) {
        RxCount = 0;
        LField = 0;
        InFrame = true;
    }
    if (!InFrame)
        return;

    // A frame can only grow this long when its two L bytes were both 0 and it
    // never completes: it is dropped at the end of the buffer like any other
    // broken frame, the byte that does not fit is discarded, and the
    // inter-character time-out keeps counting from the last stored byte.
    if (RxCount >= int32_t(RxBuffer.size())) {
        InFrame = false;
        return;
    }

    // Each collected byte restarts the inter-character time-out: ten
    // character times of 11 bits.
    ResponseTimer.start(mbus::InterCharTimeoutMs(BaudValue()));
    RxBuffer[size_t(RxCount)] = b;
    ++RxCount;

    if (AwaitAck && b == mbus::kAck) {
        AcceptAck();
        return;
    }
    if (!AwaitLongFrame)
        return;

    // 68 L L 68: both L bytes must agree, the fourth byte must be 0x68.
    if (RxCount == 3) {
        if (RxBuffer[1] != RxBuffer[2]) {
            InFrame = false;
            return;
        }
        LField = RxBuffer[1];
    }
    if (RxCount == 4 && RxBuffer[3] != mbus::kLongStart) {
        InFrame = false;
        return;
    }
    // Complete at L + 6 bytes: checksum over the L bytes from the C field,
    // then the stop byte.
    if (LField != 0 && RxCount == LField + 6) {
        RxChecksum = mbus::Checksum(reinterpret_cast<const char *>(RxBuffer.data()) + 4, LField);
        if (RxBuffer[size_t(RxCount - 1)] == mbus::kStop && RxBuffer[size_t(RxCount - 2)] == RxChecksum)
            AcceptLongFrame();
        else
            InFrame = false;  // dropped; the inter-character time-out keeps running
    }
}

void TMB_Sio::AcceptAck()
{
    ResponseTimer.stop();
    FCB = !FCB;
    AwaitAck = false;
    RxLength = uint16_t(RxCount);
    std::copy_n(RxBuffer.begin(), RxCount, RxTelegram.begin());
    LinkStatus = lsOk;
    InFrame = false;
}

void TMB_Sio::AcceptLongFrame()
{
    ResponseTimer.stop();
    InFrame = false;
    AwaitLongFrame = false;
    FCB = !FCB;
    // Fixed positions, whatever the CI or L; a short frame reads 0 beyond
    // its end rather than bytes of an earlier answer.
    MeterHeader = mbus::DecodeMeterHeader(RxBuffer.data(), RxCount);
    // At most 261 bytes: fits RxTelegram.
    RxLength = uint16_t(RxCount);
    std::copy_n(RxBuffer.begin(), RxCount, RxTelegram.begin());
    LinkStatus = lsOk;
}

void TMB_Sio::ResponseTimeout()
{
    ResponseTimer.stop();
    InFrame = false;
    AwaitAck = false;
    AwaitLongFrame = false;
    LinkStatus = lsTimeout;
}
