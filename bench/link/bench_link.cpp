// What the link controller costs on its own, against an in-process meter
// simulator that answers at once over TCP loopback:
//   1. per exchange: from the moment the simulator has written the last byte
//      of its RSP_UD to the return of RequestData (median, 99th percentile,
//      worst), and reads per second over a run of reads;
//   2. the CPU time spent while one read waits for a silent meter (three
//      tries at 2400 baud, about two seconds of waiting);
//   3. answers handed over in pieces (14 bytes every 16 ms at 9600 baud, as
//      an FTDI adapter at its default latency does): the time from the last
//      answer byte to the return of RequestData, median and worst;
//   4. one read at 2400 baud with line timing against its floor, the line
//      time of 5 + 83 characters of 11 bits (403 ms) plus the meter's
//      turnaround (none in the simulator): the delivery-gap floor of the
//      inter-character time-out and the quiet-line wait must not cost more
//      than 10 % over it;
//   5. the CPU time of the link controller per received byte with the bytes
//      at the line's pace: the simulator, in a thread of its own, puts the
//      RSP_UD on the line at 2400 baud, each byte as it is complete, and
//      this thread's CPU time over ten reads is divided by the answer bytes;
//      beside it the same reads with the answer handed over in one piece, so
//      that the difference is what each further byte costs. Goal: at most
//      20 us per byte. Beside them the floor that Qt and the system set: a
//      bare QTcpSocket that asks the same simulator for the RSP_UD and only
//      collects its bytes as they come.
#include "link_controller.h"
#include "meter_simulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <ctime>
#include <vector>

