// Fault soak of the link controller: thousands of exchanges against the meter
// simulator over TCP loopback, each with a fault drawn at random (echo,
// garbage before the answer, broken frames, gaps inside the answer, silence,
// truncated answers, the wrong kind of answer, the connection dropped in the
// middle of an answer and opened again, a port that does not take the
// telegram). For every exchange the outcome the fault dictates is known in
// advance and checked:
//   - RequestData / SendUserData / ApplicationReset end in LinkStatus::Ok, LinkStatus::Timeout or
//     LinkStatus::WriteError, or, when the connection went away, raise one Lesefehler;
//   - as many telegrams reach the meter as tries were needed, all with the
//     same C field, and the frame count bit in that C field toggles after an
//     accepted answer and after nothing else;
//   - an accepted RSP_UD is the meter's answer, byte for byte.
// A watchdog thread ends the program when no exchange finishes for 15 s, and
// the resident memory is sampled after the warm-up, half-way and at the end.
//
//   bench_soak [--exchanges N] [--baud 38400|9600] [--timeout-ms T] [--seed S]
//              [--line-paced]
// --timeout-ms sets the response time-out of each try (default 80 ms: the
// simulator answers at once); the inter-character time-out follows the baud
// rate (2 ms at 38400, 11 ms at 9600). --line-paced sends the answers at the
// line's speed instead of at once. Exit code 0 only when every exchange
// ended as its fault dictates and nothing hung.
#include "link_controller.h"
#include "meter_simulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>
#include <string>
#include <thread>

namespace {

enum class Fault {
    None, Echo, Garbage, DifferingL, MissingSecondStart, WrongStop, WrongChecksum, Gap, Truncated,
    Silence, WrongKind, DropMidFrame, WriteRefused, kCount
};

const char *FaultName(Fault f)
{
    static const std::array<const char *, size_t(Fault::kCount)> names{
        "none", "echo", "garbage before the answer", "differing L bytes", "second 0x68 missing",
        "wrong stop byte", "wrong checksum", "gap inside the answer", "truncated answer", "silence",
        "wrong kind of answer", "connection dropped mid-frame", "port does not take the telegram"};
    return names[size_t(f)];
}

// Relative weights of the faults.
constexpr std::array<int, size_t(Fault::kCount)> kWeights{25, 8, 8, 4, 4, 4, 4, 8, 8, 8, 4, 6, 6};

enum class Op { Request, UserData, Reset };

enum class Outcome { Ok, Timeout, WriteError, PortLost, Other };
const char *OutcomeName(Outcome o)
{
    switch (o) {
    case Outcome::Ok: return "LinkStatus::Ok";
    case Outcome::Timeout: return "LinkStatus::Timeout";
    case Outcome::WriteError: return "LinkStatus::WriteError";
    case Outcome::PortLost: return "Lesefehler (connection lost)";
    case Outcome::Other: return "other";
    }
    return "?";
}

// A port that, on request, does not take the telegram of a given try.
class SoakLinkController final : public LinkController {
public:
    int refuseWriteAt = 0;  // 1-based try whose write returns -1; 0: none
    int writes = 0;         // tries written; the link reset does not count
    int Write(const char *data, int count) override
    {
        if (count == 5 && uint8_t(data[1]) == mbus::kCSndNke)
            return LinkController::Write(data, count);
        if (++writes == refuseWriteAt)
            return -1;
        return LinkController::Write(data, count);
    }
};

long RssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

struct Options {
    int exchanges = 10000;
    LineRate baud = LineRate::Baud38400;
    int timeoutMs = 80;
    quint32 seed = 20261215;
    bool linePaced = false;
};

Options Parse(const QStringList &args)
{
    Options o;
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args[i];
        const QString v = args.value(i + 1);
        if (a == u"--exchanges") {
            o.exchanges = v.toInt();
            ++i;
        } else if (a == u"--baud") {
            o.baud = v == u"9600" ? LineRate::Baud9600 : LineRate::Baud38400;
            ++i;
        } else if (a == u"--timeout-ms") {
            o.timeoutMs = v.toInt();
            ++i;
        } else if (a == u"--seed") {
            o.seed = v.toUInt();
            ++i;
        } else if (a == u"--line-paced") {
            o.linePaced = true;
        } else if (a == u"--help" || a == u"-h") {
            std::printf("bench_soak [--exchanges N] [--baud 38400|9600] [--timeout-ms T] [--seed S] [--line-paced]\n"
                        "  --exchanges N   exchanges to run (default 10000, at least 100)\n"
                        "  --baud B        line timing: 38400 (2 ms gap time-out) or 9600 (11 ms)\n"
                        "  --timeout-ms T  response time-out of each try (default 80)\n"
                        "  --seed S        seed of the fault draw (default 20261215)\n"
                        "  --line-paced    the simulator sends its answers at the line's speed\n");
            std::exit(0);
        } else {
            std::fprintf(stderr, "bench_soak: unknown argument %s\n", qPrintable(a));
            std::exit(2);
        }
    }
    o.exchanges = std::max(o.exchanges, 100);
    o.timeoutMs = std::max(o.timeoutMs, 10);
    return o;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const Options opt = Parse(app.arguments());
    QRandomGenerator random(opt.seed);

