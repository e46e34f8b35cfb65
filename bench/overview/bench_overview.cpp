// What the window's bus search costs beside the command line's, in the same
// run against the same simulated line (one meter at address 1, 2400-baud
// line timing, the simulator in this process):
//   1. qzrmbus-cli scan --range 0-LAST, the program as a process;
//   2. the M-Bus overview's primary search of 0..LAST in the window (the
//      form on the simulator, searching at the PC's 2400 baud with the
//      time-out its rate gives), with a precise 1 ms timer on the GUI
//      thread: the longest time between two of its ticks, less the 1 ms,
//      is the longest the event loop was kept from running; beside it the
//      same for the idle window, the machine's own scheduling noise.
// Goals: the window's wall time at most 1.02 times the command line's; no
// gap in the event loop over 50 ms.
//
// Usage: bench_overview [last address, default 250]
#include "Qzrmain.h"
#include "bus_overview.h"
#include "messages.h"
#include "meter_simulator.h"
#include "../process_run.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// The longest time the GUI thread's event loop did not come round while it
// runs: a 1 ms timer's ticks, the longest time between two of them less
// the 1 ms.
class EventLoopGaps : public QObject {
public:
    EventLoopGaps()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const double gapMs = double(m_clock.nsecsElapsed()) / 1e6 - 1.0;
            if (gapMs > m_worstMs) {
                m_worstMs = gapMs;
                m_worstAtMs = double(m_since.nsecsElapsed()) / 1e6;
            }
            m_over20 += gapMs > 20;
            m_clock.restart();
            ++m_ticks;
        });
    }
    void Start()
    {
        m_since.start();
        m_clock.start();
        m_timer.start();
    }
    void Stop() { m_timer.stop(); }
    double WorstMs() const { return m_worstMs; }
    double WorstAtMs() const { return m_worstAtMs; }
    long Over20() const { return m_over20; }
    long Ticks() const { return m_ticks; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock, m_since;
    double m_worstMs = 0;
    double m_worstAtMs = 0;  // since Start
    long m_over20 = 0;       // gaps over 20 ms
    long m_ticks = 0;
};

} // namespace

int main(int argc, char **argv)
{
    // No display needed; a given platform (xcb under Xvfb) is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int last = argc > 1 ? std::clamp(atoi(argv[1]), 1, 250) : 250;
    // The configuration file of the window, and the record of both searches
    // (for the program started as a process and the window alike), in a
    // folder of the run.
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit());

    sim::MeterSimulator meter;
    if (!meter.listen()) {
        std::fprintf(stderr, "simulator cannot listen\n");
        return 1;
    }
    meter.state().primaryAddress = 1;
    meter.faults().lineBaud = 2400;
    const QString port = meter.deviceName();

    // 1. The command line's scan.
    const ProcessRun cli = RunProgram(QStringLiteral(QZR_CLI_EXE),
                                      {QStringLiteral("scan"), QStringLiteral("--port"), port,
                                       QStringLiteral("--range"), QStringLiteral("0-%1").arg(last)});
    if (cli.exitCode != 0) {
        std::fprintf(stderr, "qzrmbus-cli scan failed: exit code %d\n", cli.exitCode);
        return 1;
    }

    // 2. The window's search, on a configuration file of its own.
    const QString ini = dir.filePath(QStringLiteral("qzrmbus.ini"));
    {
        QFile file(ini);
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(ini));
            return 1;
        }
        file.write("[Data]\r\nPort=COM1\r\n[Ports]\r\nCOM1=" + port.toUtf8() + "\r\n");
    }
    ShowMessageHook = [](const QString &text, const QString &) {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    };
    TForm1 form(nullptr, config::IniLocation{ini, false});
    form.show();
    TBusOverview *overview = TBusOverview::Open(form.Bus());
    overview->findChild<QSpinBox *>(QStringLiteral("FirstAddress"))->setValue(0);
    overview->findChild<QSpinBox *>(QStringLiteral("LastAddress"))->setValue(last);
    overview->findChild<QRadioButton *>(QStringLiteral("ByPrimary"))->setChecked(true);
    app.processEvents();

    // The machine's own noise: the same timer while nothing but the idle
    // window runs, for four seconds.
    EventLoopGaps idle;
    idle.Start();
    {
        QEventLoop wait;
        QTimer::singleShot(4000, &wait, &QEventLoop::quit);
        wait.exec();
    }
    idle.Stop();

    EventLoopGaps gaps;
    gaps.Start();
    QElapsedTimer clock;
    clock.start();
    // The search runs inside the click and returns when it has ended.
    overview->findChild<QPushButton *>(QStringLiteral("Search"))->click();
    const double windowMs = double(clock.nsecsElapsed()) / 1e6;
    gaps.Stop();
    const int found = overview->findChild<QTableWidget *>(QStringLiteral("Meters"))->rowCount();

    const int addresses = last + 1;
    const double ratio = windowMs / cli.wallMs;
    std::printf("Primary search of addresses 0..%d, one meter at address 1, 2400 baud line timing\n", last);
    std::printf("  qzrmbus-cli scan (process) [s] : %7.2f\n", cli.wallMs / 1000.0);
    std::printf("  window's search            [s] : %7.2f   %d meter(s) found, %.1f ms per address\n",
                windowMs / 1000.0, found, windowMs / addresses);
    std::printf("  ratio window / command line    : %7.3f   goal <= 1.02\n", ratio);
    std::printf("  worst event-loop gap      [ms] : %7.1f   goal <= 50 (%ld ticks of a 1 ms timer, the worst "
                "%.1f s into the search, %ld gaps over 20 ms)\n",
                gaps.WorstMs(), gaps.Ticks(), gaps.WorstAtMs() / 1000.0, gaps.Over20());
    std::printf("  ... the idle window for 4 s    : %7.1f   (%ld gaps over 20 ms: the machine's own load)\n",
                idle.WorstMs(), idle.Over20());
    ShowMessageHook = nullptr;
    return found == 1 ? 0 : 1;
}
