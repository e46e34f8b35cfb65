#pragma once
// A bound on every call into a database server. A server process that is
// paused, or a machine that hangs while its network stack still answers,
// acknowledges TCP: neither keepalive nor the server's own statement
// time-out ever ends a call waiting on it. The watchdog does: a call that
// has not returned after the bound has its connection's socket shut down,
// the client library sees the connection end, and the call fails as with
// any lost server (the change then counts as not recorded).
//
// One thread per watchdog, started by the first call it guards and joined
// with the watchdog. One file per platform for the socket itself
// (server_watchdog_posix.cpp here).

#include <QSqlDatabase>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace record {

class ServerWatchdog {
public:
    explicit ServerWatchdog(std::chrono::milliseconds bound) : m_bound(bound) {}
    ~ServerWatchdog();
    ServerWatchdog(const ServerWatchdog &) = delete;
    ServerWatchdog &operator=(const ServerWatchdog &) = delete;

    void SetBound(std::chrono::milliseconds bound) { m_bound = bound; }
    std::chrono::milliseconds Bound() const { return m_bound; }

    // Guards the calls made during its lifetime on `db`'s connection; a
    // connection without a socket of its own (SQLite) is not guarded.
    class Guard {
    public:
        ~Guard();
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;

    private:
        friend class ServerWatchdog;
        explicit Guard(ServerWatchdog *armed) : m_armed(armed) {}
        ServerWatchdog *m_armed;
    };
    [[nodiscard]] Guard Arm(const QSqlDatabase &db);

    // Whether a call was cut since the connection was opened.
    bool Fired() const;

private:
    void Watch();
    void Disarm();

    std::chrono::milliseconds m_bound;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    int m_socket = -1;
    bool m_fired = false;
    bool m_stopping = false;
    std::thread m_thread;
};

// The socket of `db`'s connection to a server; -1 where it has none.
int ServerSocket(const QSqlDatabase &db);
// Ends the connection on `socket` in both directions, so that a call
// waiting on it returns with the connection lost.
void CutConnection(int socket);

} // namespace record
