#pragma once
// A factory end-of-line station: programs meter after meter from a series
// profile (series_profile.h), each with the next ID of the series that no
// other station gets, verified by reading back, recorded and labelled. The
// command line's `serie` and the window's station view drive the same
// station; they only show what it reports.
//
// One meter at a time is connected at 254. The station
//   1. waits until a meter answers at 254 (a REQ_UD2 once per response
//      time-out; these polls are not recorded);
//   2. refuses while several answer at once (status SeveralMeters, one
//      refused entry in the record per episode);
//   3. reads the one meter (the one-meter rule of every change at 254), and
//      if the ID it carries was programmed in this series already, says so
//      and uses no ID;
//   4. else reserves the series' next free ID in the record's store, in a
//      transaction tied to the meter's entry, so that stations sharing a
//      series (PostgreSQL) never get the same ID; writes the ID, the
//      primary address and every profile value in one SND_UD and reads
//      back; the ID ends `ok`, or `fehler` (refused, not taken, no
//      acknowledgement) or `unbekannt` (interrupted after the telegram went
//      out, or the process died): never handed out again;
//   5. makes the label (when the front end set MakeLabel) and reports the
//      meter;
//   6. waits until the meter is disconnected (no answer at 254) before it
//      looks for the next one (not after the last meter of its count).
//
// Synchronous like every session operation: Run returns when the count is
// reached, no ID is left, the store fails, or Cancel was called. Its waits
// run the event loop, so the window stays live and Cancel can come from a
// click or a signal; Cancel ends a waiting exchange at once, and the
// station stops at its next step. Every exchange reaches the session's
// OnExchange (the one log); every step that reached a meter is a record
// entry tied to the series (`protokoll --serie NAME`).

#include "meter_session.h"
#include "series_profile.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace session {

// What the station is doing; each change is reported once with its text
// (series_texts.h).
enum class StationState {
    WaitingForMeter,    // "Zähler anschließen"
    SeveralMeters,      // several meters answer at 254: refused, waiting for one
    AlreadyProgrammed,  // "27000003 bereits programmiert – Zähler abnehmen"
    Programming,        // "Programmiere 27000001…"
    Done,               // "Fertig: 27000001 – Zähler abnehmen"
    Failed,             // "Fehler bei 27000001: <reason> – Zähler abnehmen"
    WaitingForRemoval,  // after any of the three above; the text stays theirs
    Stopped,            // Run has ended: cancelled, count reached, no ID left, store failed
};

struct StationStatus {
    StationState state = StationState::WaitingForMeter;
    QString id;    // the series ID (Programming, Done, Failed) or the meter's (AlreadyProgrammed)
    QString text;  // the one line to show
};

// How one meter's step ended.
enum class SeriesOutcome {
    Programmed,         // written and read back as meant; the ID is `ok`
    AlreadyProgrammed,  // the meter carries an ID this series programmed; no ID used
    Refused,            // nothing changed on the meter: several meters, another device, no ID left, the record
    Failed,             // written, but not acknowledged or not read back as meant; the ID is `fehler` or `unbekannt`
};
// "programmiert", "bereits programmiert", "abgelehnt", "fehler": the JSON's outcome.
QString SeriesOutcomeKey(SeriesOutcome outcome);
// The label file of the meter given the series ID `id`, in `folder`: "<ID>.pdf".
QString SeriesLabelFile(const QString &folder, const QString &id);

// One meter's step, as MeterSession::ProgramForSeries gives it.
struct SeriesMeterResult : Result {
    SeriesOutcome outcome = SeriesOutcome::Refused;
    QString meterId;   // the ID the meter carried when it came (8 digits); empty when none answered
    QString id;        // the series ID taken; empty when none was
    // The ID's state in the store once the step ended (Unknown while none was taken).
    record::Outcome idState = record::Outcome::Unknown;
    // Each value written: as the meter held it, as written, as read back.
    QList<record::Value> values;
    ReadResult readBack;  // the answer read back after the write, when it came
    qint64 entry = 0;     // the step's record entry; 0 when none could be made
    bool exhausted = false;  // no ID of the series is left (this step took the last, or found none)
    QString label;         // the label's file; empty when none was made
    QString labelProblem;  // why the label was not made
};

// What the station runs with.
struct StationSetup {
    SeriesProfile profile;
    config::WriteAccess access;
    // Meters to program; 0: until cancelled (or no ID is left).
    int count = 0;
    // The PC's time, for the profile's "now"; unset: the local time.
    std::function<QDateTime()> clock;
};

// How a run ended.
struct StationSummary {
    int programmed = 0;
    int alreadyProgrammed = 0;
    int failed = 0;         // Failed and Refused steps
    bool cancelled = false;
    bool exhausted = false;
    QString problem;        // the store or the line failed, or the series does not fit the store; empty otherwise
    Status lineStatus = Status::Ok;  // the line's failure, when the problem is the line's
    // All `count` meters programmed (never for a count of 0).
    bool Complete(int count) const { return count > 0 && programmed >= count; }
};

class SeriesStation {
public:
    // `session` has its port open and its record set (UseRecord): the
    // series' IDs live in that record's store, which is required.
    SeriesStation(MeterSession &session, StationSetup setup);

    // Told of every change of state.
    std::function<void(const StationStatus &)> OnStatus;
    // Told of every meter step, once its label is made.
    std::function<void(const SeriesMeterResult &)> OnMeter;
    // Makes the label of a programmed meter; returns its file, or empty
    // with the reason in `problem`. Unset: no labels.
    std::function<QString(const SeriesMeterResult &, QString *problem)> MakeLabel;

    // Registers the series in the store (refused when the store holds its
    // name with another range), then runs the loop above.
    StationSummary Run();
    // Stops the run at its next step; a waiting exchange ends at once. A
    // meter being written ends as the write does (its ID `unbekannt` when
    // the SND_UD went out unconfirmed).
    void Cancel();
    bool Cancelled() const { return m_cancelled; }

    // The series' state in the store: IDs programmed, failed, unknown, left.
    std::optional<record::SeriesState> State(QString *problem) const;

private:
    void Tell(StationState state, const QString &id, const QString &text);
    // Polls until `present` says the line is as wanted; false when cancelled.
    bool WaitForLine(const std::function<bool(const ReadResult &)> &present);
    void Step(StationSummary &summary);

    MeterSession &m_session;
    StationSetup m_setup;
    bool m_cancelled = false;
    StationState m_state = StationState::Stopped;
    QString m_text;
    QString m_lineProblem;  // why the line failed during a wait; empty while it works
    Status m_lineStatus = Status::Ok;
};

} // namespace session
