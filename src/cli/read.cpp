// qzrmbus-cli read: every telegram the meter has to send, as text or JSON;
// several meters in one call, one after the other.
#include "invocation.h"

#include "output_json.h"
#include "output_text.h"
#include "cli_texts.h"
#include "texts.h"

namespace cli {

using output::IdentityText;
using output::MeterObject;
using output::MeterText;
using output::ReadRecords;
using output::RecordsText;

namespace {

constexpr int kMaxTelegramsLimit = 255;

// What was read is printed when a follow-up telegram never came, and a
// meter's error report in JSON; every other failure only as a message.
bool Printable(const session::MultiReadResult &r, bool json)
{
    return r.answered && (r.Ok() || !r.complete || (r.applicationError && json));
}

QJsonObject ReadObject(uint8_t address, const session::MultiReadResult &r)
{
    const ReadRecords records = output::RecordsOfRead(r);
    return MeterObject(address, r.header, r.answer, r.known, &records);
}

QString ReadText(const session::MultiReadResult &r)
{
    return (r.known ? MeterText(r.header, r.answer) : IdentityText(r.header))
           + RecordsText(r.header, output::RecordsOfRead(r));
}

// Any other meter has been read when its records decoded without a fault.
bool UnreadableMeter(const session::MultiReadResult &r)
{
    return !r.known && !r.Readable();
}

} // namespace

int Invocation::read()
{
    const int maxTelegrams =
        number(QStringLiteral("max-telegrams"), 1, kMaxTelegramsLimit, texts::kCliRangeMaxTelegrams);
    const int limit = maxTelegrams > 0 ? maxTelegrams : session::kReadTelegrams;
    // Without a value, --secondary is the mask of --all's search.
    if (a.isSet(QStringLiteral("secondary")) && a.value(QStringLiteral("secondary")).isEmpty()
        && !a.isSet(QStringLiteral("all")))
        usage(texts::kCliSecondaryNeedsValue);
    if (severalMeters())
        return readMeters(limit);
    const uint8_t address = checkAddress();
    // The window would go on with whatever it received before; here
    // nothing was, and no meter answers a broadcast.
    if (address == mbus::kAddressBroadcast)
        refuse(texts::kAbortCaption, texts::kCliReadBroadcast);
    open();
    findRate(address);
    // Every telegram the meter has to send, up to the limit; the fixed
    // fields of the known meter come from the first. With --secondary
    // the first is the answer that proved the selection.
    session::MultiReadResult r;
    if (secondary) {
        const session::SelectedReadResult selected = bus->ReadSelected(*secondary, limit);
        checkSelection(selected.selection);
        r = selected;
    } else {
        r = bus->ReadAll(address, limit);
    }
    if (!Printable(r, json()))
        report(r);
    if (json())
        out << jsonLine(ReadObject(address, r)) << Qt::endl;
    else
        out << ReadText(r) << Qt::flush;
    report(r);
    if (UnreadableMeter(r))
        fail(session::MeterSession::UnknownMeter());
    return kExitOk;
}

bool Invocation::severalMeters() const
{
    const QString address = a.value(QStringLiteral("address"));
    return a.isSet(QStringLiteral("all")) || address.contains(u',') || address.contains(u'-')
           || a.value(QStringLiteral("secondary")).contains(u',');
}

int Invocation::readMeters(int maxTelegrams)
{
    // Every argument checked before the port opens.
    const bool all = a.isSet(QStringLiteral("all"));
    QList<session::MeterTarget> targets;
    if (all) {
        if (a.isSet(QStringLiteral("address")))
            usage(texts::kCliAllAndAddress);
        if (a.value(QStringLiteral("secondary")).contains(u','))
            usage(texts::kCliAllMaskList.arg(a.value(QStringLiteral("secondary"))));
        if (const QString mask = a.value(QStringLiteral("secondary")); !mask.isEmpty())
            secondaryAddress(mask);
    } else {
        targets = listedMeters();
    }
    if (searchRate)
        usage(texts::kCliAutoAndList);
    open();
    int code = kExitOk;
    const auto failed = [&code](int exit) {
        if (code == kExitOk)
            code = exit;
    };
    if (all)
        targets = foundMeters(failed);
    const session::MetersReadResult r =
        bus->ReadMeters(targets, maxTelegrams, [&](int index, const session::SelectedReadResult &read) {
            failed(printMeter(targets.at(index), read));
        });
    report(r);
    return code;
}

QList<session::MeterTarget> Invocation::listedMeters()
{
    QList<session::MeterTarget> targets;
    if (a.isSet(QStringLiteral("secondary"))) {
        if (a.isSet(QStringLiteral("address")))
            usage(texts::kCliSecondaryAndAddress);
        QStringList seen;
        for (const QString &part : a.value(QStringLiteral("secondary")).split(u',')) {
            const meter::SecondaryAddress address = secondaryAddress(part);
            if (seen.contains(address.Text()))
                usage(texts::kCliSecondaryTwice.arg(address.Text()));
            seen.append(address.Text());
            targets.append({std::nullopt, address, std::nullopt});
        }
        return targets;
    }
    QList<int> seen;
    for (const QString &part : a.value(QStringLiteral("address")).split(u',')) {
        const std::optional<std::pair<int, int>> range = AddressRange(part);
        if (!range)
            usage(texts::kCliBadAddressList.arg(part));
        for (int address = range->first; address <= range->second; ++address) {
            if (seen.contains(address))
                usage(texts::kCliAddressTwice.arg(address));
            seen.append(address);
            targets.append({uint8_t(address), std::nullopt, std::nullopt});
        }
    }
    return targets;
}

QList<session::MeterTarget> Invocation::foundMeters(const std::function<void(int code)> &failed)
{
    // The search as scan runs it: one telegram per address or selection,
    // waiting only as long as a meter may take to begin its answer.
    const int tries = retries > 0 ? retries + 1 : 1;
    QList<session::MeterTarget> targets;
    const auto notAlone = [&](const QString &heading, const QJsonObject &object, const QString &message,
                              const QString &caption) {
        const session::Result collision{session::Status::Timeout, message, caption};
        printOutcome(heading, object, QString(), QString(), collision, kExitCollision);
        failed(kExitCollision);
    };
    if (a.isSet(QStringLiteral("secondary"))) {
        const QString maskText = a.value(QStringLiteral("secondary"));
        const meter::SecondaryAddress mask = maskText.isEmpty() ? meter::SecondaryAddress() : secondaryAddress(maskText);
        const session::SecondaryScanResult found = bus->ScanSecondary(mask, std::max(timeoutMs, 0), {}, tries);
        report(found);
        for (const session::SecondaryHit &hit : found.meters)
            targets.append({std::nullopt, meter::SecondaryAddressOf(hit.header), std::nullopt});
        for (const QString &id : found.sharedIds)
            notAlone(output::MeterHeading(std::nullopt, id), QJsonObject{{QStringLiteral("id"), id}},
                     texts::kCliSharedId.arg(id), texts::kAbortCaption);
        if (found.meters.isEmpty() && found.sharedIds.isEmpty())
            fail(kExitTimeout, texts::kCliNoSecondaryFound.arg(mask.Text()));
        return targets;
    }
    const int timeout = timeoutMs > 0 ? timeoutMs : ScanTimeoutMs(session::BaudValue(rate));
    const session::ScanResult found = bus->Scan(0, 250, timeout, {}, tries);
    report(found);
    for (const session::ScanHit &hit : found.meters)
        targets.append({hit.address, std::nullopt, std::nullopt});
    for (const uint8_t address : found.collisions)
        notAlone(output::MeterHeading(address, QString()), QJsonObject{{QStringLiteral("address"), address}},
                 texts::kCollisionMessage, texts::kTimeoutCaption);
    if (found.meters.isEmpty() && found.collisions.isEmpty())
        fail(kExitTimeout, texts::kCliNoMeterFound.arg(0).arg(250));
    return targets;
}

int Invocation::printMeter(const session::MeterTarget &target, const session::SelectedReadResult &read)
{
    const QString selection = target.secondary ? target.secondary->Text() : QString();
    const uint8_t address = target.primary.value_or(meter::kAddressSelected);
    const QString heading = output::MeterHeading(target.primary, selection);
    const session::Result failure = session::MeterSession::ReadOutcome(target, read);
    int code = ExitCodeOf(failure.status);
    // A selection that no single meter took: nothing was read.
    if (target.secondary && read.selection.Ok() && read.selection.outcome != meter::SelectionOutcome::Single)
        code = read.selection.outcome == meter::SelectionOutcome::None ? kExitNotSelected : kExitCollision;
    if (Printable(read, json()))
        printOutcome(heading, ReadObject(address, read), ReadText(read), selection, failure, code);
    else
        printOutcome(heading, QJsonObject{{QStringLiteral("address"), address}}, QString(), selection, failure, code);
    return code;
}

void Invocation::printOutcome(const QString &heading, const QJsonObject &object, const QString &text,
                              const QString &selection, const session::Result &failure, int code)
{
    const QString message = failure.Ok() ? QString() : failure.caption + QStringLiteral(": ") + Text(failure.text);
    if (!message.isEmpty())
        err << message << Qt::endl;
    if (json()) {
        out << jsonLine(output::MeterOutcomeObject(object, selection, message, code)) << Qt::endl;
        return;
    }
    // A blank line between two meters' blocks.
    if (std::exchange(meterShown, true))
        out << u'\n';
    out << heading << u'\n' << text << output::OutcomeLine(message) << Qt::endl;
}

} // namespace cli
