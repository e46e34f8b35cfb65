// A factory series' figures. First a station run of meters against the
// simulator's station mode on the in-process line at 2400 baud line timing,
// in real time: the time per meter from the simulator's receipt of the
// REQ_UD2 that found it to the station's report, against the line floor of
// everything on the line in that span (the answer to that REQ_UD2, the
// read, the SND_UD and its 0xE5, the read-back) plus the write's two 200 ms
// pauses; goal at most 1.05 x. Then the time to reserve an ID
// (Store::ReserveSeriesId, each for an entry begun before it) on an SQLite
// file and on a local PostgreSQL server.
//
// Usage: bench_series [meters, default 5] [reservations, default 500]
#include "meter_session.h"
#include "meter_simulator.h"
#include "postgres_server.h"
#include "series_station.h"
#include "station_mode.h"
#include "store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kBaud = 2400;
constexpr int kPausesMs = 2 * session::MeterSession::kCommandPauseMs;

double LineMs(qint64 characters)
{
    return double(characters) * 11 * 1000 / kBaud;
}

struct Figures {
    double median = 0;
    double p99 = 0;
    double worst = 0;
};

Figures Of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[v.size() * 99 / 100], v.back()};
}

sim::MeterState FreshMeter()
{
    sim::MeterState m;
    m.id = 0x99999999;
    return m;
}

int StationRun(int meters)
{
    QTemporaryDir dir;
    QString error;
    const auto store = record::Store::Open(dir.filePath(QStringLiteral("protokoll.sqlite")), &error);
    if (!store) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    sim::MeterSimulator line;
    line.listenInProcess();
    line.setMeters({FreshMeter()});
    line.faults().lineBaud = kBaud;
    sim::StationMode mode(line, FreshMeter(), 300);

    // The span of each meter: from the detecting REQ_UD2's receipt to the
    // report, and the characters on the line in it.
    QElapsedTimer clock;
    clock.start();
    bool awaiting = true;
    qint64 spanStart = 0;
    qint64 characters = 0;
    QObject::connect(&mode, &sim::StationMode::meterConnected, [&] { awaiting = true; });
    QObject::connect(&line, &sim::MeterSimulator::telegramReceived, [&](const QByteArray &t) {
        if (awaiting && mode.meterOnLine()) {
            awaiting = false;
            spanStart = clock.nsecsElapsed();
            characters = 0;
            return;
        }
        characters += t.size();
    });
    QObject::connect(&line, &sim::MeterSimulator::answerSent, [&](const QByteArray &a) { characters += a.size(); });

    session::MeterSession bus;
    session::Recording recording;
    recording.store = store.get();
    recording.context = record::ThisStation();
    bus.UseRecord(recording);
    bus.SetBaudRate(session::BaudRate::Baud2400);
    bus.OpenPort(line.deviceName() + QStringLiteral("?gap=20"));
    const QByteArray profileText = "[Serie]\nName=Bench\nIDs=27000001-27009999\n[Werte]\nclock=now\n"
                                   "next-due=01.01.28_00:00\nfabrication-date=now\nrated-current=A1\n";
    const auto profile = session::ParseSeriesProfile(profileText, QStringLiteral("bench.ini"),
                                                     config::WriteAccess::Default(), QDateTime::currentDateTime(),
                                                     &error);
    if (!profile) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    session::SeriesStation station(bus, {*profile, config::WriteAccess::Default(), meters, {}});
    std::vector<double> ratios;
    std::vector<double> spans;
    station.OnMeter = [&](const session::SeriesMeterResult &r) {
        const double spanMs = double(clock.nsecsElapsed() - spanStart) / 1e6;
        const double floorMs = LineMs(characters) + kPausesMs;
        spans.push_back(spanMs);
        ratios.push_back(spanMs / floorMs);
        std::printf("  %s %s: %.1f ms, floor %.1f ms (%lld characters + %d ms pauses), %.3f x\n", qPrintable(r.id),
                    qPrintable(session::SeriesOutcomeKey(r.outcome)), spanMs, floorMs, characters, kPausesMs,
                    spanMs / floorMs);
    };
    std::printf("Station run, %d meters, %d baud line timing:\n", meters, kBaud);
    const session::StationSummary summary = station.Run();
    if (summary.programmed != meters) {
        std::fprintf(stderr, "only %d of %d meters programmed\n", summary.programmed, meters);
        return 1;
    }
    std::printf("  time per meter: median %.1f ms, %.3f x floor (median), worst %.3f x; goal <= 1.05 x\n",
                Of(spans).median, Of(ratios).median, Of(ratios).worst);
    return 0;
}

bool Reservations(const QString &what, const QString &location, int count)
{
    QString error;
    const auto store = record::Store::Open(location, &error);
    if (!store || !store->UseSeries({QStringLiteral("Bench"), 10000000, 19999999})) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(what), qPrintable(store ? store->LastError() : error));
        return false;
    }
    record::Entry entry;
    entry.operation = QStringLiteral("schreiben");
    entry.start = QDateTime::currentDateTimeUtc();
    std::vector<double> times;
    QElapsedTimer clock;
    for (int i = 0; i < count; ++i) {
        const std::optional<qint64> id = store->Begin(entry);
        clock.start();
        const bool reserved = id && store->ReserveSeriesId(QStringLiteral("Bench"), *id, QStringLiteral("bench"));
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!reserved) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(what), qPrintable(store->LastError()));
            return false;
        }
    }
    const Figures f = Of(times);
    std::printf("  %-10s median %.3f ms, 99th percentile %.3f ms, worst %.3f ms (%d IDs)\n", qPrintable(what),
                f.median, f.p99, f.worst, count);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int meters = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int count = argc > 2 ? std::max(1, atoi(argv[2])) : 500;
    if (const int failed = StationRun(meters))
        return failed;

    std::printf("Reserving an ID:\n");
    QTemporaryDir dir;
    if (!Reservations(QStringLiteral("SQLite"), dir.filePath(QStringLiteral("protokoll.sqlite")), count))
        return 1;
    PostgresServer server;
    if (!server.start() || !server.createRole(QStringLiteral("qzr"))
        || !server.createDatabase(QStringLiteral("serie"), QStringLiteral("qzr"))) {
        std::printf("  PostgreSQL: not measured, %s\n", qPrintable(server.whyNot()));
        return 0;
    }
    return Reservations(QStringLiteral("PostgreSQL"), server.url(QStringLiteral("qzr"), QStringLiteral("serie")), count)
               ? 0
               : 1;
}
