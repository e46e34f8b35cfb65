#include "server_watchdog.h"

namespace record {

ServerWatchdog::~ServerWatchdog()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

ServerWatchdog::Guard ServerWatchdog::Arm(const QSqlDatabase &db)
{
    const int socket = ServerSocket(db);
    if (socket < 0)
        return Guard(nullptr);
    {
        std::lock_guard lock(m_mutex);
        m_socket = socket;
        m_deadline = std::chrono::steady_clock::now() + m_bound;
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Watch(); });
    }
    m_changed.notify_all();
    return Guard(this);
}

ServerWatchdog::Guard::~Guard()
{
    if (m_armed)
        m_armed->Disarm();
}

void ServerWatchdog::Disarm()
{
    std::lock_guard lock(m_mutex);
    m_deadline.reset();
}

bool ServerWatchdog::Fired() const
{
    std::lock_guard lock(m_mutex);
    return m_fired;
}

void ServerWatchdog::Watch()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (!m_deadline) {
            m_changed.wait(lock);
            continue;
        }
        const auto deadline = *m_deadline;
        if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout && m_deadline == deadline) {
            // The call is still waiting on the server: cut it loose.
            CutConnection(m_socket);
            m_fired = true;
            m_deadline.reset();
        }
    }
}

} // namespace record
