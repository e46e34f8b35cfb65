#include "port.h"
#include "port_backend.h"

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
// PortError

PortError::PortError(const QString &text, int code)
    : m_text(text),
      m_message(QStringLiteral("%1 (Fehler: %2) ").arg(text).arg(code)),
      m_what(m_message.toStdString()),
      m_code(code)
{
}

namespace portdetail {

void Raise(const QString &text, int code)
{
    throw PortError(text, code);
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

} // namespace portdetail

using portdetail::Raise;

int BaudRateBits(LineRate rate)
{
    switch (rate) {
    case LineRate::Baud110: return 110;
    case LineRate::Baud300: return 300;
    case LineRate::Baud600: return 600;
    case LineRate::Baud1200: return 1200;
    case LineRate::Baud2400: return 2400;
    case LineRate::Baud4800: return 4800;
    case LineRate::Baud9600: return 9600;
    case LineRate::Baud14400: return 14400;
    case LineRate::Baud19200: return 19200;
    case LineRate::Baud38400: return 38400;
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

bool MbusPort::IsNetworkDevice(const QString &device)
{
    return IsTcpUrl(device) || portdetail::IsRfc2217Device(device);
}

bool MbusPort::CanSetBaudRate(const QString &device)
{
    return !IsTcpUrl(device) && !portdetail::IsInProcessNetworkDevice(device);
}

namespace {

// A time in ms from a network device string's query: `key`'s value, else
// `fallback`; nullopt when the value is not a number of 1 to
// MbusPort::kNetworkGapMaxMs.
std::optional<int> QueryMs(const QString &device, const QString &key, int fallback)
{
    const QUrlQuery query(QUrl(device).query());
    if (!query.hasQueryItem(key))
        return fallback;
    bool ok = false;
    const int ms = query.queryItemValue(key).toInt(&ok);
    if (!ok || ms < 1 || ms > MbusPort::kNetworkGapMaxMs)
        return std::nullopt;
    return ms;
}

} // namespace

std::optional<int> MbusPort::NetworkGapMs(const QString &device)
{
    return QueryMs(device, QStringLiteral("gap"), kNetworkGapMs);
}

std::optional<int> MbusPort::ConnectBoundMs(const QString &device)
{
    return QueryMs(device, QStringLiteral("connect"), kGatewayConnectMs);
}

QString MbusPort::DefaultPortResolver(const QString &portName)
{
    return portdetail::DefaultSerialDevice(portName);
}

QString MbusPort::ResolvePort(const QString &portName) const
{
    return m_portResolver ? m_portResolver(portName) : DefaultPortResolver(portName);
}

// ---------------------------------------------------------------------------
// MbusPort

MbusPort::MbusPort(QObject *owner) : QObject(owner) {}

MbusPort::~MbusPort()
{
    Close();
}

void MbusPort::SetDeviceName(const QString &name)
{
    if (Enabled())
        Raise(porterror::kPortInUse, -1);
    m_deviceName = name;
}

void MbusPort::SetBaudRate(LineRate rate)
{
    m_baudRate = rate;
    ApplyLineSettings();
}

void MbusPort::SetEvenParity(bool on)
{
    m_evenParity = on;
    ApplyLineSettings();
}

void MbusPort::ApplyLineSettings()
{
    if (Enabled())
        m_backend->applySettings({BaudRateBits(m_baudRate), m_evenParity});
}

bool MbusPort::Enabled() const
{
    return m_backend && m_backend->isOpen();
}

void MbusPort::Open()
{
    if (Enabled())
        Raise(porterror::kPortInUse, -1);
    Close();

    portdetail::Callbacks callbacks;
    callbacks.bytesArrived = [this](const QByteArray &bytes) { OnBytesArrived(bytes); };
    callbacks.deviceLost = [this](int code) { OnDeviceLost(code); };
    m_waitsCancelled = false;

    const QString device = ResolvePort(m_deviceName);
    const portdetail::LineSettings settings{BaudRateBits(m_baudRate), m_evenParity};
    if (portdetail::IsInProcessDevice(device)) {
        m_backend = portdetail::MakeInProcessBackend(device, settings, std::move(callbacks));
    } else if (IsNetworkDevice(device)) {
        // A gap that is no number of milliseconds names no port we can use.
        const std::optional<int> gap = NetworkGapMs(device);
        const std::optional<int> connectMs = ConnectBoundMs(device);
        if (!gap || !connectMs)
            Raise(porterror::kCannotOpen, -1);
        // The waits of an RFC 2217 gateway end on a cancel; a plain TCP
        // connect is left to finish within its bound, and what was to be
        // sent over it is kept back by the caller.
        if (portdetail::IsRfc2217Device(device)) {
            callbacks.waitsCancelled = [this] { return m_waitsCancelled; };
            m_backend = portdetail::MakeRfc2217Backend(device, *gap, *connectMs, settings, std::move(callbacks));
        } else
            m_backend = portdetail::MakeTcpBackend(device, *gap, std::move(callbacks),
                                                   QDeadlineTimer(kConnectTimeoutMs));
    } else {
        m_backend = portdetail::MakeSerialBackend(device, settings, std::move(callbacks));
    }
    ++m_openCount;
    emit Opened();
}

int MbusPort::DeliveryGapMs() const
{
    return Enabled() ? m_backend->deliveryGapMs() : 0;
}

bool MbusPort::IsNetworkPort() const
{
    return Enabled() && m_backend->network();
}

bool MbusPort::ParityHeld() const
{
    return !Enabled() || m_backend->parityHeld();
}

int MbusPort::RoundTripMs() const
{
    return Enabled() ? m_backend->roundTripMs() : -1;
}

void MbusPort::Close()
{
    m_backend.reset();
    m_rx.clear();
    m_lostCode = 0;
}

int MbusPort::Write(const char *data, int count)
{
    if (!Enabled())
        Raise(porterror::kWriteError, -1);
    int code = -1;
    if (m_backend->write(data, count, code) < 0)
        Raise(porterror::kWriteError, code);
    if (!m_backend->waitWritten(m_writeTimeout))
        return -1;
    return count;
}

int MbusPort::Read(char *data, int count)
{
    if (!Enabled())
        Raise(porterror::kReadError, -1);
    const int n = std::clamp(count, 0, int(m_rx.size()));
    std::memcpy(data, m_rx.constData(), size_t(n));
    m_rx.remove(0, n);
    m_bytesTaken += n;
    return n;
}

void MbusPort::PurgeIn()
{
    if (!Enabled())
        return;
    m_backend->purgeInput();
    m_rx.clear();
}

bool MbusPort::DeliverWaiting()
{
    if (!Enabled() || m_inRxChar)
        return false;
    const qint64 takenBefore = m_bytesTaken;
    m_backend->takePending();
    DeliverRxChar();
    return m_bytesTaken != takenBefore;
}

void MbusPort::SetRTSState(bool on)
{
    if (!Enabled())
        Raise(porterror::kNotOpen, -1);
    m_backend->setRts(on);
}

void MbusPort::SetDTRState(bool on)
{
    if (!Enabled())
        Raise(porterror::kNotOpen, -1);
    m_backend->setDtr(on);
}

void MbusPort::OnBytesArrived(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    m_rx.append(bytes);
    if (m_rxCharRunsNoEvents && !m_inRxChar)
        DeliverRxChar();
    else
        PostDelivery();
}

void MbusPort::OnDeviceLost(int code)
{
    // The backend has closed itself; what was received and not read goes.
    m_rx.clear();
    m_lostCode = code;
}

void MbusPort::PostDelivery()
{
    // OnRxChar is delivered from the event loop, never from inside the
    // device's own readyRead: a handler that processes events would otherwise
    // run nested in the device's signal.
    if (m_deliveryPosted)
        return;
    m_deliveryPosted = true;
    QMetaObject::invokeMethod(this, &MbusPort::DeliverRxChar, Qt::QueuedConnection);
}

void MbusPort::DeliverRxChar()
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
