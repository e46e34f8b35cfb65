#pragma once
// A TCP listener on loopback whose accept queue is full, so that a connect to
// it is held back: the kernel drops its SYN until Release() drains the
// queue, and the connect then completes at the next SYN the connecting side
// sends (about one second after its first, on Linux). What the held side
// then sends is read from the connection Accept() takes.

#include <QByteArray>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

class HeldListener {
public:
    HeldListener()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        socklen_t length = sizeof address;
        // A backlog of 0 leaves room for one connection: the filler's.
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
        m_valid = m_filler >= 0 && ::connect(m_filler, reinterpret_cast<sockaddr *>(&address), length) == 0;
    }
    ~HeldListener()
    {
        for (int fd : {m_filler, m_listener, m_accepted}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    HeldListener(const HeldListener &) = delete;
    HeldListener &operator=(const HeldListener &) = delete;

    bool IsValid() const { return m_valid; }
    QString Url() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(m_port); }

    // Takes the filler's connection off the queue: the held connect gets in
    // at its next SYN.
    void Release()
    {
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd >= 0)
            ::close(fd);
    }

    // The connection that came in after Release, waited for up to `ms`;
    // false when none came.
    bool Accept(int ms)
    {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1)
            return false;
        m_accepted = ::accept(m_listener, nullptr, nullptr);
        return m_accepted >= 0;
    }

    // Every byte the accepted connection carried until its peer closed it
    // (or `ms` passed without a byte).
    QByteArray ReadUntilClosed(int ms)
    {
        QByteArray bytes;
        char buffer[256];
        pollfd p{m_accepted, POLLIN, 0};
        while (::poll(&p, 1, ms) == 1) {
            const ssize_t n = ::read(m_accepted, buffer, sizeof buffer);
            if (n <= 0)
                break;
            bytes.append(buffer, qsizetype(n));
        }
        return bytes;
    }

private:
    int m_listener = -1;
    int m_filler = -1;
    int m_accepted = -1;
    quint16 m_port = 0;
    bool m_valid = false;
};
