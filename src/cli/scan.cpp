// qzrmbus-cli scan: every primary address of a range, or the wildcard tree
// search over secondary addresses.
#include "invocation.h"

#include "output_json.h"
#include "output_text.h"
#include "cli_texts.h"
#include "texts.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace cli {

int Invocation::scan()
{
    if (a.isSet(QStringLiteral("secondary")))
        return scanSecondary();
    int first = 0, last = 250;
    if (a.isSet(QStringLiteral("range"))) {
        const QString text = a.value(QStringLiteral("range"));
        const std::optional<std::pair<int, int>> range = AddressRange(text);
        if (!range)
            usage(texts::kCliBadRange.arg(text));
        std::tie(first, last) = *range;
    }
    const int timeout = timeoutMs > 0 ? timeoutMs : ScanTimeoutMs(session::BaudValue(rate));
    // --baud all: the rate of each row is that of the link at the moment.
    const auto lineRate = [this] { return int(bus->Link().BaudValue()); };
    const int tries = retries > 0 ? retries + 1 : 1;

    open();
    // Each meter is printed as it is found; a long scan shows its
    // progress on a terminal.
    session::ScanObserver observer;
    observer.asking = [&](int address, int found) {
        checkInterrupt();
        if (!env.progress || quiet)
            return;
        const QString progress = (everyRate ? texts::kCliScanRatesProgress : texts::kCliScanProgress)
                                     .arg(address)
                                     .arg(first)
                                     .arg(last)
                                     .arg(found);
        err << (everyRate ? progress.arg(lineRate()) : progress) << Qt::flush;
        progressShown = true;
    };
    // Rows in the order of the addresses: each meter, and each address
    // where several meters answered at once.
    bool headerShown = false;
    const auto row = [&](const QString &text) {
        clearProgress();
        if (json())
            return; // one array at the end
        if (!std::exchange(headerShown, true))
            out << (everyRate ? texts::kCliScanRatesHeader : texts::kCliScanHeader) << Qt::endl;
        out << text;
        if (everyRate)
            out << QStringLiteral("  %1").arg(lineRate());
        out << Qt::endl;
    };
    observer.found = [&](const session::ScanHit &hit, int) {
        row(QStringLiteral("%1  %2  %3  %4")
                .arg(hit.address, 7)
                .arg(hit.identity.id, -8)
                .arg(hit.identity.manufacturer, -10)
                .arg(hit.identity.generation, everyRate ? -10 : 0));
    };
    observer.collision = [&](int address) { row(texts::kCliScanCollision.arg(address, 7)); };
    // At every rate each address waits its rate's time-out unless --timeout
    // gives one.
    const session::ScanResult r = everyRate ? bus->ScanRates(first, last, std::max(timeoutMs, 0), observer, tries)
                                            : bus->Scan(first, last, timeout, observer, tries);
    clearProgress();
    report(r);
    if (json())
        out << output::ScanJson(r) << Qt::endl;
    if (r.meters.isEmpty() && r.collisions.isEmpty())
        fail(kExitTimeout, texts::kCliNoMeterFound.arg(first).arg(last));
    return kExitOk;
}

// The wildcard tree search over the ID digits: each meter with its
// identity and the primary address its answer carries, so that meters
// sharing a primary address are told apart.
int Invocation::scanSecondary()
{
    if (a.isSet(QStringLiteral("range")))
        usage(texts::kCliSecondaryAndRange);
    const QString maskText = a.value(QStringLiteral("secondary"));
    const meter::SecondaryAddress mask = maskText.isEmpty() ? meter::SecondaryAddress() : secondaryAddress(maskText);
    const int tries = retries > 0 ? retries + 1 : 1;

    open();
    const auto row = [](const TMeterHeader &h) {
        return QStringLiteral("%1  %2  %3  %4  %5")
            .arg(h.Id, -8)
            .arg(h.Manufacturer, -10)
            .arg(output::Hex2(h.Version), -7)
            .arg(output::Hex2(h.Medium), -6)
            .arg(h.PrimaryAddress);
    };
    session::SecondaryScanObserver observer;
    observer.selecting = [&](const meter::SecondaryAddress &current, int found) {
        checkInterrupt();
        if (!env.progress || quiet)
            return;
        err << texts::kCliSecondaryScanProgress.arg(current.Text()).arg(found) << Qt::flush;
        progressShown = true;
    };
    observer.found = [&](const session::SecondaryHit &hit, int found) {
        clearProgress();
        if (json())
            return; // one array at the end
        if (found == 1)
            out << texts::kCliSecondaryScanHeader << Qt::endl;
        out << row(hit.header) << Qt::endl;
    };
    // The link's own time-out for each telegram unless --timeout gives one.
    const session::SecondaryScanResult r = bus->ScanSecondary(mask, std::max(timeoutMs, 0), observer, tries);
    clearProgress();
    report(r);
    if (json()) {
        out << output::SecondaryScanJson(r) << Qt::endl;
    } else {
        for (const QString &id : r.sharedIds)
            out << texts::kCliSharedId.arg(id) << Qt::endl;
    }
    if (r.meters.isEmpty() && r.sharedIds.isEmpty())
        fail(kExitTimeout, texts::kCliNoSecondaryFound.arg(mask.Text()));
    return kExitOk;
}

} // namespace cli
