// qzrmbus-cli read: every telegram the meter has to send, as text or JSON.
#include "invocation.h"

#include "output_json.h"
#include "output_text.h"
#include "cli_texts.h"
#include "texts.h"

namespace cli {

using output::IdentityText;
using output::JoinRecords;
using output::MeterObject;
using output::MeterText;
using output::ReadRecords;
using output::RecordsText;

namespace {

constexpr int kMaxTelegramsLimit = 255;

} // namespace

int Invocation::read()
{
    const int maxTelegrams =
        number(QStringLiteral("max-telegrams"), 1, kMaxTelegramsLimit, texts::kCliRangeMaxTelegrams);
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
    const int limit = maxTelegrams > 0 ? maxTelegrams : session::kReadTelegrams;
    session::MultiReadResult r;
    if (secondary) {
        const session::SelectedReadResult selected = bus->ReadSelected(*secondary, limit);
        checkSelection(selected.selection);
        r = selected;
    } else {
        r = bus->ReadAll(address, limit);
    }
    ReadRecords records = JoinRecords(r.decoded, r.moreRecords);
    records.complete = r.complete;
    records.failedTelegram = r.failedTelegram;
    records.applicationError = r.applicationError;
    // What was read is printed when a follow-up telegram never came, and a
    // meter's error report in JSON; every other failure only as a message.
    const bool printable = r.answered && (r.Ok() || !r.complete || (r.applicationError && json()));
    if (!printable)
        report(r);
    if (json())
        out << jsonLine(MeterObject(address, r.header, r.answer, r.known, &records)) << Qt::endl;
    else
        out << (r.known ? MeterText(r.header, r.answer) : IdentityText(r.header)) << RecordsText(r.header, records)
            << Qt::flush;
    report(r);
    // Any other meter has been read when its records decoded without a fault.
    if (!r.known && !r.Readable())
        fail(session::MeterSession::UnknownMeter());
    return kExitOk;
}

} // namespace cli
