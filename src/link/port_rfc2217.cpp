// A serial-over-LAN gateway that speaks the Telnet COM port option,
// "rfc2217://host:port": a TCP stream as for tcp://, with the Telnet layer
// on top that sets the gateway's serial line (baud rate, 8E1, RTS/DTR) and
// purges its receive buffer. Without the option a gateway's line keeps the
// settings of its own setup, so a baud-rate change of the PC never reaches
// the meter side.

#include "port_backend.h"
#include "rfc2217.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cerrno>

namespace portdetail {

namespace {

// The pause before a refused connection is tried again: a gateway that
// restarts, or one that frees its last connection, takes new ones a moment
// later.
constexpr int kConnectRetryMs = 100;
// The negotiation's least time after a late connect, within which a gateway
// that took the connection answers when it is free.
constexpr int kLeastNegotiationMs = 1000;

class Rfc2217Backend final : public Backend {
public:
    Rfc2217Backend(const QString &url, int gapMs, int connectMs, const LineSettings &settings, Callbacks callbacks)
        : m_callbacks(std::move(callbacks))
    {
        // One bound for the whole open: connect attempts and the negotiation;
        // the same for each acknowledgement of a new rate later, which a
        // gateway that is free sends in milliseconds.
        m_boundMs = connectMs;
        const QDeadlineTimer bound(connectMs, Qt::PreciseTimer);
        Connect(url, gapMs, bound);

        // A gateway still serving its last master has taken the connection
        // into its queue but answers only once it is free (pyserial's server
        // after up to 3 s): its silence is waited out within the bound.
        Send(rfc2217::ClientGreeting());
        const qint64 leastMs = std::min<qint64>(kLeastNegotiationMs, connectMs);
        WaitUntil([this] { return m_client.ComPort() != Pending || !m_tcp->isOpen() || Cancelled(); },
                  QDeadlineTimer(std::max(bound.remainingTime(), leastMs), Qt::PreciseTimer));
        if (Cancelled())
            Raise(porterror::kCannotOpen, EINTR);
        if (!m_tcp->isOpen())
            Raise(porterror::kCannotOpen, ECONNRESET);
        if (m_client.ComPort() == rfc2217::Client::ComPortOption::Refused)
            Raise(porterror::kCannotOpen, EPROTONOSUPPORT);
        if (m_client.ComPort() == Pending)
            Raise(porterror::kCannotOpen, ETIME);
        m_negotiated = true;
        applySettings(settings);
    }

    bool isOpen() const override { return m_tcp->isOpen(); }

    // The line goes out when it differs from what the gateway was last told
    // (once per open, at the rate asked); the baud rate's acknowledgement is
    // awaited before the next telegram (see write).
    void applySettings(const LineSettings &s) override
    {
        if (m_lineSent && SameLine(s, m_line))
            return;
        m_line = s;
        m_lineSent = true;
        if (m_roundTripMs < 0)
            m_sinceLineSent.start();
        Send(m_client.SetLine(uint32_t(s.baud), 8, s.evenParity ? rfc2217::kParityEven : rfc2217::kParityNone,
                              rfc2217::kStopSizeOne)
             + rfc2217::SetControl(rfc2217::kControlNoFlowControl));
    }

    qint64 write(const char *data, int count, int &errorCode) override
    {
        // A telegram sent before the gateway has switched its line would go
        // out at the old rate.
        if (m_client.AwaitingBaud()) {
            WaitUntil([this] { return !m_client.AwaitingBaud() || !m_tcp->isOpen() || Cancelled(); },
                      QDeadlineTimer(m_boundMs, Qt::PreciseTimer));
            if (Cancelled())
                Raise(porterror::kWriteError, EINTR);
            if (m_tcp->isOpen() && m_client.AwaitingBaud())
                Raise(porterror::kDcbUpdate, ETIME);
        }
        if (m_client.BaudRefused())
            Raise(porterror::kDcbUpdate, -1);
        const QByteArray escaped = rfc2217::EscapeData(QByteArrayView(data, count));
        if (m_tcp->write(escaped.constData(), int(escaped.size()), errorCode) < 0)
            return -1;
        return count;
    }

