// The link controller's receive state machine under arbitrary byte streams.
//
// A LinkController on the in-process line ("inproc:": no socket, no device, no
// delivery gap) whose Write hands nothing to the line and whose Read serves
// the fuzz input instead of the device. The harness drives the clock
// (virtual_clock.h): a wait for the quiet line or a time-out that the
// input leaves to run out ends at once, in virtual time, without sleeping.
// The input scripts a few exchanges through the public send operations; while
// one waits, its bytes come in through OnRxChar in the chunks the input
// chooses, as the serial component delivers them, so every await state is
// reached: waiting for a long frame, waiting for the 0xE5, inside a frame,
// after the answer, and no exchange at all. Each chunk comes after a delay
// the input chooses: the first one around the moment an answer can first
// arrive (the telegram's line time and the meter's turnaround), so that
// 0xE5 both before and after it is heard; later ones up to beyond the
// inter-character time-out. The clock moves on by the delay and time-outs
// that come due on the way run, as they would on a line. An exchange still
// waiting when its bytes are used up is ended, as the input chooses, by a
// failing read, which resets the receive state as a time-out does, or by
// letting its time-outs run out.
//
// Checked after every chunk and every exchange:
//  - an exchange ends in LinkStatus::Ok, LinkStatus::WriteError, LinkStatus::Timeout or with the read
//    failure it was given, never in LinkStatus::Waiting, and never busy;
//  - LinkStatus::Ok only with the awaited kind of answer: the single 0xE5 for an
//    SND_UD, heard no earlier than the telegram's line time and the meter's
//    turnaround after it was written; for a REQ_UD2 a valid long frame that was received as such,
//    whose identity header is decoded from the frame alone;
//  - an accepted answer stays as it was while more bytes come in;
//  - RxLength and RxTelegram change only with an accepted answer (and
//    RxLength is cleared by RequestData and SendUserData);
//  - the frame count bit, seen in the C field of every telegram sent,
//    toggles at each accepted answer and at nothing else;
//  - bytes that arrive while no exchange waits change nothing;
//  - the first exchange resets the link (SND_NKE, answered with an 0xE5
//    that comes too early or in time, as the input chooses) and starts with
//    FCB set; the 0xE5 of that reset is no answer of the exchange;
//  - one try outcome per telegram written (the write error included), the
//    last TryOutcome::Answered exactly when the exchange ends in LinkStatus::Ok;
//  - an exchange that awaits 0xE5 and is given nothing but long frames
//    (valid or broken) never ends in LinkStatus::Ok, whatever 0xE5 they hold.
// Writes and reads outside the receive buffers are caught by
// AddressSanitizer and by the bounds assertions of std::array.

#include "link_controller.h"

#include <QCoreApplication>

#include "fuzz_check.h"
#include "virtual_clock.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kEndOfInputCode = 4711;  // code of the read failure that ends a waiting exchange
constexpr uint16_t kBaud = 300;        // the port's rate, set in Setup()

enum class Op { Request, UserData, Reset, MeterBaud };

// How the bytes of one chunk are made from the input. Besides raw bytes, the
// harness can wrap them into frames, so that the mutator reaches valid and
// almost valid answers without having to find checksums.
enum class ChunkKind {
    Raw,            // the bytes as they are
    LongFrame,      // 68 L L 68 <bytes> CS 16, L = their count (1..255)
    BrokenFrame,    // the same with one defect: L bytes, second 68, CS or stop
    Ack,            // a single 0xE5
    Echo,           // the telegram just written, or a part of it
    ReadMinusOne,   // Read returns -1 for this chunk; its bytes are lost
    ReadThrows,     // Read raises "Lesefehler"; the exchange ends
    kCount
};

struct Chunk {
    ChunkKind kind = ChunkKind::Raw;
    QByteArray bytes;
    uint8_t pace = 0;  // chooses the delay before the chunk
};

VirtualClockDispatcher &Clock()
{
    return *static_cast<VirtualClockDispatcher *>(QCoreApplication::eventDispatcher());
}

