#pragma once
// Shared by the benchmarks that run a program of the project as a process
// while the meter simulator they serve runs in their own event loop.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStringList>

#include <sys/resource.h>

inline double CpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct ProcessRun {
    int exitCode = -1;
    double wallMs = 0;
    double cpuMs = 0; // the program's own user + system time
};

// Starts `program` and runs the event loop (and so the simulator) until it
// has ended.
inline ProcessRun RunProgram(const QString &program, const QStringList &args)
{
    ProcessRun run;
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    const double cpuBefore = CpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer clock;
    clock.start();
    process.start(program, args);
    loop.exec();
    run.wallMs = double(clock.nsecsElapsed()) / 1e6;
    run.cpuMs = (CpuSeconds(RUSAGE_CHILDREN) - cpuBefore) * 1000.0;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}