    bool waitWritten(int timeoutMs) override { return m_tcp->waitWritten(timeoutMs); }

    void purgeInput() override
    {
        // What already came is decoded first (a command among it must not be
        // lost) and dropped by the caller; what the gateway still holds for
        // us goes by its purge.
        m_tcp->takePending();
        Send(rfc2217::PurgeData(rfc2217::kPurgeServerReceive));
    }

    void setRts(bool on) override
    {
        Send(rfc2217::SetControl(on ? rfc2217::kControlRtsOn : rfc2217::kControlRtsOff));
    }

    void setDtr(bool on) override
    {
        Send(rfc2217::SetControl(on ? rfc2217::kControlDtrOn : rfc2217::kControlDtrOff));
    }

    int deliveryGapMs() const override { return m_tcp->deliveryGapMs(); }
    bool network() const override { return true; }
    void takePending() override { m_tcp->takePending(); }
    int roundTripMs() const override { return m_roundTripMs; }

private:
    static constexpr auto Pending = rfc2217::Client::ComPortOption::Pending;

    // Connects within `bound`; a refused connection is tried again after a
    // pause until then.
    void Connect(const QString &url, int gapMs, const QDeadlineTimer &bound)
    {
        for (;;) {
            Callbacks stream;
            stream.bytesArrived = [this](const QByteArray &bytes) { Received(bytes); };
            stream.deviceLost = [this](int code) {
                if (m_negotiated)
                    m_callbacks.deviceLost(code);
            };
            stream.waitsCancelled = m_callbacks.waitsCancelled;
            try {
                m_tcp = MakeTcpBackend(url, gapMs, std::move(stream), bound);
                return;
            } catch (const PortError &e) {
                if (e.Code() != ECONNREFUSED || bound.remainingTime() <= kConnectRetryMs)
                    throw;
            }
            WaitUntil([this] { return Cancelled(); }, QDeadlineTimer(kConnectRetryMs, Qt::PreciseTimer));
            if (Cancelled())
                Raise(porterror::kCannotOpen, EINTR);
        }
    }

    bool Cancelled() const { return WaitsCancelled(m_callbacks); }

    static bool SameLine(const LineSettings &a, const LineSettings &b)
    {
        return a.baud == b.baud && a.evenParity == b.evenParity;
    }

    void Send(const QByteArray &bytes)
    {
        if (bytes.isEmpty() || !m_tcp->isOpen())
            return;
        // A failed write shows as the connection's loss.
        int code = 0;
        (void)m_tcp->write(bytes.constData(), int(bytes.size()), code);
    }

    void Received(const QByteArray &bytes)
    {
        QByteArray data;
        QList<rfc2217::Command> commands;
        m_decoder.Feed(bytes, data, commands);
        const bool awaitingBaud = m_client.AwaitingBaud();
        for (const rfc2217::Command &command : commands)
            Send(m_client.Take(command));
        // The gateway's first acknowledgement of a rate is its round trip.
        if (awaitingBaud && !m_client.AwaitingBaud() && m_roundTripMs < 0 && m_sinceLineSent.isValid())
            m_roundTripMs = int(m_sinceLineSent.elapsed());
        // Bytes ahead of the agreement are no meter's: the line was not set.
        if (m_negotiated && !data.isEmpty())
            m_callbacks.bytesArrived(data);
    }

    Callbacks m_callbacks;
    std::unique_ptr<Backend> m_tcp;
    rfc2217::Decoder m_decoder;
    rfc2217::Client m_client;
    bool m_negotiated = false;
    int m_boundMs = 0;
    LineSettings m_line {};
    bool m_lineSent = false;
    QElapsedTimer m_sinceLineSent;
    int m_roundTripMs = -1;
};

} // namespace

bool IsRfc2217Device(const QString &device)
{
    return device.startsWith(QLatin1String("rfc2217://"), Qt::CaseInsensitive);
}

std::unique_ptr<Backend> MakeRfc2217Backend(const QString &url, int gapMs, int connectMs,
                                            const LineSettings &settings, Callbacks callbacks)
{
    return std::make_unique<Rfc2217Backend>(url, gapMs, connectMs, settings, std::move(callbacks));
}

} // namespace portdetail
