#include "port_backend.h"
#include "inprocess_peer.h"

#include <QHash>
#include <QUrl>
#include <QUrlQuery>

#include <cerrno>

// ---------------------------------------------------------------------------
// The in-process connection

namespace inproc {

namespace {

QHash<QString, Acceptor> &Listeners()
{
    static QHash<QString, Acceptor> listeners;
    return listeners;
}

} // namespace

End::~End()
{
    Close();
}

void End::Send(const QByteArray &bytes)
{
    const std::shared_ptr<End> peer = m_peer.lock();
    if (!m_open || !peer || bytes.isEmpty())
        return;
    peer->m_inbox += bytes;
    peer->PostDelivery();
}

void End::SetRate(int baud)
{
    const std::shared_ptr<End> peer = m_peer.lock();
    if (!m_open || !peer)
        return;
    peer->TakePending();
    if (peer->rateSet)
        peer->rateSet(baud);
}

void End::Close()
{
    if (!m_open)
        return;
    m_open = false;
    m_inbox.clear();
    if (const std::shared_ptr<End> peer = m_peer.lock()) {
        peer->m_peerClosed = true;
        peer->PostDelivery();
    }
}

void End::PostDelivery()
{
    if (m_deliveryPosted)
        return;
    m_deliveryPosted = true;
    QMetaObject::invokeMethod(&m_context, [this] {
        // Alive until the callbacks return, even if they let go of it.
        const std::shared_ptr<End> self = shared_from_this();
        m_deliveryPosted = false;
        TakePending();
    }, Qt::QueuedConnection);
}

void End::TakePending()
{
    // The bytes first, then the close behind them, as a socket reports them.
    if (m_open && !m_inbox.isEmpty() && received)
        received(std::exchange(m_inbox, {}));
    if (m_open && m_peerClosed) {
        m_open = false;
        m_inbox.clear();
        if (closed)
            closed();
    }
}

void Listen(const QString &name, Acceptor accept)
{
    Listeners().insert(name, std::move(accept));
}

void StopListening(const QString &name)
{
    Listeners().remove(name);
}

std::shared_ptr<End> Connect(const QString &name)
{
    const auto listener = Listeners().constFind(name);
    if (listener == Listeners().constEnd())
        return nullptr;
    auto master = std::make_shared<End>();
    auto peer = std::make_shared<End>();
    master->m_peer = peer;
    peer->m_peer = master;
    (*listener)(peer);
    return master;
}

} // namespace inproc

// ---------------------------------------------------------------------------
// The backends

namespace portdetail {

namespace {

// No peer: nothing arrives on its own, the feeder calls MbusPort's receive
// handler. With a gap it stands for a network port behind a gateway that
// packs; with a delivery gap for a serial adapter that hands bytes on in
// pieces.
class InProcessBackend final : public Backend {
public:
    InProcessBackend(int gapMs, bool network) : m_gapMs(gapMs), m_network(network) {}
    bool isOpen() const override { return true; }
    void applySettings(const LineSettings &) override {}
    qint64 write(const char *, int count, int &) override { return count; }
    bool waitWritten(int) override { return true; }
    void purgeInput() override {}
    void setRts(bool) override {}
    void setDtr(bool) override {}
    int deliveryGapMs() const override { return m_gapMs; }
    bool network() const override { return m_network; }

private:
    int m_gapMs;
    bool m_network;
};

// Connected to the peer listening under the port's name; a peer that closes
// is a device that vanished, as with a TCP gateway. Without a gap it stands
// for a serial line: it sets the line's rate and allows for an adapter's
// delivery gap as a serial device does; with one, for a raw TCP gateway,
// whose rate is its own.
class PeerBackend final : public Backend {
public:
    PeerBackend(const QString &name, int gapMs, const LineSettings &settings, Callbacks callbacks)
        : m_callbacks(std::move(callbacks)), m_gapMs(gapMs), m_end(inproc::Connect(name))
    {
        if (!m_end)
            throw PortError(porterror::kCannotOpen, ECONNREFUSED);
        m_end->received = [this](const QByteArray &bytes) { m_callbacks.bytesArrived(bytes); };
        m_end->closed = [this] { m_callbacks.deviceLost(-1); };
        applySettings(settings);
    }

    bool isOpen() const override { return m_end->IsOpen(); }
    void applySettings(const LineSettings &settings) override
    {
        if (!network())
            m_end->SetRate(settings.baud);
    }
    qint64 write(const char *data, int count, int &) override
    {
        m_end->Send(QByteArray(data, count));
        return count;
    }
    bool waitWritten(int) override { return true; }
    void purgeInput() override { m_end->DropPending(); }
    void takePending() override { m_end->TakePending(); }
    void setRts(bool) override {}
    void setDtr(bool) override {}
    int deliveryGapMs() const override { return network() ? m_gapMs : MbusPort::kSerialDeliveryGapMs; }
    bool network() const override { return m_gapMs > 0; }

private:
    Callbacks m_callbacks;
    int m_gapMs;
    std::shared_ptr<inproc::End> m_end;
};

// "inproc:NAME?gap=MS": the name, empty for a line without a peer.
QString PeerName(const QString &device)
{
    const QString rest = device.mid(int(qstrlen("inproc:")));
    return rest.left(rest.indexOf(QLatin1Char('?')));
}

} // namespace

bool IsInProcessDevice(const QString &device)
{
    return device.startsWith(QLatin1String("inproc:"), Qt::CaseInsensitive);
}

bool IsInProcessNetworkDevice(const QString &device)
{
    return IsInProcessDevice(device) && device.contains(QLatin1String("gap="), Qt::CaseInsensitive);
}

std::unique_ptr<Backend> MakeInProcessBackend(const QString &device, const LineSettings &settings,
                                              Callbacks callbacks)
{
    std::optional<int> gap = 0;
    if (IsInProcessNetworkDevice(device))
        gap = MbusPort::NetworkGapMs(device);
    if (!gap)
        throw PortError(porterror::kCannotOpen, -1);
    const QString name = PeerName(device);
    if (name.isEmpty() && *gap > 0)
        return std::make_unique<InProcessBackend>(*gap, true);
    if (name.isEmpty()) {
        const QUrlQuery query(QUrl(device).query());
        return std::make_unique<InProcessBackend>(query.queryItemValue(QStringLiteral("delivery")).toInt(), false);
    }
    return std::make_unique<PeerBackend>(name, *gap, settings, std::move(callbacks));
}

} // namespace portdetail
