// The record on a local PostgreSQL server that the benchmark starts itself
// (initdb in a temporary folder, as the tests do):
//   1. what a record adds to an operation: 1,000 reads of the QZR meter
//      through the session against the instant simulator without a
//      record, then 1,000 recorded on the server; the median and worst read
//      of each and what the record adds (the recorded read's median and
//      worst less the plain median);
//   2. eight writers, each a connection of its own on a thread of its own,
//      add reads' entries at once for a fixed time: the entries per second
//      they sustain together, then a count in the database that every entry
//      is there once (none lost, none twice).
#include "loopback_port.h"
#include "meter_session.h"
#include "meter_simulator.h"
#include "postgres_server.h"
#include "store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

namespace {

// A read of the QZR meter as the session records it: its values, and the
// REQ_UD2 with its 83-byte answer.
record::Entry ReadEntry(int writer, int number)
{
    record::Entry e;
    e.start = QDateTime::currentDateTimeUtc();
    e.end = e.start.addMSecs(470);
    e.context = record::Context{QStringLiteral("pruefplatz-%1").arg(writer), QStringLiteral("techniker"),
                                QStringLiteral("1.1"), QStringLiteral("abc1234"), QStringLiteral("normal")};
    e.port = QStringLiteral("COM1");
    e.device = QStringLiteral("tcp://127.0.0.1:5025");
    e.baud = 2400;
    e.address = QStringLiteral("5");
    e.meterId = QStringLiteral("%1").arg(10000000 + writer, 8, 10, QLatin1Char('0'));
    e.manufacturer = QStringLiteral("QZR");
    e.meterVersion = QStringLiteral("01");
    e.medium = QStringLiteral("Elektrizität");
    e.operation = QStringLiteral("lesen");
    // Unique per entry: the count of distinct parameters finds duplicates.
    e.parameters = QStringLiteral("schreiber=%1 nr=%2").arg(writer).arg(number);
    e.outcome = record::Outcome::Ok;
    for (int i = 0; i < 20; ++i)
        e.values.append(record::Value{QStringLiteral("Wert %1").arg(i), QStringLiteral("%1,000").arg(i * 1000), {}, {}});
    QByteArray answer(83, '\x00');
    answer[0] = 0x68;
    answer[82] = 0x16;
    e.telegrams = {record::Telegram{QByteArray::fromHex("107b05800016"), answer, QString()}};
    return e;
}

class Writer : public QThread {
public:
    Writer(QString location, int index, qint64 untilMs, const QElapsedTimer &clock)
        : m_location(std::move(location)), m_index(index), m_untilMs(untilMs), m_clock(clock)
    {
    }
    int added = 0;
    int failed = 0;
    QString error;

protected:
    void run() override
    {
        const auto store = record::Store::Open(m_location, &error);
        if (!store) {
            failed = 1;
            return;
        }
        while (m_clock.elapsed() < m_untilMs) {
            if (store->Add(ReadEntry(m_index, added)))
                ++added;
            else if (++failed == 1)
                error = store->LastError();
        }
    }

private:
    QString m_location;
    int m_index;
    qint64 m_untilMs;
    const QElapsedTimer &m_clock;
};

double Median(std::vector<double> sorted)
{
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
}

// Each read's wall time in ms; empty when a read fails.
std::vector<double> TimedReads(session::MeterSession &s, int reads)
{
    std::vector<double> ms;
    QElapsedTimer clock;
    for (int i = 0; i < reads; ++i) {
        clock.start();
        const session::ReadResult r = s.Read(5);
        ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!r.Ok()) {
            std::fprintf(stderr, "read %d failed: status %d\n", i, int(r.status));
            return {};
        }
    }
    return ms;
}

