// What a secondary scan costs: the wildcard tree search over the sixteen
// meters of data/sim/rack16.meters on a simulated 2400-baud line, through the meter
// session as qzrmbus-cli scan --secondary runs it, beside two floors:
//   - the telegrams the search must send for these IDs (selections, and a
//     REQ_UD2 at 253 after each acknowledged one) times their line time plus
//     the answer time-out a meter may take (330 bit times + 50 ms);
//   - the line floor: each telegram's line time plus its answer's line time,
//     or the answer time-out where no answer comes.
// The simulator runs in this process and is served while the scan waits.
// It also counts the SND_NKE the scan sends and what they cost.
//
// Then the selections the search needs on three kinds of bus (random IDs,
// one batch within 1,000, consecutive IDs) of 16, 64 and 250 meters and on
// the racks, beside those of a search that always splits the most
// significant wildcard digit; counted on a model bus, without the line.
//
// Usage: bench_secondary [runs, default 3]
#include "bus_kinds.h"
#include "meter_bus.h"
#include "meter_list.h"
#include "meter_session.h"
#include "meter_simulator.h"
#include "secondary_address.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kBaud = 2400;

double LineMs(qsizetype bytes)
{
    return double(bytes) * 11 * 1000.0 / kBaud;
}

bool IsLinkReset(const QByteArray &t)
{
    return t.size() == 5 && uint8_t(t[1]) == mbus::kCSndNke;
}

// Selections the tree search sends on a bus of these IDs (digits as hex),
// each mask answered by how many meters take it.
int SearchSelections(const QList<uint32_t> &idDigits)
{
    meter::SecondaryTreeSearch search;
    while (!search.Done()) {
        const QByteArray data = search.Current().SelectionData();
        QStringList matching;
        for (uint32_t id : idDigits)
            if (meter::SelectionMatches(data, id, 0x4752, 1, 2))
                matching.append(QStringLiteral("%1").arg(id, 8, 16, QLatin1Char('0')));
        search.Report(matching.isEmpty()      ? meter::SelectionOutcome::None
                      : matching.size() == 1 ? meter::SelectionOutcome::Single
                                             : meter::SelectionOutcome::Collision,
                      matching.value(0));
    }
    if (search.Found().size() != idDigits.size()) {
        std::fprintf(stderr, "search found %d of %d meters\n", int(search.Found().size()), int(idDigits.size()));
        std::exit(1);
    }
    return search.Tries();
}