QByteArray WrapLongFrame(QByteArray body, int defect)
{
    if (body.isEmpty())
        body.append('\0');
    body.truncate(255);
    const auto l = char(uint8_t(body.size()));
    QByteArray frame;
    frame.append(char(mbus::kLongStart)).append(l).append(l).append(char(mbus::kLongStart));
    frame.append(body);
    frame.append(char(mbus::Checksum(body)));
    frame.append(char(mbus::kStop));
    switch (defect) {
    case 1: frame[2] = char(uint8_t(frame[2]) ^ 0x01); break;
    case 2: frame[3] = '\0'; break;
    case 3: frame[frame.size() - 2] = char(uint8_t(frame[frame.size() - 2]) + 1); break;
    case 4: frame[frame.size() - 1] = '\0'; break;
    default: break;
    }
    return frame;
}

// The port: Write takes the telegram without putting it on a line; Read serves
// the bytes the harness offers.
class FuzzLinkController final : public LinkController {
public:
    // Called from the send operation's wait (posted at its write).
    std::function<void()> onWritten;
    QList<QByteArray> written;   // telegrams of the running operation
    bool failWrite = false;

    QByteArray offered;          // bytes Read hands out
    bool readMinusOne = false;
    bool readThrows = false;

    int linkResets = 0;          // SND_NKE written
    bool resetAckEarly = false;  // its 0xE5 comes before the SND_NKE can have reached a meter

    int Write(const char *data, int count) override
    {
        if (failWrite)
            return -1;
        if (count == 5 && uint8_t(data[1]) == mbus::kCSndNke) {
            // The link reset: acknowledged, not a try of the exchange under
            // test; in time, or a millisecond before a meter can answer.
            ++linkResets;
            const int delay = mbus::EarliestAnswerMs(count, kBaud) - (resetAckEarly ? 1 : 0);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [this, delay] {
                    Clock().Advance(delay);
                    Deliver(QByteArray(1, char(mbus::kAck)));
                },
                Qt::QueuedConnection);
            return count;
        }
        written.append(QByteArray(data, count));
        if (onWritten)
            QMetaObject::invokeMethod(QCoreApplication::instance(), onWritten, Qt::QueuedConnection);
        return count;
    }

    int Read(char *data, int count) override
    {
        if (readThrows) {
            readThrows = false;
            offered.clear();
            throw PortError(porterror::kReadError, kEndOfInputCode);
        }
        if (readMinusOne) {
            readMinusOne = false;
            offered.clear();
            return -1;
        }
        const int n = std::min(count, int(offered.size()));
        std::memcpy(data, offered.constData(), size_t(n));
        offered.remove(0, n);
        return n;
    }

    // Delivers `bytes` as the serial component does: OnRxChar with the count
    // waiting, at most ReadBufSize, again while bytes are left.
    void Deliver(const QByteArray &bytes)
    {
        offered = bytes;
        while (!offered.isEmpty() && OnRxChar) {
            const qsizetype before = offered.size();
            OnRxChar(this, int(std::min<qsizetype>(offered.size(), ReadBufSize())));
            if (offered.size() == before)
                break;
        }
        offered.clear();
    }
    // A read that returns -1 or fails, announced with one waiting byte.
    void DeliverFailure(bool throws)
    {
        readMinusOne = !throws;
        readThrows = throws;
        if (OnRxChar)
            OnRxChar(this, 1);
        readMinusOne = readThrows = false;
    }
};

struct Harness {
    QCoreApplication *app = nullptr;
    FuzzLinkController *sio = nullptr;
};

Harness &Setup()
{
    static Harness h = [] {
        Harness s;
        static int argc = 1;
        static char name[] = "fuzz_link_rx";
        static char *argv[] = {name, nullptr};
        QCoreApplication::setEventDispatcher(new VirtualClockDispatcher);
        s.app = new QCoreApplication(argc, argv);
        s.sio = new FuzzLinkController;
        s.sio->SetBaudRate(LineRate::Baud300);
        s.sio->SetPort(QStringLiteral("inproc:"));
        return s;
    }();
    return h;
}

bool SameHeader(const TMeterHeader &a, const TMeterHeader &b)
{
    return a.Id == b.Id && a.PrimaryAddress == b.PrimaryAddress && a.Version == b.Version
        && a.Medium == b.Medium && a.Status == b.Status && a.AccessNumber == b.AccessNumber
        && a.Manufacturer == b.Manufacturer;
}