namespace {

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The CPU time of the calling thread alone: the link controller's, without
// a simulator running in another thread.
double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A meter simulator with line timing that runs in a thread of its own.
class PacedMeter {
public:
    PacedMeter()
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        Run([this] {
            m_meter = new sim::MeterSimulator;
            m_meter->faults().lineBaud = 2400;
            if (m_meter->listen())
                m_name = m_meter->deviceName();
        });
    }
    ~PacedMeter()
    {
        Run([this] { delete m_meter; });
        m_thread.quit();
        m_thread.wait();
    }
    QString deviceName() const { return m_name; }
    // The answer in pieces of `bytes` (0: each byte as it is complete).
    void SetPieces(int bytes)
    {
        Run([this, bytes] { m_meter->faults().chunkBytes = bytes; });
    }

private:
    template <typename F> void Run(F f) { QMetaObject::invokeMethod(&m_context, f, Qt::BlockingQueuedConnection); }
    QThread m_thread;
    QObject m_context;
    sim::MeterSimulator *m_meter = nullptr;
    QString m_name;
};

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
    LinkController sio;
    sio.SetPort(meter.deviceName());
    sio.SetBaudRate(LineRate::Baud2400);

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
        if (sio.LinkStatus != LinkStatus::Ok || answerOutNs == 0) {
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
    std::printf("  LinkStatus                           : %s\n", sio.LinkStatus == LinkStatus::Timeout ? "LinkStatus::Timeout" : "unexpected");
    std::printf("  wall time                       [s] : %.3f\n", wall);
    std::printf("  CPU time                        [s] : %.4f  (%.3f %% of one core)\n", cpu, 100.0 * cpu / wall);

    // Pieces of 14 bytes every 16 ms at 9600 baud.
    meter.faults() = sim::Faults{};
    meter.faults().lineBaud = 9600;
    meter.faults().chunkBytes = 14;
    meter.faults().chunkMs = 16;
    sio.SetBaudRate(LineRate::Baud9600);
    const int chunkedReads = std::max(10, reads / 40);
    std::vector<qint64> chunkedNs;
    int chunkedFailed = 0, chunkedRetried = 0;
    for (int i = 0; i < chunkedReads; ++i) {
        answerOutNs = 0;
        sio.RequestData(254);
        const qint64 back = clock.nsecsElapsed();
        if (sio.LinkStatus != LinkStatus::Ok || answerOutNs == 0) {
            ++chunkedFailed;
            continue;
        }
        chunkedRetried += sio.TryOutcomes.size() > 1 ? 1 : 0;
        chunkedNs.push_back(back - answerOutNs);
    }
    std::sort(chunkedNs.begin(), chunkedNs.end());
    std::printf("Answers in pieces of 14 bytes every 16 ms at 9600 baud, %d reads\n", chunkedReads);
    std::printf("  failed / retried reads               : %d / %d\n", chunkedFailed, chunkedRetried);
    if (!chunkedNs.empty())
        std::printf("  last answer byte to return     [us] : median %.1f   worst %.1f\n",
                    Percentile(chunkedNs, 0.5), double(chunkedNs.back()) / 1000.0);

    // One read at 2400 baud with line timing, against its floor.
    meter.faults() = sim::Faults{};
    meter.faults().lineBaud = 2400;
    sio.SetBaudRate(LineRate::Baud2400);
    sio.RequestData(254);  // the link reset after the baud change, not timed
    const double floorMs = (5 + 83) * 11 * 1000.0 / 2400;
    std::vector<qint64> wallNs;
    for (int i = 0; i < 10; ++i) {
        const qint64 start = clock.nsecsElapsed();
        sio.RequestData(254);
        if (sio.LinkStatus == LinkStatus::Ok)
            wallNs.push_back(clock.nsecsElapsed() - start);
    }
    std::sort(wallNs.begin(), wallNs.end());
    std::printf("One read at 2400 baud with line timing, %d of 10 answered\n", int(wallNs.size()));
    if (!wallNs.empty()) {
        const double medianMs = Percentile(wallNs, 0.5) / 1000.0;
        std::printf("  floor (88 characters of 11 bits) [ms]: %.1f\n", floorMs);
        std::printf("  wall time                      [ms] : median %.1f   worst %.1f\n", medianMs,
                    double(wallNs.back()) / 1e6);
        std::printf("  ratio to the floor                  : %.3f  (goal at most 1.10)\n", medianMs / floorMs);
    }

    // Bytes at the line's pace, one by one, against the same answer in one
    // piece: this thread's CPU time per read.
    PacedMeter paced;
    LinkController pacedSio;
    pacedSio.SetBaudRate(LineRate::Baud2400);
    pacedSio.SetPort(paced.deviceName());
    int deliveries = 0;
    const auto handler = pacedSio.OnRxChar;
    pacedSio.OnRxChar = [&](QObject *sender, int count) {
        ++deliveries;
        handler(sender, count);
    };
    pacedSio.RequestData(254);  // connection and link reset, not counted
    constexpr int kPacedReads = 10;
    const auto cpuPerRead = [&](int pieceBytes, int &answered, int &bytes) {
        paced.SetPieces(pieceBytes);
        deliveries = 0;
        answered = bytes = 0;
        const double start = ThreadCpuSeconds();
        for (int i = 0; i < kPacedReads; ++i) {
            pacedSio.RequestData(254);
            if (pacedSio.LinkStatus == LinkStatus::Ok) {
                ++answered;
                bytes += pacedSio.RxLength;
            }
        }
        return (ThreadCpuSeconds() - start) / kPacedReads * 1e6;
    };
    int oneByOneAnswered = 0, oneByOneBytes = 0, wholeAnswered = 0, wholeBytes = 0;
    const double oneByOneUs = cpuPerRead(0, oneByOneAnswered, oneByOneBytes);
    const int oneByOneDeliveries = deliveries;
    const double wholeUs = cpuPerRead(mbus::kMaxLongFrame, wholeAnswered, wholeBytes);
    const double bytesPerRead = double(oneByOneBytes) / std::max(1, oneByOneAnswered);
    std::printf("Bytes at the line's pace (2400 baud, simulator in its own thread), %d reads each, link controller's "
                "thread only\n",
                kPacedReads);
    std::printf("  answered                             : %d and %d of %d\n", oneByOneAnswered, wholeAnswered,
                kPacedReads);
    std::printf("  deliveries per read, one by one      : %.1f for %.0f answer bytes\n",
                double(oneByOneDeliveries) / kPacedReads, bytesPerRead);
    std::printf("  CPU per read, one by one / one piece [us]: %.1f / %.1f\n", oneByOneUs, wholeUs);
    std::printf("  CPU per received byte           [us] : %.1f (whole read / bytes); %.1f for each byte beyond the "
                "first (goal at most 20)\n",
                oneByOneUs / bytesPerRead, (oneByOneUs - wholeUs) / std::max(1.0, bytesPerRead - 1));

    // The floor: a bare socket, the same bytes one by one.
    pacedSio.Close();
    paced.SetPieces(0);
    const QUrl url(paced.deviceName());
    QTcpSocket bare;
    bare.connectToHost(url.host(), quint16(url.port()));
    bare.waitForConnected(3000);
    bare.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    QByteArray got;
    int bareReadyReads = 0;
    QObject::connect(&bare, &QTcpSocket::readyRead, &loop, [&] {
        ++bareReadyReads;
        got += bare.readAll();
        if (got.size() >= wholeBytes / std::max(1, wholeAnswered))
            loop.quit();
    });
    int bareBytes = 0;
    const double bareStart = ThreadCpuSeconds();
    for (int i = 0; i < kPacedReads; ++i) {
        got.clear();
        bare.write(mbus::BuildReqUd2(true, 254));
        bare.flush();
        bound.start(2000);
        loop.exec();
        bareBytes += int(got.size());
    }
    const double bareUs = (ThreadCpuSeconds() - bareStart) * 1e6;
    std::printf("  a bare QTcpSocket, same bytes   [us] : %.1f per byte (%d bytes in %d deliveries)\n",
                bareUs / std::max(1, bareBytes), bareBytes, bareReadyReads);
    return 0;
}
