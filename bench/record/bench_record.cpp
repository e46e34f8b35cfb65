// What the record costs an operation on SQLite: 1,000 reads against the
// meter simulator that answers at once, without a record and then with one
// (a file in a temporary folder), median and worst of each and the median
// the record adds; then the store's own add of the same 1,000 entries
// (24 values and 2 telegrams each), timed alone. Goal: under 2 ms per
// operation. Checks that every read left exactly one entry. Then what the
// record costs a change: verified writes (read, SND_UD, read-back, without
// the pauses) without a record and with one, whose entry is kept up to
// date before every telegram.
//
// Usage: bench_record [reads, default 1000]
#include "meter_session.h"
#include "meter_simulator.h"
#include "store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Figures {
    double medianMs = 0;
    double p99Ms = 0;
    double worstMs = 0;
    long over2Ms = 0;  // how many took 2 ms or more
};

Figures Of(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    const long over = long(times.end() - std::lower_bound(times.begin(), times.end(), 2.0));
    return {times[times.size() / 2], times[times.size() * 99 / 100], times.back(), over};
}

void Print(const char *what, const Figures &f)
{
    std::printf("  %-21s median %.3f ms, 99th percentile %.3f ms, worst %.3f ms, %ld at 2 ms or more\n", what,
                f.medianMs, f.p99Ms, f.worstMs, f.over2Ms);
}

// A fresh session on the simulator, recording into `store` when given.
void Prepare(session::MeterSession &bus, sim::MeterSimulator &meter, record::Store *store)
{
    bus.OpenPort(meter.deviceName() + QStringLiteral("?gap=20"));
    bus.SetResponseTimeout(250);
    if (store) {
        session::Recording recording;
        recording.store = store;
        recording.context = record::ThisStation();
        recording.context.version = QStringLiteral("bench");
        bus.UseRecord(recording);
    }
}

// `reads` timed reads at 254 on a fresh session, recorded into `store`
// when given; false when one failed.
bool TimedReads(sim::MeterSimulator &meter, record::Store *store, int reads, std::vector<double> &times)
{
    session::MeterSession bus;
    Prepare(bus, meter, store);
    for (int i = 0; i < 20; ++i)  // the connection and the caches warm
        if (!bus.Read(254).Ok())
            return false;
    QElapsedTimer clock;
    for (int i = 0; i < reads; ++i) {
        clock.start();
        const bool ok = bus.Read(254).Ok();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!ok)
            return false;
    }
    return true;
}

// `writes` timed verified writes to address 1 (the next due date, so the
// meter keeps its address), recorded into `store` when given.
bool TimedWrites(sim::MeterSimulator &meter, record::Store *store, int writes, std::vector<double> &times)
{
    session::MeterSession bus;
    bus.Pause = [](int) {};
    Prepare(bus, meter, store);
    meter::WriteInput changes;
    QElapsedTimer clock;
    for (int i = 0; i < writes + 5; ++i) {
        changes.nextDueDate = {true, meter::DateTimeParts{0, 0, 1 + i % 28, 6, 27}};
        clock.start();
        const session::VerifiedWriteResult w = bus.WriteVerified(1, changes, config::WriteAccess::Default());
        if (i >= 5)  // the first warm the connection and the caches
            times.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!w.Ok() || !w.notTaken.isEmpty())
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int reads = argc > 1 ? std::max(10, atoi(argv[1])) : 1000;
    QTemporaryDir dir;
    sim::MeterSimulator meter;
    if (!dir.isValid() || !meter.listen()) {
        std::fprintf(stderr, "no temporary folder or simulator\n");
        return 1;
    }
    QString error;
    const auto store = record::Store::Open(dir.filePath(QStringLiteral("protokoll.sqlite")), &error);
    if (!store) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    std::vector<double> plain, recorded;
    if (!TimedReads(meter, nullptr, reads, plain) || !TimedReads(meter, store.get(), reads, recorded)) {
        std::fprintf(stderr, "a read failed\n");
        return 1;
    }
    const Figures without = Of(plain);
    const Figures with = Of(recorded);

    // Every recorded read once: the warm-up reads and the timed ones.
    const auto entries = store->Find({});
    QSet<qint64> ids;
    for (const record::Entry &e : *entries)
        ids.insert(e.id);
    const int expected = reads + 20;
    const bool complete = entries && entries->size() == expected && ids.size() == expected;

    // The store's add alone, the same entries into a second file.
    const auto second = record::Store::Open(dir.filePath(QStringLiteral("zweites.sqlite")), &error);
    std::vector<double> adds;
    QElapsedTimer clock;
    for (const record::Entry &e : *entries) {
        clock.start();
        if (!second->Add(e)) {
            std::fprintf(stderr, "%s\n", qPrintable(second->LastError()));
            return 1;
        }
        adds.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    const Figures add = Of(adds);

    std::printf("record on SQLite, %d reads against the instant simulator (WAL, synchronous=NORMAL)\n", reads);
    Print("read without record:", without);
    Print("read with record:", with);
    std::printf("  added by the record:  median %.3f ms\n", with.medianMs - without.medianMs);
    Print("store add alone:", add);
    std::printf("  (%lld values, %lld telegrams per entry; an add that waits for the disk, as SQLite's\n"
                "   automatic checkpoint of the write-ahead log does, takes longer than the median)\n",
                entries->isEmpty() ? 0LL : (long long)entries->first().values.size(),
                entries->isEmpty() ? 0LL : (long long)entries->first().telegrams.size());
    std::printf("  entries: %lld of %d, %lld distinct ids: %s\n", (long long)entries->size(), expected,
                (long long)ids.size(), complete ? "none lost, none twice" : "MISMATCH");
    std::printf("  goal < 2 ms per operation (median added): %s; worst added %.3f ms\n",
                complete && with.medianMs - without.medianMs < 2.0 ? "met" : "NOT met", add.worstMs);

    // A change: its entry begun, kept before each of its telegrams and
    // with each answer, and completed.
    const int writes = std::max(10, reads / 5);
    std::vector<double> plainWrites, recordedWrites;
    const auto writeStore = record::Store::Open(dir.filePath(QStringLiteral("aenderungen.sqlite")), &error);
    if (!writeStore || !TimedWrites(meter, nullptr, writes, plainWrites)
        || !TimedWrites(meter, writeStore.get(), writes, recordedWrites)) {
        std::fprintf(stderr, "a write failed\n");
        return 1;
    }
    const Figures writeWithout = Of(plainWrites);
    const Figures writeWith = Of(recordedWrites);
    const auto changes = writeStore->Find({});
    std::printf("changes on SQLite, %d verified writes (read, SND_UD, read-back; no pauses)\n", writes);
    Print("write without record:", writeWithout);
    Print("write with record:", writeWith);
    std::printf("  added by the record per change: median %.3f ms (%lld telegrams kept one by one)\n",
                writeWith.medianMs - writeWithout.medianMs,
                changes && !changes->isEmpty() ? (long long)changes->last().telegrams.size() : 0LL);
    return complete ? 0 : 1;
}