void PrintSelectionTable(const QList<sim::MeterState> &rack)
{
    constexpr int kBuses = 8;
    std::printf("\nSelections per search, summed over %d buses of each kind (racks: one)\n", kBuses);
    std::printf("  %-28s %12s %10s %7s\n", "bus", "most sig.", "adaptive", "share");
    const auto row = [](const char *name, const QList<QList<uint32_t>> &buses) {
        int msd = 0, adaptive = 0;
        for (const QList<uint32_t> &ids : buses) {
            msd += MostSignificantFirstSelections(ids);
            adaptive += SearchSelections(ids);
        }
        std::printf("  %-28s %12d %10d %7.2f\n", name, msd, adaptive, double(adaptive) / msd);
    };
    const struct {
        const char *name;
        BusKind kind;
    } kinds[] = {{"random", BusKind::Random}, {"batch within 1,000", BusKind::Batch},
                 {"consecutive", BusKind::Consecutive}};
    for (const auto &k : kinds) {
        for (int count : {16, 64, 250}) {
            QList<QList<uint32_t>> buses;
            for (int seed = 1; seed <= kBuses; ++seed) {
                QList<uint32_t> ids;
                for (uint32_t id : BusIds(k.kind, count, seed))
                    ids.append(IdDigits(id));
                buses.append(ids);
            }
            row(QStringLiteral("%1, %2 meters").arg(QString::fromLatin1(k.name)).arg(count).toLatin1().constData(),
                buses);
        }
    }
    QList<uint32_t> scanned, testRack;
    for (const sim::MeterState &m : rack)
        scanned.append(m.id);
    row("data/sim/rack16.meters", {scanned});
    for (const sim::MeterState &m : SixteenMeters())
        testRack.append(m.id);
    row("the tests' rack (meter_bus.h)", {testRack});
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QFile rackFile(QStringLiteral(QZR_RACK_FILE));
    QString error;
    const std::optional<QList<sim::MeterState>> parsed =
        rackFile.open(QIODevice::ReadOnly) ? sim::ParseMeterList(QString::fromUtf8(rackFile.readAll()), &error)
                                           : std::nullopt;
    if (!parsed) {
        std::fprintf(stderr, "%s: %s\n", QZR_RACK_FILE, qPrintable(error));
        return 1;
    }
    const QList<sim::MeterState> rack = *parsed;

    // The search the IDs ask for, worked out from the IDs themselves: how
    // many selections, and how many of them some meter acknowledges.
    int planSelections = 0, planVerifications = 0;
    for (meter::SecondaryTreeSearch plan; !plan.Done();) {
        const QByteArray data = plan.Current().SelectionData();
        QStringList matching;
        for (const sim::MeterState &m : rack) {
            if (meter::SelectionMatches(data, m.id, m.manufacturer, m.version, m.medium))
                matching.append(QStringLiteral("%1").arg(m.id, 8, 16, QLatin1Char('0')));
        }
        ++planSelections;
        planVerifications += matching.isEmpty() ? 0 : 1;
        plan.Report(matching.isEmpty()      ? meter::SelectionOutcome::None
                    : matching.size() == 1 ? meter::SelectionOutcome::Single
                                           : meter::SelectionOutcome::Collision,
                    matching.value(0));
    }
    const double delayMs = 330 * 1000.0 / kBaud + 50;
    const int selectionLength = int(mbus::BuildSndUd(true, meter::kAddressSelected, meter::kCiSelectSecondary,
                                                           meter::SecondaryAddress().SelectionData()).size());
    const double floorMs = planSelections * (LineMs(selectionLength) + delayMs) + planVerifications * (LineMs(5) + delayMs);

    std::vector<double> walls;
    session::SecondaryScanResult last;
    double lineFloorMs = 0, resetMs = 0;
    int resets = 0, telegrams = 0;
    for (int run = 0; run < runs; ++run) {
        sim::MeterSimulator bus;
        bus.setMeters(rack);
        if (!bus.listen()) {
            std::fprintf(stderr, "simulator cannot listen\n");
            return 1;
        }
        bus.faults().lineBaud = kBaud;
        session::MeterSession s;
        s.OpenPort(bus.deviceName());
        s.SetBaudRate(session::BaudRate::Baud2400);
        // The telegram each answer belongs to, to tell answered from silent.
        QList<int> answered;
        QObject::connect(&bus, &sim::MeterSimulator::answerSent, &bus,
                         [&] { answered.append(int(bus.received().size()) - 1); });

        QElapsedTimer clock;
        clock.start();
        last = s.ScanSecondary({}, 0, {}, 1);
        walls.push_back(double(clock.nsecsElapsed()) / 1e6);

        lineFloorMs = resetMs = 0;
        resets = 0;
        telegrams = int(bus.received().size());
        for (int i = 0; i < telegrams; ++i) {
            const QByteArray &t = bus.received()[i];
            const qsizetype a = answered.indexOf(i);
            // The link reset ahead of the first selection is a broadcast: no
            // answer is waited for, only ten character times of quiet line.
            const bool broadcast = IsLinkReset(t) && uint8_t(t[2]) == mbus::kAddressBroadcast;
            const double ms =
                LineMs(t.size()) + (broadcast ? 0 : a < 0 ? delayMs : LineMs(bus.sent()[a].size()));
            lineFloorMs += ms;
            if (IsLinkReset(t)) {
                ++resets;
                // Waited for as the scan waits: its time-out counts from the write.
                resetMs += broadcast ? ms + mbus::InterCharTimeoutMs(kBaud)
                    : a < 0         ? session::MeterSession::ScanTimeoutMs(int(t.size()), kBaud)
                                    : ms;
            }
        }
        if (last.status != session::Status::Ok || last.meters.size() != rack.size()) {
            std::fprintf(stderr, "scan failed: status %d, %d meters found\n", int(last.status),
                         int(last.meters.size()));
            return 1;
        }
    }
    std::sort(walls.begin(), walls.end());
    const double wall = walls[walls.size() / 2];

    std::printf("Secondary scan of data/sim/rack16.meters, %d meters, 2400 baud line timing (median of %d runs)\n",
                int(rack.size()), runs);
    std::printf("  meters found             : %d, shared IDs: %d\n", int(last.meters.size()),
                int(last.sharedIds.size()));
    std::printf("  selection telegrams      : %d   (the IDs ask for %d)\n", last.selections, planSelections);
    std::printf("  REQ_UD2 at 253           : %d   (the IDs ask for %d)\n", last.verifications, planVerifications);
    std::printf("  SND_NKE                  : %d   costing %.1f ms\n", resets, resetMs);
    std::printf("  telegrams in all         : %d\n", telegrams);
    std::printf("  wall time [s]            : %7.2f\n", wall / 1000.0);
    std::printf("  floor [s]                : %7.2f = %d selections x (%.1f ms line + %.1f ms time-out)\n"
                "                                      + %d REQ_UD2 x (%.1f ms line + %.1f ms time-out)"
                "   wall/floor %.3f\n",
                floorMs / 1000.0, planSelections, LineMs(selectionLength), delayMs, planVerifications, LineMs(5),
                delayMs, wall / floorMs);
    std::printf("  line floor [s]           : %7.2f = every telegram's line time + its answer's line time, or\n"
                "                                      the time-out where none came   wall/line floor %.3f\n",
                lineFloorMs / 1000.0, wall / lineFloorMs);
    PrintSelectionTable(rack);
    return 0;
}
