// Reads, and the selection by secondary address with the read it leads to.
#include "session_internal.h"

#include "meter_answer.h"
#include "meter_values.h"
#include "record_names.h"

namespace session {

using namespace internal;

namespace {

QList<record::Value> Labelled(const QList<LabelledValue> &values)
{
    QList<record::Value> out;
    for (const LabelledValue &v : values)
        out.append(record::Value{v.label, v.value, QString(), QString()});
    return out;
}

QList<record::Value> ReadValues(const MultiReadResult &r)
{
    if (!r.answered)
        return {};
    return Labelled(r.known ? MeterValues(r.header, r.answer) : RecordValues(r.decoded));
}

// The meter an entry names from a selection's mask: what the mask fixes,
// until an answer tells more.
void NameSelectedMeter(OperationRecorder &recorder, const meter::SecondaryAddress &address)
{
    const auto known = [](bool given, const QString &text) { return given ? text : QString(); };
    recorder.SetSelectedMeter(known(!address.id.contains(u'F'), address.id),
                              known(address.manufacturer != 0xFFFF, mbus::ManufacturerLetters(address.manufacturer)),
                              known(address.medium != 0xFF, meter::MediumName(address.medium)));
}

} // namespace

ReadResult MeterSession::Read(uint8_t address)
{
    return Operation<ReadResult>(RecordKind::Read, operation::kRead, AddressText(address), QString(),
                                 [&](Recorded &record) {
                                     const ReadResult r = ReadOnce(address);
                                     record.Done(r, r.known ? Labelled(MeterValues(r.header, r.answer))
                                                            : QList<record::Value>());
                                     return r;
                                 });
}

ReadResult MeterSession::ReadOnce(uint8_t address)
{
    ReadResult r;
    static_cast<Result &>(r) = Exchange(address, [&] { return m_link->RequestData(address); });
    r.answered = r.Ok() && m_link->RxLength > 0;
    if (r.answered) {
        r.answer = Answer();
        r.header = meter::AnswerHeader(r.answer);
        if (m_recorder)
            m_recorder->SetMeter(r.header);
        const meter::AnswerCheck check = meter::CheckAnswer(r.answer);
        switch (check.kind) {
        case meter::AnswerKind::Data:
            r.known = meter::IdentifyDevice(r.header.Version, m_link->RxTelegram[meter::kAnswerLengthFieldPos])
                == meter::kDeviceQzrEnergy;
            break;
        case meter::AnswerKind::ApplicationError:
            r.applicationError = check.errorCode;
            static_cast<Result &>(r) =
                Refusal(Status::MeterError, meter::ApplicationErrorMessage(check.errorCode), texts::kAbortCaption);
            break;
        case meter::AnswerKind::NotRspUd:
            static_cast<Result &>(r) =
                Refusal(Status::NotAnAnswer, meter::NotRspUdMessage(check.cField), texts::kAbortCaption);
            break;
        }
    }
    return r;
}

bool MultiReadResult::Readable() const
{
    if (decoded.isEmpty())
        return false;
    for (const meter::VariableData &d : decoded) {
        if (d.error != meter::StructureError::None)
            return false;
        for (const meter::DataRecord &record : d.records)
            if (record.error != meter::RecordError::None)
                return false;
    }
    return true;
}

MultiReadResult MeterSession::ReadAll(uint8_t address, int maxTelegrams)
{
    return ReadAllFrom(address, maxTelegrams, nullptr);
}

MultiReadResult MeterSession::ReadAll(uint8_t address, int maxTelegrams, const ReadResult &first)
{
    return ReadAllFrom(address, maxTelegrams, &first);
}

MultiReadResult MeterSession::ReadAllFrom(uint8_t address, int maxTelegrams, const ReadResult *first)
{
    return Operation<MultiReadResult>(RecordKind::Read, operation::kRead, AddressText(address), QString(),
                                      [&](Recorded &record) { return ReadInto(record, address, maxTelegrams, first); });
}

MultiReadResult MeterSession::ReadInto(Recorded &record, uint8_t address, int maxTelegrams, const ReadResult *first)
{
    if (first && first->answered)
        record.SetMeter(first->header);
    const MultiReadResult r = ReadFollowUps(first ? *first : ReadOnce(address), address, maxTelegrams);
    record.Done(r, ReadValues(r));
    return r;
}

MultiReadResult MeterSession::ReadFollowUps(ReadResult read, uint8_t address, int maxTelegrams)
{
    MultiReadResult r;
    static_cast<ReadResult &>(r) = read;
    while (read.answered) {
        r.answers.append(read.answer);
        r.decoded.append(meter::DecodeVariableData(read.answer));
        if (!r.decoded.last().moreRecordsFollow)
            break;
        if (r.answers.size() >= maxTelegrams) {
            r.moreRecords = true;
            break;
        }
        // The next telegram of the same meter; the header, the answer and
        // the identification stay the first answer's.
        read = ReadOnce(address);
        static_cast<Result &>(r) = read;
        if (!read.Ok()) {
            r.complete = false;
            r.failedTelegram = int(r.answers.size()) + 1;
            break;
        }
    }
    return r;
}

ReadResult MeterSession::ReadOneMeter(uint8_t address)
{
    ReadResult read = ReadOnce(address);
    if (address != mbus::kAddressAnyMeter)
        return read;
    // One clean RSP_UD, and no try before it that brought bytes making no
    // answer: a second meter may have answered that one.
    const bool heard = HeardOnLine(m_link->TryOutcomes) != Heard::Nothing;
    if (heard && (read.answered || read.status == Status::Timeout))
        static_cast<Result &>(read) = Refusal(Status::SeveralMeters, texts::kSeveralMetersAt254, texts::kAbortCaption);
    return read;
}

SelectResult MeterSession::Select(const meter::SecondaryAddress &address)
{
    const Running running(*this);
    if (!running)
        return AnotherRunningAs<SelectResult>();
    // A step of a prepared change: the meter it names is in the entry before
    // the selection goes out, the answer that proves it replaces it.
    std::optional<Recorded> step;
    if (m_prepared) {
        step.emplace(*this, RecordKind::Read, QString(), QString());
        NameSelectedMeter(*m_prepared, address);
    }
    return SelectAndVerify(address, [](int) {});
}

SelectResult MeterSession::SelectAndVerify(const meter::SecondaryAddress &address,
                                           const std::function<void(int telegramLength)> &beforeEach)
{
    using meter::SelectionOutcome;
    constexpr uint8_t at = meter::kAddressSelected;
    SelectResult r;
    // The link is reset (by a broadcast) ahead of the first exchange at 253;
    // the selection deselects every meter it does not match. Between the
    // selection and the REQ_UD2 the address stays 253, so no reset comes in
    // between.
    const QByteArray data = address.SelectionData();
    beforeEach(int(mbus::BuildSndUd(false, at, meter::kCiSelectSecondary, data).size()));
    const Result selected = Exchange(at, [&] { return m_link->SendUserData(at, meter::kCiSelectSecondary, data); });
    r.selectionTries = int(m_link->TryOutcomes.size());
    if (selected.status == Status::Timeout) {
        r.outcome = selected.heard != Heard::Nothing ? SelectionOutcome::Collision : SelectionOutcome::None;
        return r;
    }
    if (!selected.Ok()) {
        static_cast<Result &>(r) = selected;
        return r;
    }

    beforeEach(int(mbus::BuildReqUd2(false, at).size()));
    r.read = ReadOnce(at);
    const Result &read = r.read;
    r.verificationTries = int(m_link->TryOutcomes.size());
    if (read.status == Status::Timeout) {
        // Garbled by several answers; silence after an acknowledgement is
        // taken the same way, so that a search splits the mask rather than
        // lose the meters behind it.
        r.outcome = SelectionOutcome::Collision;
        return r;
    }
    // An error report or a frame that is no RSP_UD carries no identity to
    // check: it is taken like an answer that does not fit the mask.
    if (!read.Ok() && read.status != Status::MeterError && read.status != Status::NotAnAnswer) {
        static_cast<Result &>(r) = read;
        return r;
    }
    // The identity at 7..14 of the RSP_UD must fit the mask: ID, manufacturer,
    // version, medium as the selection carries them. A meter that answers at
    // 253 without fitting did not take this selection as its own.
    const QByteArray &answer = r.read.answer;
    const auto byte = [&answer](int i) { return i < answer.size() ? uint8_t(answer[i]) : uint8_t(0); };
    const uint32_t idDigits = uint32_t(byte(7)) | uint32_t(byte(8)) << 8 | uint32_t(byte(9)) << 16
                              | uint32_t(byte(10)) << 24;
    if (answer.size() < 15
        || !meter::SelectionMatches(data, idDigits, uint16_t(byte(11) | byte(12) << 8), byte(13), byte(14))) {
        r.read = ReadResult();
        return r;
    }
    r.outcome = SelectionOutcome::Single;
    return r;
}

Result MeterSession::Deselect()
{
    const Running running(*this);
    if (!running)
        return AnotherRunning();
    return Exchange(meter::kAddressSelected, [&] { return m_link->SendLinkReset(meter::kAddressSelected); });
}

SelectedReadResult MeterSession::ReadSelected(const meter::SecondaryAddress &address, int maxTelegrams)
{
    // Recorded under the secondary address, as a change by selection is.
    return Operation<SelectedReadResult>(RecordKind::Read, operation::kRead, address.Text(), QString(),
                                         [&](Recorded &record) { return SelectAndRead(record, address, maxTelegrams); });
}

SelectedReadResult MeterSession::SelectAndRead(Recorded &record, const meter::SecondaryAddress &address,
                                               int maxTelegrams)
{
    constexpr uint8_t at = meter::kAddressSelected;
    SelectedReadResult r;
    if (m_recorder)
        NameSelectedMeter(*m_recorder, address);
    r.selection = SelectAndVerify(address, [](int) {});
    if (!r.selection.Ok())
        static_cast<Result &>(r) = r.selection;
    else if (r.selection.outcome == meter::SelectionOutcome::Single)
        static_cast<MultiReadResult &>(r) = ReadFollowUps(r.selection.read, at, maxTelegrams);
    // A meter that acknowledged the selection leaves it again; after an
    // abort nothing more goes out.
    const bool maySelected =
        r.selection.outcome != meter::SelectionOutcome::None || r.selection.verificationTries > 0;
    if (maySelected && !m_userAborted)
        Exchange(at, [&] { return m_link->SendLinkReset(at); });
    const Result selection = SelectionFailure(r.selection, address);
    record.Done(selection.Ok() ? static_cast<const Result &>(r) : selection, ReadValues(r));
    return r;
}

Result MeterSession::SelectionFailure(const SelectResult &selection, const meter::SecondaryAddress &address)
{
    switch (selection.outcome) {
    case meter::SelectionOutcome::Single: return selection;
    case meter::SelectionOutcome::None:
        if (!selection.Ok())
            return selection;
        return Refusal(Status::Timeout, texts::kNotSelectedMessage.arg(address.Text()), texts::kAbortCaption);
    case meter::SelectionOutcome::Collision: break;
    }
    Result collision =
        Refusal(Status::Timeout, texts::kSelectionCollisionMessage.arg(address.Text()), texts::kAbortCaption);
    collision.heard = Heard::Unreadable;
    return collision;
}

Result MeterSession::ReadOutcome(const MeterTarget &target, const SelectedReadResult &read)
{
    if (target.secondary && (!read.selection.Ok() || read.selection.outcome != meter::SelectionOutcome::Single))
        return SelectionFailure(read.selection, *target.secondary);
    if (read.Ok() && !read.known && !read.Readable())
        return UnknownMeter();
    return read;
}

MetersReadResult MeterSession::ReadMeters(const QList<MeterTarget> &targets, int maxTelegrams,
                                          const std::function<void(int index, const SelectedReadResult &)> &read)
{
    const Running running(*this);
    if (!running)
        return AnotherRunningAs<MetersReadResult>();
    MetersReadResult r;
    for (int i = 0; i < targets.size(); ++i) {
        const MeterTarget &target = targets.at(i);
        if (target.rate)
            SetBaudRate(*target.rate);
        SelectedReadResult one;
        {
            // Each meter its own entry, ended before the next meter's read.
            Recorded record(*this, RecordKind::Read, operation::kRead,
                            target.primary ? AddressText(*target.primary) : target.secondary->Text());
            if (target.primary)
                static_cast<MultiReadResult &>(one) = ReadInto(record, *target.primary, maxTelegrams, nullptr);
            else
                one = SelectAndRead(record, *target.secondary, maxTelegrams);
        }
        r.meters.append(one);
        if (read)
            read(i, one);
        if (one.status == Status::Aborted || m_userAborted) {
            static_cast<Result &>(r) = Result{Status::Aborted, QString(), QString()};
            break;
        }
    }
    return r;
}

} // namespace session
