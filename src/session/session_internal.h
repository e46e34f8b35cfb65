#pragma once
// What the files of MeterSession share and nothing else sees: the guard of
// a running operation, its entry in the record, and the small helpers of
// every command group.

#include "meter_session.h"
#include "texts.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

namespace session::internal {

inline QString AddressText(uint8_t address)
{
    return QString::number(address);
}

inline Result Refusal(Status status, const QString &text, const QString &caption)
{
    return Result{status, text, caption};
}

// What an operation gives back while another one runs.
inline Result AnotherRunning()
{
    return Refusal(Status::CommError, texts::kCommErrorMessage, texts::kAbortCaption);
}

template <typename R>
R AnotherRunningAs()
{
    R r;
    static_cast<Result &>(r) = AnotherRunning();
    return r;
}

// What the tries of an exchange saw on the line, the worst first: bytes
// without end, then unreadable answers, then answers of the wrong kind.
Heard HeardOnLine(const QList<TryOutcome> &outcomes);

// Gives the link its tries and response time-out back when a scan ends.
class LinkSettingsKept {
public:
    explicit LinkSettingsKept(LinkController &link)
        : m_link(link), m_tries(link.Tries()), m_timeout(link.ResponseTimeoutOverride()),
          m_resetAhead(link.LinkResetAhead())
    {
    }
    ~LinkSettingsKept()
    {
        m_link.SetTries(m_tries);
        m_link.SetResponseTimeoutOverride(m_timeout);
        m_link.SetLinkResetAhead(m_resetAhead);
    }
    LinkSettingsKept(const LinkSettingsKept &) = delete;
    LinkSettingsKept &operator=(const LinkSettingsKept &) = delete;

private:
    LinkController &m_link;
    int m_tries;
    int m_timeout;
    bool m_resetAhead;
};

} // namespace session::internal

namespace session {

// Holds the session for one operation; a second one started from inside its
// wait (a click, a timer) is refused instead of taking over the link.
class MeterSession::Running {
public:
    explicit Running(MeterSession &s) : m_session(s), m_owner(!s.m_running)
    {
        s.m_running = true;
        if (m_owner && !s.m_prepared && !s.m_opening)
            s.m_userAborted = false;
    }
    ~Running()
    {
        if (m_owner) {
            m_session.m_running = false;
            // An abort that came while the port opened has stopped it.
            m_session.m_abortPending = false;
        }
    }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;
    explicit operator bool() const { return m_owner; }

private:
    MeterSession &m_session;
    bool m_owner;
};

// One operation's entry in the record while the operation runs: the
// telegrams of its exchanges and the meter that answered go into it. A
// change the front end prepared (PrepareChange) is taken over by the change
// that follows; the reads and selections in between are steps of it and
// have no entry of their own.
class MeterSession::Recorded {
public:
    Recorded(MeterSession &s, RecordKind kind, const QString &operation, const QString &address,
             const QString &parameters = QString())
        : m_session(s), m_outer(s.m_recorder)
    {
        if (kind == RecordKind::Change && s.m_prepared) {
            m_own = std::move(s.m_prepared);
            m_own->SetOperation(operation, parameters);
        } else if (!s.m_prepared) {
            // A watch's reads go into the watch's entry, not their own.
            const bool recorded = s.m_recording && !(kind == RecordKind::Read && s.m_watch);
            m_own = std::make_unique<OperationRecorder>(recorded ? &*s.m_recording : nullptr, kind,
                                                        s.EntryFor(operation, address, parameters),
                                                        s.OnRecordWarning);
        }
        m_rec = m_own ? m_own.get() : s.m_prepared.get();
        s.m_recorder = m_rec;
    }
    ~Recorded()
    {
        m_session.m_recorder = m_outer;
        if (m_own) {
            m_own->FinishInterrupted(m_session.m_userAborted);
            m_session.TellIncomplete(*m_own);
        }
    }
    Recorded(const Recorded &) = delete;
    Recorded &operator=(const Recorded &) = delete;

    bool Allowed() const { return m_rec->Allowed(); }
    void SetMeter(const TMeterHeader &header) { m_rec->SetMeter(header); }
    void SetPort(const QString &port, const QString &device) { m_rec->SetPort(port, device); }
    void SetValues(const QList<record::Value> &values) { m_rec->SetValues(values); }
    // The entry's key in the store; 0 while it has none.
    qint64 EntryId() const { return m_rec->Id().value_or(0); }
    const QList<record::Value> &Values() const { return m_rec->Entry().values; }
    // A telegram that changes the meter went out.
    bool Changed() const { return m_rec->Changed(); }
    // The refusal of a change that cannot be recorded.
    Result Refusal() const { return m_session.RecordRefusal(*m_rec); }
    // Ends the entry with the outcome of `r`, its message and the values.
    void Done(const Result &r, const QList<record::Value> &values = {})
    {
        if (!m_own)
            return;
        if (r.status == Status::Aborted) {
            if (!values.isEmpty())
                m_rec->SetValues(values);
            m_rec->FinishInterrupted(true);
        } else {
            Finish(OutcomeOf(r), MessageOf(r), values);
        }
    }
    void Finish(record::Outcome outcome, const QString &message, const QList<record::Value> &values = {})
    {
        if (m_own)
            m_own->Finish(outcome, message, values);
    }
    static record::Outcome OutcomeOf(const Result &r)
    {
        if (r.Ok())
            return record::Outcome::Ok;
        switch (r.status) {
        case Status::AddressRefused:
        case Status::InputRefused:
        case Status::WriteAccessInvalid:
        case Status::SeveralMeters:
        case Status::Declined:
        case Status::RateFixed:
        case Status::RecordUnavailable:
        case Status::UnknownMeter: return record::Outcome::Refused;
        default: return record::Outcome::Failed;
        }
    }
    static QString MessageOf(const Result &r)
    {
        if (!r.text.isEmpty() || r.Ok())
            return r.text;
        return r.status == Status::Declined ? texts::kRecordDeclined : texts::kRecordAborted;
    }

private:
    MeterSession &m_session;
    OperationRecorder *m_outer;
    std::unique_ptr<OperationRecorder> m_own;  // the entry this operation ends; none for a step of a prepared change
    OperationRecorder *m_rec = nullptr;
};

// One operation: refused while another runs; its entry (`kind`,
// `operation`, `address`, `parameters`) is begun ahead of `work`, which
// runs with it and ends it.
template <typename R, typename Work>
R MeterSession::Operation(RecordKind kind, const QString &operation, const QString &address,
                          const QString &parameters, Work work)
{
    const Running running(*this);
    if (!running)
        return internal::AnotherRunningAs<R>();
    Recorded record(*this, kind, operation, address, parameters);
    return work(record);
}

} // namespace session