// Reads without and with the record on the server.
bool RecordedReads(const QString &location, int reads)
{
    sim::MeterSimulator meter;
    meter.state().primaryAddress = 5;
    if (!meter.listen()) {
        std::fprintf(stderr, "simulator cannot listen\n");
        return false;
    }
    session::MeterSession s;
    s.OpenPort(LoopbackPort(meter));
    const std::vector<double> plain = TimedReads(s, reads);
    QString error;
    const auto store = record::Store::Open(location, &error);
    if (!store) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    session::Recording recording;
    recording.store = store.get();
    recording.context = record::Context{QStringLiteral("bench"), QStringLiteral("bench"), QStringLiteral("1.1"),
                                        QString(), QStringLiteral("normal")};
    s.UseRecord(recording);
    const std::vector<double> recorded = TimedReads(s, reads);
    const auto stored = store->Find(record::Filter{});
    if (plain.empty() || recorded.empty() || !stored || stored->size() != reads) {
        std::fprintf(stderr, "reads or their record incomplete\n");
        return false;
    }
    const double base = Median(plain);
    const double worst = *std::max_element(recorded.begin(), recorded.end());
    std::printf("%d reads against the instant simulator: without a record median %.3f ms, worst %.3f ms; "
                "recorded median %.3f ms, worst %.3f ms\n",
                reads, base, *std::max_element(plain.begin(), plain.end()), Median(recorded), worst);
    std::printf("the record adds: median %.3f ms, worst %.3f ms per read (%d entries, each %lld values and %lld "
                "telegram lines)\n",
                Median(recorded) - base, worst - base, int(stored->size()), qlonglong(stored->first().values.size()),
                qlonglong(stored->first().telegrams.size()));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int reads = argc > 1 ? std::max(10, atoi(argv[1])) : 1000;
    const int seconds = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
    constexpr int kWriters = 8;

    PostgresServer server;
    if (!server.start() || !server.createRole(QStringLiteral("qzr")) ||
        !server.createDatabase(QStringLiteral("protokoll"), QStringLiteral("qzr"))) {
        std::fprintf(stderr, "PostgreSQL server cannot be started: %s\n", qPrintable(server.whyNot()));
        return 1;
    }
    std::printf("PostgreSQL server: %s, %s\n", qPrintable(PostgresServer::BinFolder()),
                qPrintable(PostgresServer::settings()));
    if (!server.createDatabase(QStringLiteral("lesen"), QStringLiteral("qzr")) ||
        !RecordedReads(server.url(QStringLiteral("qzr"), QStringLiteral("lesen")), reads))
        return 1;

    const QString location = server.url(QStringLiteral("qzr"), QStringLiteral("protokoll"));
    {
        // The schema first, so that every writer measures writing.
        QString error;
        if (!record::Store::Open(location, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
    }

    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<Writer>> writers;
    for (int i = 0; i < kWriters; ++i)
        writers.push_back(std::make_unique<Writer>(location, i, seconds * 1000, clock));
    for (auto &w : writers)
        w->start();
    int added = 0;
    int failed = 0;
    for (auto &w : writers) {
        w->wait();
        added += w->added;
        failed += w->failed;
        if (!w->error.isEmpty())
            std::fprintf(stderr, "writer: %s\n", qPrintable(w->error));
    }
    const double wall = double(clock.elapsed()) / 1000.0;

    QString counts;
    if (!server.execute(QStringLiteral("SELECT count(*), count(DISTINCT parameters) FROM records"),
                        QStringLiteral("protokoll"), &counts)) {
        std::fprintf(stderr, "%s\n", qPrintable(server.whyNot()));
        return 1;
    }
    const QStringList stored = counts.split(u'|');
    const int rows = stored.value(0).toInt();
    const int distinct = stored.value(1).toInt();
    std::printf("%d writers, %.1f s: %d entries added (%.0f per second, each with 20 values and 1 telegram), "
                "%d failed\n",
                kWriters, wall, added, double(added) / wall, failed);
    std::printf("in the database: %d entries, %d distinct: %d lost, %d twice\n", rows, distinct,
                added - distinct, rows - distinct);
    return failed == 0 && rows == added && distinct == added ? 0 : 1;
}
