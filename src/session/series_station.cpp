#include "series_station.h"

#include "record_texts.h"
#include "series_texts.h"

#include <QDir>

namespace session {

namespace {

// A message as the status line shows it: the window's line breaks as blanks.
QString OneLine(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
}

} // namespace

QString SeriesOutcomeKey(SeriesOutcome outcome)
{
    switch (outcome) {
    case SeriesOutcome::Programmed: return QStringLiteral("programmiert");
    case SeriesOutcome::AlreadyProgrammed: return QStringLiteral("bereits programmiert");
    case SeriesOutcome::Refused: return QStringLiteral("abgelehnt");
    case SeriesOutcome::Failed: break;
    }
    return QStringLiteral("fehler");
}

QString SeriesLabelFile(const QString &folder, const QString &id)
{
    return QDir(folder).filePath(id + QStringLiteral(".pdf"));
}

SeriesStation::SeriesStation(MeterSession &session, StationSetup setup) : m_session(session), m_setup(std::move(setup))
{
}

void SeriesStation::Cancel()
{
    m_cancelled = true;
    m_session.Abort();
}

void SeriesStation::Tell(StationState state, const QString &id, const QString &text)
{
    if (state == m_state && text == m_text)
        return;
    m_state = state;
    m_text = text;
    if (OnStatus)
        OnStatus({state, id, text});
}

std::optional<record::SeriesState> SeriesStation::State(QString *problem) const
{
    record::Store *store = m_session.RecordStore();
    if (!store) {
        if (problem)
            *problem = texts::kRecordRequired.arg(QString());
        return std::nullopt;
    }
    std::optional<record::SeriesState> state = store->StateOfSeries(m_setup.profile.range.name);
    if (!state && problem)
        *problem = store->LastError();
    return state;
}

bool SeriesStation::WaitForLine(const std::function<bool(const ReadResult &)> &present)
{
    // One REQ_UD2 per response time-out: the line is never idle without a
    // reason, and a meter that comes is seen within one poll.
    while (!m_cancelled) {
        const ReadResult probe = m_session.Probe(mbus::kAddressAnyMeter);
        if (m_cancelled)
            break;
        // A line that fails ends the wait; the run stops with its reason
        // instead of polling a dead line in a tight loop.
        if (probe.status == Status::PortWriteError || probe.status == Status::CommError) {
            m_lineProblem = probe.text;
            m_lineStatus = probe.status;
            return false;
        }
        if (present(probe))
            return true;
    }
    return false;
}

StationSummary SeriesStation::Run()
{
    StationSummary summary;
    m_cancelled = false;
    record::Store *store = m_session.RecordStore();
    if (!store || !store->UseSeries(m_setup.profile.range)) {
        summary.problem = store ? store->LastError() : texts::kRecordRequired.arg(QString());
        Tell(StationState::Stopped, QString(), summary.problem);
        return summary;
    }
    if (const std::optional<record::SeriesState> state = store->StateOfSeries(m_setup.profile.range.name);
        state && state->left == 0)
        summary.exhausted = true;
    const int count = m_setup.count;
    while (!m_cancelled && !summary.exhausted && summary.problem.isEmpty()
           && (count <= 0 || summary.programmed < count))
        Step(summary);
    summary.cancelled = m_cancelled;
    Tell(StationState::Stopped, QString(),
         m_cancelled         ? texts::kSeriesCancelled
         : summary.exhausted ? record::texts::kSeriesExhausted.arg(m_setup.profile.range.name)
                             : texts::kSeriesAllDone.arg(summary.programmed));
    return summary;
}

void SeriesStation::Step(StationSummary &summary)
{
    Tell(StationState::WaitingForMeter, QString(), texts::kSeriesConnect);
    // A meter alone answers cleanly; several answer in bytes that make no
    // answer. Silence: nothing connected yet.
    bool several = false;
    const bool found = WaitForLine([&](const ReadResult &probe) {
        several = probe.Collision();
        return probe.answered || several;
    });
    if (!found) {
        summary.problem = m_lineProblem;
        summary.lineStatus = m_lineStatus;
        return;
    }
    const QDateTime now = m_setup.clock ? m_setup.clock() : QDateTime::currentDateTime();
    SeriesMeterResult r = m_session.ProgramForSeries(m_setup.profile, m_setup.access, now, [this](const QString &id) {
        Tell(StationState::Programming, id, texts::kSeriesProgramming.arg(id));
    });
    switch (r.outcome) {
    case SeriesOutcome::Programmed:
        ++summary.programmed;
        summary.exhausted = r.exhausted;
        if (MakeLabel)
            r.label = MakeLabel(r, &r.labelProblem);
        Tell(StationState::Done, r.id, texts::kSeriesDone.arg(r.id));
        break;
    case SeriesOutcome::AlreadyProgrammed:
        ++summary.alreadyProgrammed;
        Tell(StationState::AlreadyProgrammed, r.id, texts::kSeriesAlreadyProgrammed.arg(r.id));
        break;
    case SeriesOutcome::Refused:
    case SeriesOutcome::Failed:
        if (r.status == Status::Aborted)
            break;
        ++summary.failed;
        summary.exhausted = r.exhausted;
        // A store that takes no entry or hands out no ID stops the station:
        // no meter could be programmed.
        if (r.status == Status::RecordUnavailable && !r.exhausted)
            summary.problem = r.text;
        if (r.status == Status::SeveralMeters)
            Tell(StationState::SeveralMeters, QString(), texts::kSeriesSeveralMeters);
        else
            Tell(StationState::Failed, r.id,
                 texts::kSeriesFailed.arg(r.id.isEmpty() ? r.meterId : r.id, OneLine(r.text)));
        break;
    }
    if (OnMeter && r.status != Status::Aborted)
        OnMeter(r);
    // The last meter of the count needs no waiting: the run is over.
    const bool countReached = m_setup.count > 0 && summary.programmed >= m_setup.count;
    if (m_cancelled || summary.exhausted || countReached)
        return;
    // Taken off the line before the next one: silence at 254. While
    // several answer, the refusal stands until one or none is left.
    Tell(StationState::WaitingForRemoval, r.id, m_text);
    const bool severalLeft = r.status == Status::SeveralMeters;
    if (!WaitForLine([&](const ReadResult &probe) {
            if (severalLeft)
                return !probe.Collision();
            return !probe.answered && probe.status == Status::Timeout && probe.heard == Heard::Nothing;
        })) {
        summary.problem = m_lineProblem;
        summary.lineStatus = m_lineStatus;
    }
}

} // namespace session
