// One meter's step of a factory series, as a session operation: its entry
// in the record, the series' ID reserved with it, the verified write.
#include "session_internal.h"

#include "series_station.h"
#include "series_texts.h"
#include "write_values.h"

namespace session {

using namespace internal;

ReadResult MeterSession::Probe(uint8_t address)
{
    const Running running(*this);
    if (!running)
        return AnotherRunningAs<ReadResult>();
    // No entry: m_recorder stays as it is (none between operations). A
    // meter that is there answers within the longest delay EN 13757-2
    // allows it, as in a scan; a time-out the front end chose holds.
    const LinkSettingsKept kept(*m_link);
    m_link->SetTries(1);
    if (m_link->ResponseTimeoutOverride() == 0)
        m_link->SetResponseTimeoutOverride(
            ScanTimeoutMs(int(mbus::BuildReqUd2(false, address).size()), m_link->BaudValue()));
    return ReadOnce(address);
}

record::Store *MeterSession::RecordStore() const
{
    return m_recording ? m_recording->store : nullptr;
}

SeriesMeterResult MeterSession::ProgramForSeries(const SeriesProfile &profile, const config::WriteAccess &access,
                                                 const QDateTime &now,
                                                 const std::function<void(const QString &id)> &reserved)
{
    const QString &series = profile.range.name;
    return Operation<SeriesMeterResult>(
        RecordKind::Change, operation::kWrite, AddressText(mbus::kAddressAnyMeter),
        texts::kSeriesRecordParameters.arg(series), [&](Recorded &record) {
            SeriesMeterResult r;
            record::Store *store = RecordStore();
            r.entry = record.EntryId();
            // The series' IDs live in the record: without its entry no ID
            // can be tied to the meter.
            if (!store || !record.Allowed() || r.entry == 0) {
                const QString why = store ? store->LastError() : m_recording ? m_recording->unavailable : QString();
                static_cast<Result &>(r) =
                    record.Allowed()
                        ? Refusal(Status::RecordUnavailable, texts::kRecordRequired.arg(why), texts::kRecordCaption)
                        : record.Refusal();
                record.Done(r);
                return r;
            }
            const auto tieAndEnd = [&](const Result &result, const QString &message = QString()) {
                static_cast<Result &>(r) = result;
                store->TieToSeries(r.entry, series);
                if (message.isEmpty())
                    record.Done(result);
                else
                    record.Finish(Recorded::OutcomeOf(result), message);
                return r;
            };

            // The one-meter rule at 254: a meter alone, and the known one.
            const ReadResult read = ReadOneMeter(mbus::kAddressAnyMeter);
            if (read.answered)
                r.meterId = meter::Describe(meter::WriteValue::Id).held(meter::HeldValues(read.header, read.answer));
            if (!read.Ok())
                return tieAndEnd(read);
            if (!read.known)
                return tieAndEnd(UnknownMeter());

            const std::optional<record::SeriesId> held = store->FindSeriesId(series, r.meterId);
            if (held && held->state == record::Outcome::Ok) {
                r.outcome = SeriesOutcome::AlreadyProgrammed;
                r.id = r.meterId;
                r.idState = held->state;
                return tieAndEnd({}, texts::kSeriesRecordAlready);
            }

            // The ID is reserved, tied to this entry, before anything that
            // changes the meter goes out.
            const std::optional<QString> id = store->ReserveSeriesId(series, r.entry, m_recording->context.station);
            if (!id) {
                r.exhausted = store->StateOfSeries(series).value_or(record::SeriesState{}).left == 0;
                return tieAndEnd(Refusal(Status::RecordUnavailable, store->LastError(), texts::kRecordCaption));
            }
            r.id = *id;
            // IDs go out in order: the range's last one leaves none.
            r.exhausted = r.id == record::SeriesIdText(profile.range.last);
            if (reserved)
                reserved(r.id);
            const meter::WriteInput changes = profile.WriteInputFor(id->toUInt(), now);
            const VerifiedWriteResult w = WriteAndReadBack(mbus::kAddressAnyMeter, changes, access, true, &read);
            EndVerifiedWrite(record, w, changes);
            static_cast<Result &>(r) = w;
            r.values = record.Values();
            if (w.readBack)
                r.readBack = w.after;
            const bool verified = w.Ok() && w.readBack && w.notTaken.isEmpty();
            // Interrupted once the SND_UD was out, the meter may hold the ID:
            // unknown; interrupted before it, the ID is on no meter: aborted.
            // Any other end but the verified one is a failure.
            const bool aborted = w.status == Status::Aborted;
            r.idState = verified                      ? record::Outcome::Ok
                        : aborted && record.Changed() ? record::Outcome::Unknown
                        : aborted                     ? record::Outcome::Aborted
                                                      : record::Outcome::Failed;
            r.outcome = verified ? SeriesOutcome::Programmed : SeriesOutcome::Failed;
            if (!verified && w.notTaken.isEmpty() && w.Ok())
                r.text = texts::kRecordNotTaken.arg(meter::LabelList(w.changed));
            else if (!w.notTaken.isEmpty())
                r.text = texts::kRecordNotTaken.arg(meter::LabelList(w.notTaken));
            store->SetSeriesIdState(series, r.id, r.idState);
            return r;
        });
}

} // namespace session
