// The write: the plain SND_UD, and the verified write that reads, merges,
// writes and reads back.
#include "session_internal.h"

#include "write_flow.h"
#include "write_values.h"

namespace session {

using namespace internal;

namespace {

// Each value a write asks for: as the meter held it, as written (the
// merged value once the meter was read), as read back.
QList<record::Value> WriteValues(const VerifiedWriteResult &r, const meter::WriteInput &changes)
{
    const bool merged = r.before.Ok() && r.before.known;
    const std::optional<meter::HeldValues> before =
        r.before.answered ? std::optional(meter::HeldValues(r.before.header, r.before.answer)) : std::nullopt;
    const std::optional<meter::HeldValues> after =
        r.readBack ? std::optional(meter::HeldValues(r.after.header, r.after.answer)) : std::nullopt;
    QList<record::Value> values;
    for (const WriteValue v : r.changed) {
        const meter::WriteValueInfo &info = meter::Describe(v);
        values.append({info.label, before ? info.held(*before) : QString(),
                       meter::WrittenText(info, merged ? r.sent : changes), after ? info.held(*after) : QString()});
    }
    return values;
}

// Each value a write asks for, as written; for an entry ahead of any read.
QList<record::Value> AskedValues(const meter::WriteInput &input)
{
    QList<record::Value> values;
    for (const WriteValue v : meter::GivenValues(input)) {
        const meter::WriteValueInfo &info = meter::Describe(v);
        values.append({info.label, QString(), meter::WrittenText(info, input), QString()});
    }
    return values;
}

} // namespace

WriteResult MeterSession::Write(uint8_t address, const meter::WriteInput &input, const config::WriteAccess &access)
{
    return Operation<WriteResult>(RecordKind::Change, operation::kWrite, AddressText(address), QString(),
                                  [&](Recorded &record) {
                                      const QList<record::Value> values = AskedValues(input);
                                      record.SetValues(values);
                                      WriteResult r;
                                      if (!record.Allowed())
                                          static_cast<Result &>(r) = record.Refusal();
                                      else
                                          r = SendWrite(address, input, access);
                                      record.Done(r, values);
                                      return r;
                                  });
}

void MeterSession::RecordRefusedWrite(const QString &port, uint8_t address, const meter::WriteInput &input,
                                      const Result &refusal)
{
    Recorded record(*this, RecordKind::Change, operation::kWrite, AddressText(address));
    record.SetPort(port, m_link->ResolvePort(port));
    record.Done(refusal, AskedValues(input));
}

WriteResult MeterSession::SendWrite(uint8_t address, const meter::WriteInput &input, const config::WriteAccess &access,
                                    const ReadResult *before)
{
    WriteResult r;
    const bool broadcast = address == mbus::kAddressBroadcast;
    const meter::BroadcastWrite toAll = broadcast ? meter::ForBroadcast(input) : meter::BroadcastWrite{input, {}};
    if (broadcast && toAll.Empty()) {
        static_cast<Result &>(r) =
            Refusal(Status::InputRefused, texts::kBroadcastNothingToWrite, texts::kAbortCaption);
        return r;
    }
    if (std::optional<WriteResult> refused = CheckWrite(toAll.input, access))
        return *refused;
    if (before && ConfirmWrite && !ConfirmWrite(*before, toAll.input)) {
        static_cast<Result &>(r) = Refusal(Status::Declined, QString(), QString());
        return r;
    }
    if (const Result held = RecordHolds(); !held.Ok()) {
        static_cast<Result &>(r) = held;
        return r;
    }
    r.data = meter::ComposeWriteData(toAll.input, access.value);
    QStringList notes;
    if (broadcast)
        notes << texts::kBroadcastLeftOut.arg(toAll.leftOut.join(QStringLiteral(", ")));
    Pause(kCommandPauseMs);
    // SND_UD with CI 0x51 (data send), acknowledged by 0xE5.
    static_cast<Result &>(r) =
        Exchange(address, [&] { return m_link->SendUserData(address, mbus::kCiDataSend, r.data); }, notes);
    return r;
}

VerifiedWriteResult MeterSession::WriteVerified(uint8_t address, const meter::WriteInput &changes,
                                                const config::WriteAccess &access, bool readBack,
                                                const ReadResult *first)
{
    const QString parameters = readBack ? QString() : QStringLiteral("ohne Rücklesen");
    return Operation<VerifiedWriteResult>(RecordKind::Change, operation::kWrite, AddressText(address), parameters,
                                          [&](Recorded &record) {
                                              VerifiedWriteResult r;
                                              if (!record.Allowed()) {
                                                  static_cast<Result &>(r) = record.Refusal();
                                                  r.changed = meter::GivenValues(changes);
                                              } else {
                                                  r = WriteAndReadBack(address, changes, access, readBack, first);
                                              }
                                              EndVerifiedWrite(record, r, changes);
                                              return r;
                                          });
}

// The entry ends as the write did; a read-back that does not hold every
// value makes it a failure, though the meter acknowledged.
void MeterSession::EndVerifiedWrite(Recorded &record, const VerifiedWriteResult &r, const meter::WriteInput &changes)
{
    const QList<record::Value> values = WriteValues(r, changes);
    if (!r.Ok() || r.notTaken.isEmpty()) {
        record.Done(r, values);
        return;
    }
    record.Finish(record::Outcome::Failed, texts::kRecordNotTaken.arg(meter::LabelList(r.notTaken)), values);
}

VerifiedWriteResult MeterSession::WriteAndReadBack(uint8_t address, const meter::WriteInput &changes,
                                                   const config::WriteAccess &access, bool readBack, const ReadResult *first)
{
    VerifiedWriteResult r;
    if (address == mbus::kAddressBroadcast) {
        static_cast<Result &>(r) = AddressRefused();
        return r;
    }
    r.changed = meter::GivenValues(changes);

    // Read-modify-write: the telegram always carries the primary address
    // and the ID, so what is not given is sent back as the meter holds it.
    r.before = first ? *first : ReadOneMeter(address);
    if (!r.before.Ok()) {
        static_cast<Result &>(r) = r.before;
        return r;
    }
    if (!r.before.known) {
        static_cast<Result &>(r) = UnknownMeter();
        return r;
    }
    r.sent = MergeWithMeter(changes, r.before.header, r.before.answer);
    // What is meant, each value beside the one read, goes into the entry
    // ahead of the SND_UD.
    if (m_recorder)
        m_recorder->SetValues(WriteValues(r, changes));

    // Checked once, over the merged values: the energy bound follows the
    // rated current the meter holds unless the changes name another.
    const WriteResult written = SendWrite(address, r.sent, access, &r.before);
    static_cast<WriteResult &>(r) = written;
    if (!written.Ok())
        return r;
    r.acknowledged = true;
    r.writeExchange = m_lastExchange;
    if (!readBack)
        return r;

    // An acknowledgement proves nothing: a meter acknowledges a
    // manufacturer block behind a wrong write-access value and ignores it.
    Pause(kCommandPauseMs);
    r.after = ReadOnce(ReadBackAddress(address, r.sent));
    static_cast<Result &>(r) = r.after;
    if (!r.after.Ok())
        return r;
    r.readBack = r.after.answered && !IsRepeatedAnswer(r.before, r.after);
    r.notTaken = r.readBack ? meter::NotTaken(r.changed, r.sent, meter::HeldValues(r.after.header, r.after.answer)) : r.changed;
    return r;
}

std::optional<WriteResult> MeterSession::CheckWrite(const meter::WriteInput &input, const config::WriteAccess &access)
{
    WriteResult r;
    if (const std::optional<meter::WriteError> error = meter::ValidateWriteInput(input)) {
        static_cast<Result &>(r) = Refusal(Status::InputRefused, error->message, texts::kWriteErrorCaption);
        r.field = error->field;
        return r;
    }
    // The meter would acknowledge a manufacturer block behind a wrong value
    // and ignore it: the write must not go out with a guessed one.
    if (meter::CarriesFactoryValues(input) && !access.Usable()) {
        static_cast<Result &>(r) = Refusal(Status::WriteAccessInvalid,
                                           access.problem + QStringLiteral("\r\n") + texts::kFactoryWriteLocked,
                                           texts::kAbortCaption);
        return r;
    }
    return std::nullopt;
}

} // namespace session