QByteArray Answer(const LinkController &sio)
{
    return QByteArray(reinterpret_cast<const char *>(sio.RxTelegram.data()), sio.RxLength);
}

QByteArray ExpectedTelegram(Op op, bool fcb, uint8_t address, uint8_t ci, const QByteArray &data, uint8_t rate)
{
    // The meter selected at 253 gets no FCV: its FCB is unknown to the master.
    const bool fcv = address != mbus::kAddressSelected;
    switch (op) {
    case Op::Request: return mbus::BuildReqUd2(fcb, address, fcv);
    case Op::UserData: return mbus::BuildSndUd(fcb, address, ci, data, fcv);
    case Op::Reset: return mbus::BuildSndUd(fcb, address, mbus::kCiApplicationReset, {}, fcv);
    case Op::MeterBaud: return mbus::BuildSndUd(fcb, address, mbus::MeterBaudCi(rate), {}, fcv);
    }
    return {};
}

// The state an exchange must leave alone unless it accepts an answer.
struct Snapshot {
    std::array<uint8_t, 512> rxTelegram;
    uint16_t rxLength;
    LinkStatus linkStatus;
    TMeterHeader header;

    explicit Snapshot(const LinkController &s)
        : rxTelegram(s.RxTelegram), rxLength(s.RxLength), linkStatus(s.LinkStatus), header(s.MeterHeader)
    {
    }
    bool SameAs(const LinkController &s) const
    {
        return rxTelegram == s.RxTelegram && rxLength == s.RxLength && linkStatus == s.LinkStatus
            && SameHeader(header, s.MeterHeader);
    }
};

