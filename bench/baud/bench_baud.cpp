// What finding a meter's rate costs: a meter at 300 baud behind the
// simulator's RFC 2217 gateway side with line timing at the rate the PC
// sets, found by the meter session as qzrmbus-cli --baud auto does, beside
// its floor:
//   - the silent tries at 2400 and 9600: one SND_NKE each, waited for as a
//     scan waits (its line time plus 330 bit times plus 50 ms);
//   - the answered exchange at 300: SND_NKE, its 0xE5, REQ_UD2 and the
//     83-byte RSP_UD, each character 11 bit times.
// The port is opened (and the COM port option agreed) before the clock
// starts. The simulator runs in this process and is served while the
// session waits.
//
// Usage: bench_baud [runs, default 3]
#include "meter_session.h"
#include "meter_simulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double LineMs(qsizetype characters, int baud)
{
    return double(characters) * 11 * 1000.0 / baud;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    constexpr uint8_t kAddress = 254;

    std::vector<double> walls;
    qsizetype answerLength = 0;
    for (int run = 0; run < runs; ++run) {
        sim::MeterSimulator bus;
        bus.setRfc2217(true);
        bus.state().baudRate = 300;
        // Line timing on; it follows the rate the PC sets.
        bus.faults().lineBaud = 2400;
        if (!bus.listen()) {
            std::fprintf(stderr, "simulator cannot listen\n");
            return 1;
        }
        session::MeterSession s;
        s.OpenPort(bus.deviceName());

        QElapsedTimer clock;
        clock.start();
        const session::BaudSearchResult r = s.FindBaudRate(kAddress);
        walls.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!r.Ok() || r.rate != session::BaudRate::Baud300) {
            std::fprintf(stderr, "search failed: status %d\n", int(r.status));
            return 1;
        }
        answerLength = r.read.answer.size();
    }
    std::sort(walls.begin(), walls.end());
    const double wall = walls[walls.size() / 2];

    const auto silent = [](int baud) { return double(session::MeterSession::ScanTimeoutMs(5, baud)); };
    const double silentMs = silent(2400) + silent(9600);
    const double answeredMs = LineMs(5 + 1 + 5 + answerLength, 300);
    const double floorMs = silentMs + answeredMs;

    std::printf("Finding the rate of a meter at 300 baud through RFC 2217 (median of %d runs)\n", runs);
    std::printf("  wall time                : %.1f ms\n", wall);
    std::printf("  floor                    : %.1f ms = silent tries %.1f ms (2400: %.0f, 9600: %.0f) "
                "+ exchange at 300 baud %.1f ms (%d characters)\n",
                floorMs, silentMs, silent(2400), silent(9600), answeredMs, int(5 + 1 + 5 + answerLength));
    std::printf("  ratio wall / floor       : %.3f (goal <= 1.10)\n", wall / floorMs);
    return 0;
}
