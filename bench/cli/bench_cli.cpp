// What qzrmbus-cli costs, each figure beside its floor:
//   1. reads per second against a meter simulator that answers at once: the
//      command logic in-process (port opened and closed per read) and the
//      program started as a process per read, beside the link controller
//      alone on an open port;
//   2. wall and CPU time of one read (the program as a process, median of
//      20) against the simulator with 2400-baud line timing; the floor is
//      the line time of the SND_NKE, its 0xE5, the REQ_UD2 and the RSP_UD
//      (5 + 1 + 5 + 83 characters of 11 bits); beside it
//      the CPU time of the same read against the instant simulator and of
//      the program's start-up alone (--version), both also beside a bare Qt
//      program (QCoreApplication, one line printed; bench_bare_qt). Goals:
//      --version at most 1.3 times the bare program; the read at 2400 baud
//      at most 12 ms, set where the bare program took 6.7 ms (1.79 times);
//   3. wall and CPU time of a scan of addresses 0 to 250 (the program as a
//      process) with one meter on a 2400-baud line; the floor is 251 times
//      the REQ_UD2's line time and the time-out, 330 bit times + 50 ms;
//   4. wall time of one write (the program as a process) at 2400-baud line
//      timing: read, pause, SND_UD, pause, read-back; the floor is the line
//      time of every byte on the line (as the simulator counted them) plus
//      the two 200 ms pauses, the one before the SND_UD and the one before
//      the read-back. Goal: at most 1.10 times the floor;
//   5. the waits the line needs and no more, at 2400 baud over TCP (median
//      of 5 processes each): a read by secondary address beside the line
//      time of its telegrams and answers, the link reset ahead of the
//      selection a broadcast that no meter answers (goal <= 1.10); a silent meter
//      beside the time-outs of the link reset and three REQ_UD2 (goal <=
//      1.05); a dead meter with --timeout 100 --retries 1 (goal < 500 ms);
//   6. sixteen meters in one call (read -a 1-16, the program as a process,
//      median of 3) at 2400-baud line timing: CPU per meter (goal <= 5.6
//      ms) and wall time against the line time of every byte on the line,
//      as the simulator counted them (goal <= 1.02).
// The simulator runs in this process and is served while the program runs.
//
// Usage: bench_cli [in-process reads, default 300] [last scan address, default 250]
#include "cli.h"
#include "link_controller.h"
#include "mbus_frame.h"
#include "meter_simulator.h"
#include "../process_run.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

ProcessRun RunProgram(const QStringList &args)
{
    return RunProgram(QStringLiteral(QZR_CLI_EXE), args);
}

// Runs of one command line, each as a process of its own.
constexpr int kReadRuns = 20;
struct ReadRuns {
    std::vector<double> wallMs, cpuMs;
};