    sim::MeterSimulator meter;
    if (!meter.listen()) {
        std::fprintf(stderr, "bench_soak: the simulator cannot listen\n");
        return 1;
    }
    SoakLinkController sio;
    sio.SetPort(meter.deviceName());
    sio.SetBaudRate(opt.baud);
    sio.SetResponseTimeoutOverride(opt.timeoutMs);
    const int baud = sio.BaudValue();

    // Watchdog: a hung exchange ends the program with what it was doing.
    std::atomic<int> finished{0};
    std::atomic<int> currentFault{0};
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        int last = -1;
        auto since = std::chrono::steady_clock::now();
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const int now = finished.load();
            if (now != last) {
                last = now;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since > std::chrono::seconds(15)) {
                std::fprintf(stderr, "bench_soak: HANG: exchange %d (fault: %s) has not ended for 15 s\n", now + 1,
                             FaultName(Fault(currentFault.load())));
                std::fflush(stderr);
                std::_Exit(3);
            }
        }
    });

    const int total = std::accumulate(kWeights.begin(), kWeights.end(), 0);
    std::map<Outcome, int> outcomes;
    std::map<Fault, int> faults;
    std::map<Fault, int> faultMismatches;
    int mismatches = 0;
    int telegramsSent = 0;
    int reopenings = 0;
    bool fcb = true;  // the FCB the next telegram must carry
    long rssStart = 0, rssMiddle = 0;
    const int warmUp = std::min(1000, opt.exchanges / 10);
    QElapsedTimer clock;
    clock.start();
    qint64 soakStartMs = 0;

    for (int n = 0; n < opt.exchanges; ++n) {
        if (n == warmUp) {
            rssStart = RssKiB();
            soakStartMs = clock.elapsed();
        }
        if (n == opt.exchanges / 2)
            rssMiddle = RssKiB();

        // Draw the fault and the operation.
        int pick = int(random.bounded(total));
        auto fault = Fault::None;
        for (size_t i = 0; i < kWeights.size(); ++i) {
            if (pick < kWeights[i]) {
                fault = Fault(i);
                break;
            }
            pick -= kWeights[i];
        }
        const quint32 opPick = random.bounded(10);
        const Op op = opPick < 6 ? Op::Request : opPick < 8 ? Op::UserData : Op::Reset;
        const bool longAnswer = op == Op::Request;
        // Faults of the frame's inside only touch a long frame: on a single
        // 0xE5 they change nothing. An RSP_UD sent in place of the 0xE5 is no
        // clean fault either: any 0xE5 inside it (the access number counts
        // through every value) is rightly taken as the acknowledgement.
        if (!longAnswer
            && (fault == Fault::DifferingL || fault == Fault::MissingSecondStart || fault == Fault::WrongStop
                || fault == Fault::WrongChecksum || fault == Fault::Gap || fault == Fault::WrongKind))
            fault = Fault::None;
        currentFault = int(fault);
        faults[fault]++;

        // Answers spoilt by the fault: 1 to 3 (3: every try of the exchange).
        const int spoilt = 1 + int(random.bounded(3));
        sim::Faults f;
        f.faultyAnswers = spoilt;
        f.lineBaud = opt.linePaced ? baud : 0;
        Outcome expected = Outcome::Ok;
        int expectedTelegrams = 1;
        const auto killsTries = [&] {
            expected = spoilt >= LinkController::kMaxTries ? Outcome::Timeout : Outcome::Ok;
            expectedTelegrams = std::min(spoilt + 1, LinkController::kMaxTries);
        };
        sio.refuseWriteAt = 0;
        sio.writes = 0;
        bool dropAfterAnswer = false;
        switch (fault) {
        case Fault::None:
            f.faultyAnswers = 0;
            break;
        case Fault::Echo:
            f.echo = true;
            break;
        case Fault::Garbage: {
            // Noise without the bytes that start an answer.
            const int length = 1 + int(random.bounded(40));
            for (int i = 0; i < length; ++i) {
                char c;
                do
                    c = char(random.bounded(256));
                while (uint8_t(c) == mbus::kLongStart || uint8_t(c) == mbus::kAck);
                f.garbageBefore.append(c);
            }
            break;
        }
        case Fault::DifferingL: f.differingL = true; killsTries(); break;
        case Fault::MissingSecondStart: f.missingSecondStart = true; killsTries(); break;
        case Fault::WrongStop: f.wrongStop = true; killsTries(); break;
        case Fault::WrongChecksum: f.wrongChecksum = true; killsTries(); break;
        case Fault::Gap:
            // Longer than the inter-character time-out (over TCP at least the
            // gateway floor, also while the port is still closed), with a
            // margin for the scheduler.
            f.pauseAfterByte = 1 + int(random.bounded(80));
            f.pauseMs = std::max(sio.InterCharTimeoutMs(),
                                 mbus::NetworkInterCharTimeoutMs(sio.BaudValue(), MbusPort::kNetworkGapMs))
                        + 50 + int(random.bounded(50));
            killsTries();
            break;
        case Fault::Truncated:
            f.truncateTo = int(random.bounded(longAnswer ? 82 : 1));
            killsTries();
            break;
        case Fault::Silence: f.silent = true; killsTries(); break;
        case Fault::WrongKind: f.wrongKind = true; killsTries(); break;
        case Fault::DropMidFrame:
            f.faultyAnswers = 1;
            f.truncateTo = int(random.bounded(longAnswer ? 82 : 1));
            dropAfterAnswer = true;
            expected = Outcome::PortLost;
            break;
        case Fault::WriteRefused:
            // The tries before the refused one time out.
            sio.refuseWriteAt = 1 + int(random.bounded(LinkController::kMaxTries));
            f.silent = true;
            f.faultyAnswers = sio.refuseWriteAt - 1;
            expected = Outcome::WriteError;
            expectedTelegrams = sio.refuseWriteAt - 1;
            break;
        case Fault::kCount:
            break;
        }
        meter.faults() = f;
        meter.clearLog();

        // Dropped after the answer to the exchange's telegram, not after the
        // 0xE5 of a link reset ahead of it.
        if (dropAfterAnswer)
            QObject::connect(&meter, &sim::MeterSimulator::telegramReceived, &meter, [&meter](const QByteArray &t) {
                if (t.size() == 5 && uint8_t(t[1]) == mbus::kCSndNke)
                    return;
                QObject::disconnect(&meter, &sim::MeterSimulator::telegramReceived, &meter, nullptr);
                QObject::connect(&meter, &sim::MeterSimulator::answerSent, &meter,
                                 &sim::MeterSimulator::dropConnection, Qt::SingleShotConnection);
            });
        if (!sio.Enabled())
            ++reopenings;  // the send operation opens the port again

        const LinkStatus statusBefore = sio.LinkStatus;
        Outcome got = Outcome::Other;
        QString problem;
        try {
            bool started = false;
            switch (op) {
            case Op::Request: started = sio.RequestData(254); break;
            case Op::UserData: started = sio.SendUserData(254, mbus::kCiDataSend, {}); break;
            case Op::Reset: started = sio.ApplicationReset(254); break;
            }
            if (!started)
                problem = QStringLiteral("refused as busy");
            switch (sio.LinkStatus) {
            case LinkStatus::Ok: got = Outcome::Ok; break;
            case LinkStatus::Timeout: got = Outcome::Timeout; break;
            case LinkStatus::WriteError: got = Outcome::WriteError; break;
            default: problem += QStringLiteral(" LinkStatus %1").arg(int(sio.LinkStatus)); break;
            }
        } catch (const PortError &e) {
            if (e.Text() == porterror::kReadError && !sio.Enabled()
                && sio.LinkStatus == statusBefore)
                got = Outcome::PortLost;
            else
                problem = QStringLiteral("PortError %1").arg(e.Message());
        }
        QObject::disconnect(&meter, &sim::MeterSimulator::telegramReceived, &meter, nullptr);
        QObject::disconnect(&meter, &sim::MeterSimulator::answerSent, &meter, &sim::MeterSimulator::dropConnection);
        outcomes[got]++;

        // What reached the meter: the expected number of telegrams, each with
        // the C field of the FCB as it stood; after a link reset (first
        // exchange, port opened again) that is FCB set.
        QList<QByteArray> telegrams = meter.received();
        telegramsSent += int(telegrams.size());
        if (telegrams.removeIf([](const QByteArray &t) { return t.size() == 5 && uint8_t(t[1]) == mbus::kCSndNke; }) > 0)
            fcb = true;
        if (got != expected)
            problem += QStringLiteral(" outcome %1, expected %2").arg(OutcomeName(got), OutcomeName(expected));
        if (telegrams.size() != expectedTelegrams)
            problem += QStringLiteral(" %1 telegrams, expected %2").arg(telegrams.size()).arg(expectedTelegrams);
        const uint8_t c = longAnswer ? (fcb ? mbus::kCReqUd2Fcb : mbus::kCReqUd2) : (fcb ? mbus::kCSndUdFcb : mbus::kCSndUd);
        for (const QByteArray &t : telegrams)
            if (uint8_t(t[longAnswer ? 1 : 4]) != c)
                problem += QStringLiteral(" C field %1, expected %2").arg(uint8_t(t[longAnswer ? 1 : 4]), 2, 16).arg(c, 2, 16);
        if (got == Outcome::Ok) {
            fcb = !fcb;
            const QByteArray answer(reinterpret_cast<const char *>(sio.RxTelegram.data()), sio.RxLength);
            const QByteArray sent = meter.sent().isEmpty() ? QByteArray() : meter.sent().last();
            if (longAnswer ? answer.size() != 83 || !sent.endsWith(answer) : answer != QByteArray(1, char(mbus::kAck)))
                problem += QStringLiteral(" accepted %1").arg(QString::fromLatin1(answer.toHex(' ')));
        }
        if (!problem.isEmpty()) {
            ++mismatches;
            faultMismatches[fault]++;
            if (mismatches <= 20)
                std::fprintf(stderr, "exchange %d, fault '%s' (%d spoilt), %s:%s\n", n + 1, FaultName(fault), spoilt,
                             op == Op::Request ? "RequestData" : op == Op::UserData ? "SendUserData" : "ApplicationReset",
                             qPrintable(problem));
        }
        // Let a transmission the master cut short end before the next draw.
        while (meter.isAnswering())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        finished = n + 1;
    }
    const qint64 soakMs = clock.elapsed() - soakStartMs;
    const long rssEnd = RssKiB();
    done = true;
    watchdog.join();

    std::printf("Fault soak of the link controller against the meter simulator (TCP loopback)\n");
    std::printf("  exchanges            : %d (seed %u), PC at %d baud, response time-out %d ms, "
                "inter-character %d ms, answers %s\n",
                opt.exchanges, opt.seed, baud, opt.timeoutMs, sio.InterCharTimeoutMs(),
                opt.linePaced ? "paced at the line's speed" : "at once");
    std::printf("  telegrams sent       : %d; port opened again %d times\n", telegramsSent, reopenings);
    std::printf("  time                 : %.1f s, %.1f ms per exchange after the warm-up\n",
                double(clock.elapsed()) / 1000.0, double(soakMs) / std::max(1, opt.exchanges - warmUp));
    std::printf("  outcomes:\n");
    for (const auto &[o, count] : outcomes)
        std::printf("    %-30s %6d\n", OutcomeName(o), count);
    std::printf("  faults (mismatches):\n");
    for (const auto &[fault, count] : faults)
        std::printf("    %-32s %6d  (%d)\n", FaultName(fault), count, faultMismatches[fault]);
    std::printf("  resident memory      : %ld KiB after %d exchanges, %ld KiB half-way, %ld KiB at the end\n",
                rssStart, warmUp, rssMiddle, rssEnd);
    std::printf("  exchanges not as the fault dictates: %d\n", mismatches);
    return mismatches == 0 ? 0 : 1;
}
