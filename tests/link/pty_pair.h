#pragma once
// A pseudo-terminal pair: the slave side is the "serial device" under test,
// the master side plays the far end of the line. Pseudo-terminals take no
// parity, so serial tests on them run 8N1.

#include <QSocketNotifier>
#include <QString>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

struct PtyPair {
    int master = -1;
    QString slave;

    PtyPair()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            slave = QString::fromLocal8Bit(::ptsname(master));
    }
    ~PtyPair() { CloseMaster(); }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool IsValid() const { return master >= 0 && !slave.isEmpty(); }

    // Hangs the line up: the slave side reads as gone and its node vanishes,
    // as a pulled USB adapter does.
    void CloseMaster()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }

    void Send(const QByteArray &bytes) const
    {
        [[maybe_unused]] const ssize_t n = ::write(master, bytes.constData(), size_t(bytes.size()));
    }

    QByteArray ReceiveAll() const
    {
        QByteArray all;
        char buf[256];
        ssize_t n;
        while ((n = ::read(master, buf, sizeof buf)) > 0)
            all.append(buf, n);
        return all;
    }
};
