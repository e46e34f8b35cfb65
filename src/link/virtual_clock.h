#pragma once
// An event dispatcher whose clock a test or the fuzz harness drives: timers
// never wait for real time. When the event loop is asked to wait for more
// events and no posted event is pending, the clock jumps to the earliest
// timer that is due and that timer fires at once; Advance moves it on while
// a harness feeds bytes, firing what comes due on the way. Socket notifiers
// are not supported: bytes come from the in-process line (inprocess_peer.h)
// or straight from the harness.
//
// Install before the QCoreApplication is created:
//     QCoreApplication::setEventDispatcher(new VirtualClockDispatcher);
// Production code never installs it; the meter simulator reads its time
// through TimerClockNs so that its line timing follows whichever clock runs.

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimerEvent>

#include <limits>
#include <map>
#include <utility>

class VirtualClockDispatcher : public QAbstractEventDispatcher {
public:
    // Milliseconds of virtual time since the start.
    qint64 Now() const { return m_now; }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override
    {
        emit awake();
        // Events posted since the last turn are sent now, and that is work
        // done: the clock must not jump past what they did (a receive
        // handler that ended an exchange). Those posted while they are sent
        // wait for the next turn, which then does not wait either.
        const bool posted = std::exchange(m_posted, false);
        const bool platform = SendPlatformEvents(flags);
        QCoreApplication::sendPostedEvents();
        if (posted || m_posted || platform)
            return true;
        if (!flags.testFlag(QEventLoop::WaitForMoreEvents) || m_interrupted) {
            m_interrupted = false;
            return false;
        }
        // Nothing to do but wait: the earliest timer is due now.
        return FireEarliest(std::numeric_limits<qint64>::max());
    }

    // Moves the clock on by `ms`, as bytes that arrive later than the last
    // ones do: every timer that comes due on the way fires, in order, as it
    // would in real time. Posted events are left for the event loop.
    void Advance(qint64 ms)
    {
        const qint64 until = m_now + std::max<qint64>(ms, 0);
        while (FireEarliest(until)) {
        }
        m_now = std::max(m_now, until);
    }

    void registerSocketNotifier(QSocketNotifier *) override {}
    void unregisterSocketNotifier(QSocketNotifier *) override {}

    void registerTimer(int timerId, qint64 interval, Qt::TimerType type, QObject *object) override
    {
        m_timers[timerId] = Timer{interval, m_now + interval, type, object};
    }
    bool unregisterTimer(int timerId) override { return m_timers.erase(timerId) > 0; }
    bool unregisterTimers(QObject *object) override
    {
        bool any = false;
        for (auto it = m_timers.begin(); it != m_timers.end();) {
            if (it->second.object == object) {
                it = m_timers.erase(it);
                any = true;
            } else {
                ++it;
            }
        }
        return any;
    }
    QList<TimerInfo> registeredTimers(QObject *object) const override
    {
        QList<TimerInfo> list;
        for (const auto &[id, t] : m_timers)
            if (t.object == object)
                list.append(TimerInfo(id, int(t.interval), t.type));
        return list;
    }
    int remainingTime(int timerId) override
    {
        const auto it = m_timers.find(timerId);
        return it == m_timers.end() ? -1 : int(std::max<qint64>(0, it->second.due - m_now));
    }

    void wakeUp() override { m_posted = true; }
    void interrupt() override { m_interrupted = true; }

protected:
    // Events of the platform's own queue, where a program with windows has
    // one; whether any were sent.
    virtual bool SendPlatformEvents(QEventLoop::ProcessEventsFlags) { return false; }

private:
    struct Timer {
        qint64 interval;
        qint64 due;
        Qt::TimerType type;
        QObject *object;
    };

    // Fires the earliest timer if it is due by `until`.
    bool FireEarliest(qint64 until)
    {
        auto next = m_timers.end();
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
            if (next == m_timers.end() || it->second.due < next->second.due)
                next = it;
        if (next == m_timers.end() || next->second.due > until)
            return false;
        const int id = next->first;
        Timer &t = next->second;
        m_now = std::max(m_now, t.due);
        t.due = m_now + std::max<qint64>(t.interval, 1);
        QObject *object = t.object;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
        return true;
    }

    std::map<int, Timer> m_timers;
    qint64 m_now = 0;
    bool m_posted = false;
    bool m_interrupted = false;
};

// Nanoseconds on the clock the event loop's timers run on: the virtual
// clock where it is installed, else the monotonic clock. Only differences
// between two readings mean anything.
inline qint64 TimerClockNs()
{
    if (const auto *virtualClock = dynamic_cast<const VirtualClockDispatcher *>(QAbstractEventDispatcher::instance()))
        return virtualClock->Now() * 1000000;
    static const QElapsedTimer start = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return start.nsecsElapsed();
}
