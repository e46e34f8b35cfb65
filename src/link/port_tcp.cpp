// The tcp:// backend: a TCP stream to an M-Bus gateway or the meter
// simulator.

#include "port_backend.h"

#include <QHostInfo>
#include <QTcpSocket>
#include <QUrl>

#include <array>
#include <cerrno>
#include <optional>

namespace portdetail {

namespace {

// An M-Bus-over-TCP gateway or the meter simulator, "tcp://host:port". The
// line settings belong to the gateway's serial side; here they are accepted
// and not applied. A peer that closes is a device that vanished.
class TcpBackend final : public Backend {
public:
    TcpBackend(const QString &url, int gapMs, Callbacks callbacks, const QDeadlineTimer &deadline)
        : m_callbacks(std::move(callbacks)), m_gapMs(gapMs)
    {
        const QUrl u(url);
        const int port = u.port();
        if (!u.isValid() || u.host().isEmpty() || port <= 0)
            Raise(porterror::kCannotOpen, -1);

        // Bounded, name lookup included: an unreachable gateway or a resolver
        // that does not answer must not hang the program. Both wait in the
        // event loop, so the window stays usable meanwhile.
        const auto cancelled = [this] { return WaitsCancelled(m_callbacks); };
        const QList<QHostAddress> addresses = LookUp(u.host(), deadline, cancelled);
        if (cancelled())
            Raise(porterror::kCannotOpen, EINTR);
        if (addresses.isEmpty())
            Raise(porterror::kCannotOpen, deadline.hasExpired() ? ETIMEDOUT : -1);

        // A name may stand for several addresses (localhost: ::1 and
        // 127.0.0.1): the first that takes the connection wins.
        int code = -1;
        for (const QHostAddress &address : addresses) {
            Discard();
            m_socket = new QTcpSocket;
            m_socket->connectToHost(address, quint16(port));
            WaitUntil([this, &cancelled] { return m_socket->state() == QAbstractSocket::ConnectedState
                                   || m_socket->state() == QAbstractSocket::UnconnectedState || cancelled(); },
                      deadline);
            if (cancelled()) {
                Discard();
                Raise(porterror::kCannotOpen, EINTR);
            }
            if (m_socket->state() == QAbstractSocket::ConnectedState) {
                code = 0;
                break;
            }
            const bool stillConnecting = m_socket->state() != QAbstractSocket::UnconnectedState;
            switch (stillConnecting ? QAbstractSocket::SocketTimeoutError : m_socket->error()) {
            case QAbstractSocket::ConnectionRefusedError: code = ECONNREFUSED; break;
            case QAbstractSocket::SocketTimeoutError: code = ETIMEDOUT; break;
            case QAbstractSocket::NetworkError: code = ENETUNREACH; break;
            default: code = -1; break;
            }
            if (deadline.hasExpired())
                break;
        }
        if (code != 0) {
            Discard();
            Raise(porterror::kCannotOpen, code);
        }
        // Telegrams are short and latency matters: no Nagle.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(m_socket, &QTcpSocket::readyRead, m_socket, [this] { Forward(); });
        QObject::connect(m_socket, &QTcpSocket::disconnected, m_socket, [this] { Lost(); });
        QObject::connect(m_socket, &QTcpSocket::errorOccurred, m_socket, [this] { Lost(); });
    }

    ~TcpBackend() override { Discard(); }

    // The addresses of `host`: an address as it stands, a name looked up by
    // Qt's resolver while the event loop runs, given up at `deadline`.
    static QList<QHostAddress> LookUp(const QString &host, const QDeadlineTimer &deadline,
                                      const std::function<bool()> &cancelled)
    {
        const QHostAddress literal(host);
        if (!literal.isNull())
            return {literal};
        QObject receiver;  // a result that comes after the deadline goes nowhere
        std::optional<QHostInfo> result;
        const int id = QHostInfo::lookupHost(host, &receiver, [&result](const QHostInfo &info) { result = info; });
        WaitUntil([&result, &cancelled] { return result.has_value() || cancelled(); }, deadline);
        if (!result) {
            QHostInfo::abortHostLookup(id);
            return {};
        }
        return result->addresses();
    }

    bool isOpen() const override { return m_socket && !m_lost; }

    void applySettings(const LineSettings &) override {}

    qint64 write(const char *data, int count, int &errorCode) override
    {
        const qint64 n = m_socket->write(data, count);
        if (n < 0) {
            errorCode = -1;
            return -1;
        }
        m_socket->flush();
        return n;
    }

    bool waitWritten(int timeoutMs) override
    {
        return WaitForBytesWritten(m_socket, timeoutMs);
    }

    void purgeInput() override { m_socket->readAll(); }
    void takePending() override
    {
        // What the system holds for the socket and Qt has not yet read: a
        // zero wait reads it (its readyRead hands it on).
        if (PendingInSystem(m_socket->socketDescriptor()))
            m_socket->waitForReadyRead(0);
        Forward();
    }
    void setRts(bool) override {}
    void setDtr(bool) override {}
    int deliveryGapMs() const override { return m_gapMs; }
    bool network() const override { return true; }

private:
    // What the socket holds, through one buffer for every call and handed
    // on without a copy of its own (the port keeps a copy): at 2400 baud
    // this runs once per byte.
    void Forward()
    {
        qint64 n = 0;
        while (m_socket && (n = m_socket->read(m_readBuffer.data(), qint64(m_readBuffer.size()))) > 0)
            m_callbacks.bytesArrived(QByteArray::fromRawData(m_readBuffer.data(), qsizetype(n)));
    }

    void Lost()
    {
        if (m_lost)
            return;
        m_lost = true;
        m_socket->abort();
        m_callbacks.deviceLost(-1);
    }

    void Discard()
    {
        if (!m_socket)
            return;
        m_socket->disconnect();
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }

    Callbacks m_callbacks;
    int m_gapMs;
    QTcpSocket *m_socket = nullptr;
    bool m_lost = false;
    std::array<char, 4096> m_readBuffer{};
};

} // namespace

std::unique_ptr<Backend> MakeTcpBackend(const QString &url, int gapMs, Callbacks callbacks,
                                        const QDeadlineTimer &deadline)
{
    return std::make_unique<TcpBackend>(url, gapMs, std::move(callbacks), deadline);
}

} // namespace portdetail
