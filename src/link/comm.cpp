#include "comm.h"
#include "comm_backend.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

// ---------------------------------------------------------------------------
// ECommError

ECommError::ECommError(const QString &text, int code)
    : m_text(text),
      m_message(QStringLiteral("%1 (Fehler: %2) ").arg(text).arg(code)),
      m_what(m_message.toStdString()),
      m_code(code)
{
}

namespace commdetail {

void Raise(const QString &text, int code)
{
    throw ECommError(text, code);
}

bool WaitForBytesWritten(QIODevice *device, int timeoutMs)
{
    // Normally the driver or the socket has taken everything at the flush and
    // this returns at once; it waits only on a stalled device.
    QDeadlineTimer deadline(timeoutMs);
    while (device->bytesToWrite() > 0) {
        if (deadline.hasExpired() || !device->waitForBytesWritten(int(deadline.remainingTime())))
            return device->bytesToWrite() == 0;
    }
    return true;
}

void WaitUntil(const std::function<bool()> &done, const QDeadlineTimer &deadline)
{
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(int(std::max<qint64>(deadline.remainingTime(), 0)));
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

bool WaitsCancelled(const Callbacks &callbacks)
{
    return callbacks.waitsCancelled && callbacks.waitsCancelled();
}

} // namespace commdetail

using commdetail::Raise;

int BaudRateBits(TBaudRate rate)
{
    switch (rate) {
    case br110: return 110;
    case br300: return 300;
    case br600: return 600;
    case br1200: return 1200;
    case br2400: return 2400;
    case br4800: return 4800;
    case br9600: return 9600;
    case br14400: return 14400;
    case br19200: return 19200;
    case br38400: return 38400;
    }
    return 2400;
}

// ---------------------------------------------------------------------------
// Port names

namespace {

bool IsTcpUrl(const QString &device)
{
    return device.startsWith(QLatin1String("tcp://"), Qt::CaseInsensitive);
}

} // namespace

bool TComm::IsNetworkDevice(const QString &device)
{
    return IsTcpUrl(device) || commdetail::IsRfc2217Device(device);
}

bool TComm::CanSetBaudRate(const QString &device)
{
    return !IsTcpUrl(device) && !commdetail::IsInProcessNetworkDevice(device);
}

namespace {

// A time in ms from a network device string's query: `key`'s value, else
// `fallback`; nullopt when the value is not a number of 1 to
// TComm::kNetworkGapMaxMs.
std::optional<int> QueryMs(const QString &device, const QString &key, int fallback)
{
    const QUrlQuery query(QUrl(device).query());
    if (!query.hasQueryItem(key))
        return fallback;
    bool ok = false;
    const int ms = query.queryItemValue(key).toInt(&ok);
    if (!ok || ms < 1 || ms > TComm::kNetworkGapMaxMs)
        return std::nullopt;
    return ms;
}

} // namespace

std::optional<int> TComm::NetworkGapMs(const QString &device)
{
    return QueryMs(device, QStringLiteral("gap"), kNetworkGapMs);
}

std::optional<int> TComm::ConnectBoundMs(const QString &device)
{
    return QueryMs(device, QStringLiteral("connect"), kGatewayConnectMs);
}

QString TComm::DefaultPortResolver(const QString &portName)
{
    return commdetail::DefaultSerialDevice(portName);
}

QString TComm::ResolvePort(const QString &portName) const
{
    return m_portResolver ? m_portResolver(portName) : DefaultPortResolver(portName);
}

// ---------------------------------------------------------------------------
// TComm

TComm::TComm(QObject *owner) : QObject(owner) {}

TComm::~TComm()
{
    Close();
}

void TComm::SetDeviceName(const QString &name)
{
    if (Enabled())
        Raise(commtext::kPortInUse, -1);
    m_deviceName = name;
}

void TComm::SetBaudRate(TBaudRate rate)
{
    m_baudRate = rate;
    ApplyLineSettings();
}

void TComm::SetEvenParity(bool on)
{
    m_evenParity = on;
    ApplyLineSettings();
}

void TComm::ApplyLineSettings()
{
    if (Enabled())
        m_backend->applySettings({BaudRateBits(m_baudRate), m_evenParity});
}

bool TComm::Enabled() const
{
    return m_backend && m_backend->isOpen();
}

void TComm::Open()
{
    if (Enabled())
        Raise(commtext::kPortInUse, -1);
    Close();

    commdetail::Callbacks callbacks;
    callbacks.bytesArrived = [this](const QByteArray &bytes) { OnBytesArrived(bytes); };
    callbacks.deviceLost = [this](int code) { OnDeviceLost(code); };
    m_waitsCancelled = false;

    const QString device = ResolvePort(m_deviceName);
    const commdetail::LineSettings settings{BaudRateBits(m_baudRate), m_evenParity};
    if (commdetail::IsInProcessDevice(device)) {
        m_backend = commdetail::MakeInProcessBackend(device, settings, std::move(callbacks));
    } else if (IsNetworkDevice(device)) {
        // A gap that is no number of milliseconds names no port we can use.
        const std::optional<int> gap = NetworkGapMs(device);
        const std::optional<int> connectMs = ConnectBoundMs(device);
        if (!gap || !connectMs)
            Raise(commtext::kCannotOpen, -1);
        // The waits of an RFC 2217 gateway end on a cancel; a plain TCP
        // connect is left to finish within its bound, and what was to be
        // sent over it is kept back by the caller.
        if (commdetail::IsRfc2217Device(device)) {
            callbacks.waitsCancelled = [this] { return m_waitsCancelled; };
            m_backend = commdetail::MakeRfc2217Backend(device, *gap, *connectMs, settings, std::move(callbacks));
        } else
            m_backend = commdetail::MakeTcpBackend(device, *gap, std::move(callbacks),
                                                   QDeadlineTimer(kConnectTimeoutMs));
    } else {
        m_backend = commdetail::MakeSerialBackend(device, settings, std::move(callbacks));
    }
    ++m_openCount;
    emit Opened();
}

int TComm::DeliveryGapMs() const
{
    return Enabled() ? m_backend->deliveryGapMs() : 0;
}

bool TComm::IsNetworkPort() const
{
    return Enabled() && m_backend->network();
}

bool TComm::ParityHeld() const
{
    return !Enabled() || m_backend->parityHeld();
}

int TComm::RoundTripMs() const
{
    return Enabled() ? m_backend->roundTripMs() : -1;
}

void TComm::Close()
{
    m_backend.reset();
    m_rx.clear();
    m_lostCode = 0;
}

int TComm::Write(const char *data, int count)
{
    if (!Enabled())
        Raise(commtext::kWriteError, -1);
    int code = -1;
    if (m_backend->write(data, count, code) < 0)
        Raise(commtext::kWriteError, code);
    if (!m_backend->waitWritten(m_writeTimeout))
        return -1;
    return count;
}

int TComm::Read(char *data, int count)
{
    if (!Enabled())
        Raise(commtext::kReadError, -1);
    const int n = std::clamp(count, 0, int(m_rx.size()));
    std::memcpy(data, m_rx.constData(), size_t(n));
    m_rx.remove(0, n);
    m_bytesTaken += n;
    return n;
}

void TComm::PurgeIn()
{
    if (!Enabled())
        return;
    m_backend->purgeInput();
    m_rx.clear();
}

bool TComm::DeliverWaiting()
{
    if (!Enabled() || m_inRxChar)
        return false;
    const qint64 takenBefore = m_bytesTaken;
    m_backend->takePending();
    DeliverRxChar();
    return m_bytesTaken != takenBefore;
}

void TComm::SetRTSState(bool on)
{
    if (!Enabled())
        Raise(commtext::kNotOpen, -1);
    m_backend->setRts(on);
}

void TComm::SetDTRState(bool on)
{
    if (!Enabled())
        Raise(commtext::kNotOpen, -1);
    m_backend->setDtr(on);
}

void TComm::OnBytesArrived(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    m_rx.append(bytes);
    PostDelivery();
}

void TComm::OnDeviceLost(int code)
{
    // The backend has closed itself; what was received and not read goes.
    m_rx.clear();
    m_lostCode = code;
}

void TComm::PostDelivery()
{
    // OnRxChar is delivered from the event loop, never from inside the
    // device's own readyRead: a handler that processes events would otherwise
    // run nested in the device's signal.
    if (m_deliveryPosted)
        return;
    m_deliveryPosted = true;
    QMetaObject::invokeMethod(this, &TComm::DeliverRxChar, Qt::QueuedConnection);
}

void TComm::DeliverRxChar()
{
    m_deliveryPosted = false;
    // One call at a time: bytes that arrive while the handler runs (it may
    // process events) are delivered by the loop below once it has returned.
    if (m_inRxChar)
        return;
    while (Enabled() && OnRxChar && !m_rx.isEmpty()) {
        const qint64 takenBefore = m_bytesTaken;
        m_inRxChar = true;
        struct Reset {
            bool &flag;
            ~Reset() { flag = false; }
        } reset{m_inRxChar};
        OnRxChar(this, int(std::min<qsizetype>(m_rx.size(), m_readBufSize)));
        // A handler that took nothing waits for the next arrival.
        if (m_bytesTaken == takenBefore)
            break;
    }
}