// `program` run kReadRuns times; nothing when a run fails.
std::optional<ReadRuns> RunRepeatedly(const QString &program, const QStringList &args)
{
    ReadRuns runs;
    for (int i = 0; i < kReadRuns; ++i) {
        const ProcessRun run = RunProgram(program, args);
        if (run.exitCode != 0)
            return std::nullopt;
        runs.wallMs.push_back(run.wallMs);
        runs.cpuMs.push_back(run.cpuMs);
    }
    return runs;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The record of the reads goes into a folder of the run, for the program
    // started as a process and for the runs in this process alike.
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    const int reads = argc > 1 ? std::max(10, atoi(argv[1])) : 300;
    const int lastScanAddress = argc > 2 ? std::clamp(atoi(argv[2]), 1, 250) : 250;

    sim::MeterSimulator meter;
    if (!meter.listen()) {
        std::fprintf(stderr, "simulator cannot listen\n");
        return 1;
    }
    const QString port = meter.deviceName();
    const QStringList readArgs{QStringLiteral("read"), QStringLiteral("--port"), port};

    // 1. Instant simulator.
    double linkPerSecond = 0;
    {
        LinkController sio;
        sio.SetPort(port);
        for (int i = 0; i < 50; ++i)
            sio.RequestData(254);
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < reads; ++i)
            sio.RequestData(254);
        linkPerSecond = reads / (double(clock.nsecsElapsed()) / 1e9);
    }
    cli::Environment env;
    env.iniFileName = QStringLiteral("/nonexistent/qzrmbus.ini");
    int failed = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < reads; ++i) {
        QString out, err;
        QTextStream o(&out), e(&err);
        if (cli::Run(readArgs, o, e, env) != cli::kExitOk)
            ++failed;
    }
    const double inProcessPerSecond = reads / (double(clock.nsecsElapsed()) / 1e9);
    const int processes = std::max(10, reads / 10);
    clock.restart();
    for (int i = 0; i < processes; ++i) {
        if (RunProgram(readArgs).exitCode != 0)
            ++failed;
    }
    const double processPerSecond = processes / (double(clock.nsecsElapsed()) / 1e9);

    std::printf("Reads against an instant meter simulator (TCP loopback)%s\n", failed ? "  SOME FAILED" : "");
    std::printf("  command logic in-process, port opened per read : %7.0f reads/s   (link controller alone, port open: %.0f reads/s)\n",
                inProcessPerSecond, linkPerSecond);
    std::printf("  program started per read (%d runs)             : %7.1f reads/s   (%.1f ms per run)\n", processes,
                processPerSecond, 1000.0 / processPerSecond);

    // 2. One read as a process: wall time at 2400 baud line timing, and CPU
    // time beside the same read against the instant simulator and beside
    // the program's start-up alone (--version), to tell the time the
    // answer's bytes cost from the time the start-up costs.
    const double readFloorMs = (5 + 1 + 5 + 83) * 11 * 1000.0 / 2400;
    const QString cliProgram = QStringLiteral(QZR_CLI_EXE);
    const std::optional<ReadRuns> bare = RunRepeatedly(QStringLiteral(QZR_BARE_QT_EXE), {});
    const std::optional<ReadRuns> startUp = RunRepeatedly(cliProgram, {QStringLiteral("--version")});
    const std::optional<ReadRuns> instant = RunRepeatedly(cliProgram, readArgs);
    meter.faults().lineBaud = 2400;
    const std::optional<ReadRuns> timed = RunRepeatedly(cliProgram, readArgs);
    if (!bare || !startUp || !instant || !timed) {
        std::fprintf(stderr, "a read as a process failed\n");
        return 1;
    }
    std::printf("One read, program started per read (median of %d)\n", kReadRuns);
    std::printf("  wall time at 2400 baud [ms] : %7.1f   floor %.1f (94 characters of 11 bits)\n",
                Median(timed->wallMs), readFloorMs);
    const double bareCpu = Median(bare->cpuMs);
    std::printf("  CPU time  at 2400 baud [ms] : %7.1f   (the program's user + system time); %.2f x bare Qt,\n"
                "                                          goal <= 12 ms where bare Qt takes 6.7 ms (<= 1.79 x)\n",
                Median(timed->cpuMs), Median(timed->cpuMs) / bareCpu);
    std::printf("  CPU time  instant      [ms] : %7.1f\n", Median(instant->cpuMs));
    std::printf("  CPU time  --version    [ms] : %7.1f   (start-up and exit alone); %.2f x bare Qt, goal <= 1.30\n",
                Median(startUp->cpuMs), Median(startUp->cpuMs) / bareCpu);
    std::printf("  CPU time  bare Qt      [ms] : %7.1f   (QCoreApplication, one line printed)\n", bareCpu);

    // 3. Scan with one meter at 2400 baud line timing.
    const int addresses = lastScanAddress + 1;
    const double timeoutMs = 330 * 1000.0 / 2400 + 50;
    const double requestMs = 5 * 11 * 1000.0 / 2400;
    const double scanFloorMs = addresses * (requestMs + timeoutMs);
    meter.state().primaryAddress = 1;
    const ProcessRun scan = RunProgram({QStringLiteral("scan"), QStringLiteral("--port"), port, QStringLiteral("--range"),
                                        QStringLiteral("0-%1").arg(lastScanAddress)});
    std::printf("Scan of addresses 0..%d, one meter at address 1, 2400 baud line timing%s\n", lastScanAddress,
                scan.exitCode == 0 ? "" : "  FAILED");
    std::printf("  wall time [s]  : %7.2f   floor %.2f = %d x (%.1f ms REQ_UD2 + %.1f ms time-out);\n"
                "                             the one meter's RSP_UD adds %.1f ms of line time\n",
                scan.wallMs / 1000.0, scanFloorMs / 1000.0, addresses, requestMs, timeoutMs, 83 * 11 * 1000.0 / 2400);
    std::printf("  per address [ms]: %6.1f   default time-out %d ms from the write\n", scan.wallMs / addresses,
                cli::ScanTimeoutMs(2400));
    std::printf("  CPU time  [s]  : %7.3f   (%.2f %% of the wall time)\n", scan.cpuMs / 1000.0,
                100.0 * scan.cpuMs / scan.wallMs);

    // 4. One write at 2400 baud line timing.
    constexpr double kPauseMs = 200;
    const QStringList writeArgs{QStringLiteral("write"), QStringLiteral("--port"), port, QStringLiteral("--next-due"),
                                QStringLiteral("01.01.11_00:00")};
    std::vector<double> writeWalls, writeFloors;
    bool writeFailed = false;
    for (int i = 0; i < 5; ++i) {
        meter.clearLog();
        const ProcessRun run = RunProgram(writeArgs);
        writeFailed = writeFailed || run.exitCode != 0;
        qsizetype bytes = 0;
        for (const QByteArray &t : meter.received())
            bytes += t.size();
        for (const QByteArray &t : meter.sent())
            bytes += t.size();
        writeWalls.push_back(run.wallMs);
        writeFloors.push_back(double(bytes) * 11 * 1000.0 / 2400 + 2 * kPauseMs);
    }
    const double writeWall = Median(writeWalls), writeFloor = Median(writeFloors);
    std::printf("One write (--next-due), 2400 baud line timing, program started per write (median of 5)%s\n",
                writeFailed ? "  FAILED" : "");
    std::printf("  wall time [ms] : %7.1f   floor %.1f (every byte's line time + 2 x %.0f ms pause)\n", writeWall,
                writeFloor, kPauseMs);
    std::printf("  ratio          : %7.2f   goal <= 1.10\n", writeWall / writeFloor);

    // 5. Waits, each command as a process, median of 5; beside it the same
    // command run in this process, which leaves out the program's start-up
    // and shows what the link, the session and the record add to the line.
    const auto medianWall = [](const QStringList &args, int expectedExit, bool &failedRun) {
        std::vector<double> walls;
        for (int i = 0; i < 5; ++i) {
            const ProcessRun run = RunProgram(args);
            failedRun = failedRun || run.exitCode != expectedExit;
            walls.push_back(run.wallMs);
        }
        return Median(walls);
    };
    const auto inProcessWall = [&env](const QStringList &args, int expectedExit, bool &failedRun) {
        std::vector<double> walls;
        for (int i = 0; i < 5; ++i) {
            QString out, err;
            QTextStream o(&out), e(&err);
            QElapsedTimer wall;
            wall.start();
            failedRun = failedRun || cli::Run(args, o, e, env) != expectedExit;
            walls.push_back(double(wall.nsecsElapsed()) / 1e6);
        }
        return Median(walls);
    };
    const auto lineMs = [](int characters) { return characters * 11 * 1000.0 / 2400; };
    bool waitsFailed = false;
    meter.state().primaryAddress = 1;
    const QStringList secondaryArgs{QStringLiteral("read"), QStringLiteral("--port"), port,
                                    QStringLiteral("--secondary"), QStringLiteral("12345678")};
    const double secondaryWall = medianWall(secondaryArgs, cli::kExitOk, waitsFailed);
    const double secondaryInProcess = inProcessWall(secondaryArgs, cli::kExitOk, waitsFailed);
    const double readInProcess = inProcessWall(readArgs, cli::kExitOk, waitsFailed);
    // SND_NKE to 255 (no meter answers), the selection (17) and its 0xE5,
    // REQ_UD2 and RSP_UD; then the deselecting SND_NKE to 253 and the
    // selected meter's 0xE5.
    const double secondaryFloor = lineMs(5 + 17 + 1 + 5 + 83 + 5 + 1);
    meter.faults().silent = true;
    const double silentWall =
        medianWall({QStringLiteral("read"), QStringLiteral("--port"), port}, cli::kExitTimeout, waitsFailed);
    const double silentFloor = 4 * mbus::ResponseTimeoutMs(5, 2400);
    const double deadWall = medianWall({QStringLiteral("read"), QStringLiteral("--port"), port, QStringLiteral("--timeout"),
                                        QStringLiteral("100"), QStringLiteral("--retries"), QStringLiteral("1")},
                                       cli::kExitTimeout, waitsFailed);
    meter.faults().silent = false;
    std::printf("Waits at 2400 baud line timing over TCP, program started per command (median of 5)%s\n",
                waitsFailed ? "  FAILED" : "");
    std::printf("  read --secondary [ms]         : %7.1f   floor %.1f (117 characters), ratio %.2f, goal <= 1.10\n",
                secondaryWall, secondaryFloor, secondaryWall / secondaryFloor);
    std::printf("    the same in this process    : %7.1f   ratio %.2f (no start-up)\n", secondaryInProcess,
                secondaryInProcess / secondaryFloor);
    std::printf("  read, in this process [ms]    : %7.1f   floor %.1f, ratio %.2f (no start-up)\n", readInProcess,
                readFloorMs, readInProcess / readFloorMs);
    std::printf("  silent meter [ms]             : %7.1f   floor %.1f (SND_NKE + 3 REQ_UD2 time-outs), ratio %.2f, "
                "goal <= 1.05\n",
                silentWall, silentFloor, silentWall / silentFloor);
    std::printf("  dead meter, --timeout 100 --retries 1 [ms] : %7.1f   goal < 500\n", deadWall);

    // 6. Sixteen meters in one call.
    constexpr int kMeters = 16;
    QList<sim::MeterState> rack;
    for (int i = 0; i < kMeters; ++i) {
        sim::MeterState m;
        m.primaryAddress = uint8_t(i + 1);
        m.id = 0x25000001 + uint32_t(i);
        rack.append(m);
    }
    meter.setMeters(rack);
    const QStringList listArgs{QStringLiteral("read"), QStringLiteral("--port"), port, QStringLiteral("-a"),
                               QStringLiteral("1-%1").arg(kMeters), QStringLiteral("--json")};
    std::vector<double> listWalls, listCpus, listFloors;
    bool listFailed = false;
    for (int i = 0; i < 3; ++i) {
        meter.clearLog();
        const ProcessRun run = RunProgram(listArgs);
        listFailed = listFailed || run.exitCode != 0;
        qsizetype bytes = 0;
        for (const QByteArray &t : meter.received())
            bytes += t.size();
        for (const QByteArray &t : meter.sent())
            bytes += t.size();
        listWalls.push_back(run.wallMs);
        listCpus.push_back(run.cpuMs);
        listFloors.push_back(lineMs(int(bytes)));
    }
    const double listWall = Median(listWalls), listFloor = Median(listFloors);
    std::printf("Sixteen meters in one call (read -a 1-16), 2400 baud line timing (median of 3)%s\n",
                listFailed ? "  FAILED" : "");
    std::printf("  wall time [ms]      : %7.1f   floor %.1f (every byte's line time), ratio %.3f, goal <= 1.02\n",
                listWall, listFloor, listWall / listFloor);
    std::printf("  CPU per meter [ms]  : %7.2f   (%.1f ms for the call), goal <= 5.6\n", Median(listCpus) / kMeters,
                Median(listCpus));
    return failed == 0 && scan.exitCode == 0 && !writeFailed && !waitsFailed && !listFailed ? 0 : 1;
}
