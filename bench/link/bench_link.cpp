// What the link controller costs on its own, against an in-process meter
// simulator that answers at once over TCP loopback:
//   1. per exchange: from the moment the simulator has written the last byte
//      of its RSP_UD to the return of RequestData (median, 99th percentile,
//      worst), and reads per second over a run of reads;
//   2. the CPU time spent while one read waits for a silent meter (three
//      tries at 2400 baud, about two seconds of waiting).
#include "mb_lay2.h"
#include "meter_simulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Percentile(std::vector<qint64> sorted, double p)
{
    const size_t i = std::min(sorted.size() - 1, size_t(p * double(sorted.size() - 1) + 0.5));
    return double(sorted[i]) / 1000.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int reads = argc > 1 ? std::max(10, atoi(argv[1])) : 2000;

    sim::MeterSimulator meter;
    if (!meter.listen()) {
        std::fprintf(stderr, "simulator cannot listen\n");
        return 1;
    }
    TMB_Sio sio;
    sio.SetPort(meter.deviceName());
    sio.SetBaudRate(br2400);

    QElapsedTimer clock;
    clock.start();
    qint64 answerOutNs = 0;
    QObject::connect(&meter, &sim::MeterSimulator::answerSent, &meter,
                     [&] { answerOutNs = clock.nsecsElapsed(); });

    // Warm-up: connection, allocations, caches.
    for (int i = 0; i < 50; ++i)
        sio.RequestData(254);

    std::vector<qint64> overheadNs;
    overheadNs.reserve(size_t(reads));
    int failed = 0;
    const double cpuRunStart = CpuSeconds();
    const qint64 runStart = clock.nsecsElapsed();
    for (int i = 0; i < reads; ++i) {
        answerOutNs = 0;
        sio.RequestData(254);
        const qint64 back = clock.nsecsElapsed();
        if (sio.LinkStatus != lsOk || answerOutNs == 0) {
            ++failed;
            continue;
        }
        overheadNs.push_back(back - answerOutNs);
    }
    const double runSeconds = double(clock.nsecsElapsed() - runStart) / 1e9;
    const double runCpu = CpuSeconds() - cpuRunStart;
    meter.clearLog();

    if (overheadNs.empty()) {
        std::fprintf(stderr, "no read succeeded\n");
        return 1;
    }
    std::vector<qint64> sorted = overheadNs;
    std::sort(sorted.begin(), sorted.end());

    std::printf("Link controller against an instant meter simulator (TCP loopback), %d reads of 83 bytes\n",
                reads);
    std::printf("  failed reads                         : %d\n", failed);
    std::printf("  overhead after last answer byte [us]: median %.1f   p99 %.1f   worst %.1f\n",
                Percentile(sorted, 0.5), Percentile(sorted, 0.99), double(sorted.back()) / 1000.0);
    std::printf("  reads per second (whole exchange)   : %.0f\n", double(reads) / runSeconds);
    std::printf("  CPU per read (both sides)      [us]: %.1f\n", runCpu / reads * 1e6);

    // A silent meter: three tries of 660 ms each at 2400 baud.
    meter.faults().silent = true;
    const double cpuStart = CpuSeconds();
    const qint64 wallStart = clock.nsecsElapsed();
    sio.RequestData(254);
    const double wall = double(clock.nsecsElapsed() - wallStart) / 1e9;
    const double cpu = CpuSeconds() - cpuStart;
    std::printf("Silent meter, 2400 baud, %d tries\n", int(meter.received().size()));
    std::printf("  LinkStatus                           : %s\n", sio.LinkStatus == lsTimeout ? "lsTimeout" : "unexpected");
    std::printf("  wall time                       [s] : %.3f\n", wall);
    std::printf("  CPU time                        [s] : %.4f  (%.3f %% of one core)\n", cpu, 100.0 * cpu / wall);
    return 0;
}