bool g_fcb = true;  // the frame count bit the next telegram must carry

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzcheck::g_target = "fuzz_link_rx";
    Harness &h = Setup();
    FuzzLinkController &sio = *h.sio;
    FuzzedDataProvider in(data, size);

    sio.SetReadBufSize(in.ConsumeBool() ? 4096 : in.ConsumeIntegralInRange(1, 16));

    const int exchanges = in.ConsumeIntegralInRange(1, 4);
    for (int x = 0; x < exchanges && in.remaining_bytes() > 0; ++x) {
        const auto op = Op(in.ConsumeIntegralInRange(0, 3));
        const auto address = in.ConsumeIntegral<uint8_t>();
        const auto ci = in.ConsumeIntegral<uint8_t>();
        const auto rate = in.ConsumeIntegral<uint8_t>();
        const QByteArray userData = op == Op::UserData
            ? QByteArray::fromStdString(in.ConsumeBytesAsString(in.ConsumeIntegralInRange(0, 60)))
            : QByteArray();
        sio.failWrite = in.ConsumeIntegralInRange(0, 31) == 0;
        sio.resetAckEarly = in.ConsumeBool();
        const bool letTimeOutsRun = in.ConsumeBool();

        // Bytes that arrive while no exchange waits: compared with the echo of
        // the last telegram, otherwise without effect.
        const QByteArray idle = QByteArray::fromStdString(in.ConsumeBytesAsString(in.ConsumeIntegralInRange(0, 12)));
        if (!idle.isEmpty()) {
            const Snapshot before(sio);
            sio.Deliver(idle);
            REQUIRE(before.SameAs(sio));
            if (in.ConsumeBool()) {
                sio.DeliverFailure(in.ConsumeBool());
                REQUIRE(before.SameAs(sio));
            }
        }

        QList<Chunk> chunks;
        const int chunkCount = in.ConsumeIntegralInRange(0, 8);
        for (int c = 0; c < chunkCount; ++c) {
            Chunk chunk;
            chunk.kind = ChunkKind(in.ConsumeIntegralInRange(0, int(ChunkKind::kCount) - 1));
            const int defect = in.ConsumeIntegralInRange(1, 4);
            chunk.pace = in.ConsumeIntegral<uint8_t>();
            const int length = in.ConsumeIntegralInRange(0, 300);
            chunk.bytes = QByteArray::fromStdString(in.ConsumeBytesAsString(size_t(length)));
            if (chunk.kind == ChunkKind::LongFrame)
                chunk.bytes = WrapLongFrame(chunk.bytes, 0);
            else if (chunk.kind == ChunkKind::BrokenFrame)
                chunk.bytes = WrapLongFrame(chunk.bytes, defect);
            else if (chunk.kind == ChunkKind::Ack)
                chunk.bytes = QByteArray(1, char(mbus::kAck));
            else if (chunk.kind == ChunkKind::Echo)
                chunk.bytes = QByteArray(1, char(length));  // bytes from the telegram, chosen below
            chunks.append(chunk);
        }

        const Snapshot before(sio);
        const bool clearsRxLength = op == Op::Request || op == Op::UserData;
        const bool awaitsLongFrame = op == Op::Request;
        QByteArray received;       // every byte Read handed out in this exchange
        bool accepted = false;
        bool readFailureGiven = false;
        std::optional<Snapshot> afterAcceptance;
        int feeds = 0;

        sio.written.clear();
        const int linkResetsBefore = sio.linkResets;
        bool onlyLongFrames = true;  // every chunk given was a long frame
        qint64 writtenAt = 0;        // virtual time of the try's write
        int earliestAnswerMs = 0;    // of the telegram written
        // Checks the state after bytes came in or time went by; `statusBefore`
        // is the link status before that.
        const auto observe = [&](LinkStatus statusBefore) {
            const LinkStatus status = sio.LinkStatus;
            REQUIRE(status == LinkStatus::Waiting || status == LinkStatus::Ok || status == LinkStatus::Timeout);
            if (afterAcceptance) {
                REQUIRE(afterAcceptance->SameAs(sio));
                return;
            }
            if (status == LinkStatus::Waiting || status == LinkStatus::Timeout) {
                REQUIRE(sio.RxLength == (clearsRxLength ? 0 : before.rxLength));
                REQUIRE(sio.RxTelegram == before.rxTelegram);
                REQUIRE(SameHeader(sio.MeterHeader, before.header));
                return;
            }
            // Accepted just now.
            REQUIRE(statusBefore == LinkStatus::Waiting);
            accepted = true;
            const QByteArray answer = Answer(sio);
            if (awaitsLongFrame) {
                REQUIRE(mbus::IsValidLongFrame(answer));
                REQUIRE(received.contains(answer));
                const TMeterHeader expected = mbus::DecodeMeterHeader(
                    reinterpret_cast<const uint8_t *>(answer.constData()), int(answer.size()));
                REQUIRE(SameHeader(sio.MeterHeader, expected));
            } else {
                REQUIRE(answer == QByteArray(1, char(mbus::kAck)));
                REQUIRE(received.contains(char(mbus::kAck)));
                REQUIRE(Clock().Now() - writtenAt >= earliestAnswerMs);
                REQUIRE(SameHeader(sio.MeterHeader, before.header));
            }
            afterAcceptance.emplace(sio);
        };
        sio.onWritten = [&] {
            // Runs inside the send operation's wait, once per try.
            if (feeds++ > 0) {
                // A try after a time-out (the timer ran out while a slow input
                // was fed): end it at once.
                sio.DeliverFailure(true);
                readFailureGiven = true;
                return;
            }
            writtenAt = Clock().Now();
            earliestAnswerMs = mbus::EarliestAnswerMs(int(sio.TxTelegram.size()), kBaud);
            bool first = true;
            for (const Chunk &chunk : chunks) {
                if (sio.LinkStatus == LinkStatus::Timeout)
                    break;
                // The first chunk within 128 ms either side of the earliest
                // answer, the others up to 510 ms after the one before:
                // beyond the inter-character time-out of 300 baud.
                const int delay = first ? std::max(0, earliestAnswerMs + chunk.pace - 128) : chunk.pace * 2;
                first = false;
                const LinkStatus statusBeforeDelay = sio.LinkStatus;
                Clock().Advance(delay);
                observe(statusBeforeDelay);
                if (sio.LinkStatus == LinkStatus::Timeout)
                    break;
                if (chunk.kind == ChunkKind::ReadMinusOne || chunk.kind == ChunkKind::ReadThrows) {
                    const bool throws = chunk.kind == ChunkKind::ReadThrows;
                    sio.DeliverFailure(throws);
                    if (throws) {
                        readFailureGiven = sio.LinkStatus == LinkStatus::Waiting;
                        break;
                    }
                    continue;
                }
                QByteArray bytes = chunk.bytes;
                if (chunk.kind != ChunkKind::LongFrame && chunk.kind != ChunkKind::BrokenFrame)
                    onlyLongFrames = false;
                if (chunk.kind == ChunkKind::Echo) {
                    const QByteArray &tx = sio.TxTelegram;
                    const int from = uint8_t(bytes[0]) % (int(tx.size()) + 1);
                    bytes = tx.mid(from);
                }
                const LinkStatus statusBefore = sio.LinkStatus;
                sio.Deliver(bytes);
                received += bytes;
                observe(statusBefore);
            }
            // Otherwise the time-outs run out in the send operation's wait.
            if (sio.LinkStatus == LinkStatus::Waiting && !readFailureGiven && !letTimeOutsRun) {
                sio.DeliverFailure(true);
                readFailureGiven = true;
            }
        };

        bool raised = false;
        bool started = false;
        try {
            switch (op) {
            case Op::Request: started = sio.RequestData(address); break;
            case Op::UserData: started = sio.SendUserData(address, ci, userData); break;
            case Op::Reset: started = sio.ApplicationReset(address); break;
            case Op::MeterBaud: started = sio.SetMeterBaudRate(address, rate); break;
            }
        } catch (const PortError &e) {
            REQUIRE(e.Code() == kEndOfInputCode);
            raised = true;
        }
        sio.onWritten = nullptr;
        // Drop the timer's pending work of a try that was cut short.
        QCoreApplication::processEvents();
        // An 0xE5 still being judged when the bytes ran out is taken by the
        // inter-character time-out in the wait.
        if (!raised && !sio.failWrite)
            observe(LinkStatus::Waiting);

        REQUIRE(raised || started);
        REQUIRE(!sio.Busy());
        REQUIRE(sio.LinkStatus != LinkStatus::Waiting);

        // A link reset sets the FCB; one whose write failed ends the exchange.
        // Ahead of a selection (253) it goes to the broadcast address.
        const bool resetFailed = sio.failWrite && !sio.LinkResetTelegram.isEmpty();
        const uint8_t resetAddress = address == mbus::kAddressSelected ? mbus::kAddressBroadcast : address;
        if (sio.linkResets != linkResetsBefore) {
            REQUIRE(sio.linkResets == linkResetsBefore + 1);
            REQUIRE(sio.LinkResetTelegram == mbus::BuildSndNke(resetAddress));
            g_fcb = true;
        }
        // Every try carried the telegram of the FCB as it stood.
        const QByteArray expected = resetFailed ? mbus::BuildSndNke(resetAddress)
                                                : ExpectedTelegram(op, g_fcb, address, ci, userData, rate);
        REQUIRE(sio.TxTelegram == expected);
        for (const QByteArray &t : sio.written)
            REQUIRE(t == expected);

        if (sio.failWrite) {
            REQUIRE(!raised);
            REQUIRE(sio.written.isEmpty());
            REQUIRE(sio.LinkStatus == LinkStatus::WriteError);
        } else if (raised) {
            // The failed read gives back the status from before the try.
            REQUIRE(readFailureGiven);
            REQUIRE(!accepted);
            REQUIRE(sio.LinkStatus == before.linkStatus || sio.LinkStatus == LinkStatus::Timeout);
        } else {
            REQUIRE(sio.LinkStatus == LinkStatus::Ok || sio.LinkStatus == LinkStatus::Timeout);
            REQUIRE((sio.LinkStatus == LinkStatus::Ok) == accepted);
        }
        if (!raised) {
            REQUIRE(sio.TryOutcomes.size() == sio.written.size() + (sio.failWrite ? 1 : 0));
            REQUIRE((sio.TryOutcomes.last() == TryOutcome::Answered) == (sio.LinkStatus == LinkStatus::Ok));
        }
        if (accepted && !awaitsLongFrame)
            REQUIRE(!onlyLongFrames);
        if (accepted) {
            REQUIRE(afterAcceptance->SameAs(sio));
            g_fcb = !g_fcb;
        } else {
            REQUIRE(sio.RxLength == (clearsRxLength ? 0 : before.rxLength));
            REQUIRE(sio.RxTelegram == before.rxTelegram);
            REQUIRE(SameHeader(sio.MeterHeader, before.header));
        }
    }
    sio.failWrite = false;
    return 0;
}
