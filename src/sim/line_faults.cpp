#include "line_faults.h"

#include "mbus_frame.h"

#include <algorithm>

namespace sim {

namespace {

// Pace of the endless stream when the line has no baud rate of its own.
constexpr int kEndlessStreamBaud = 9600;

// Byte values sent in place of the right ones by the frame faults.
constexpr char kWrongByte = 0x00;

// The byte-level faults on an answer of either kind. A single character has
// no L, start, checksum or stop byte to break.
QByteArray ApplyFrameFaults(QByteArray a, const Faults &f)
{
    const int n = int(a.size());
    if (n >= 6 && uint8_t(a[0]) == mbus::kLongStart) {
        if (f.differingL)
            a[2] = char(uint8_t(a[1]) + 1);
        if (f.missingSecondStart)
            a[3] = kWrongByte;
        if (f.wrongChecksum)
            a[n - 2] = char(uint8_t(a[n - 2]) + 1);
        if (f.wrongStop)
            a[n - 1] = kWrongByte;
    }
    if (f.truncateTo >= 0 && f.truncateTo < n)
        a.truncate(f.truncateTo);
    return a;
}

// Each byte is due at a fixed offset from the start, so that the pacing
// never drifts: with line timing a byte takes 11 bit times and is passed on
// once it is complete; a pause after byte `pauseIndex` delays the rest.
// Pieces: all bytes of a piece go together once its last byte is due, and
// never sooner than chunkMs after the piece before. An endless stream is
// always paced, or it would flood the connection.
Transmission Schedule(QByteArray bytes, QByteArray repeat, qint64 startNs, int pauseIndex, qint64 pauseNs,
                      const Faults &f)
{
    const int baud = f.lineBaud > 0 ? f.lineBaud : (repeat.isEmpty() ? 0 : kEndlessStreamBaud);
    const qint64 charNs = CharNs(baud);
    Transmission t;
    t.dueNs.reserve(bytes.size());
    for (int i = 0; i < bytes.size(); ++i)
        t.dueNs.append(startNs + (i + 1) * charNs + (pauseIndex >= 0 && i >= pauseIndex ? pauseNs : 0));
    if (f.chunkBytes > 0) {
        const qint64 gapNs = qint64(f.chunkMs) * 1000000;
        qint64 previous = 0;
        for (int first = 0; first < bytes.size(); first += f.chunkBytes) {
            const int last = std::min(int(bytes.size()), first + f.chunkBytes) - 1;
            qint64 due = t.dueNs[last];
            if (first > 0)
                due = std::max(due, previous + gapNs);
            for (int i = first; i <= last; ++i)
                t.dueNs[i] = due;
            previous = due;
        }
    }
    t.bytes = std::move(bytes);
    t.repeat = std::move(repeat);
    t.repeatCharNs = charNs;
    return t;
}

} // namespace

Faults Faults::current() const
{
    if (faultyAnswers != 0)
        return *this;
    Faults none;
    none.faultyAnswers = 0;
    none.lineBaud = lineBaud;
    return none;
}

Faults Faults::take()
{
    const Faults f = current();
    if (faultyAnswers > 0)
        --faultyAnswers;
    return f;
}

qint64 CharNs(int baud)
{
    return baud > 0 ? 11000000000LL / baud : 0;
}

namespace {

// The faults with the line timing an acknowledgement needs.
Faults TimedAck(const Faults &f, int ackBaud)
{
    Faults timed = f;
    if (timed.lineBaud <= 0)
        timed.lineBaud = ackBaud;
    return timed;
}

} // namespace

Transmission PlanAnswer(const QByteArray &answer, bool longFrame, const Faults &faults, int telegramLength,
                        int ackBaud)
{
    const bool ack = answer.size() == 1 && uint8_t(answer[0]) == mbus::kAck;
    const Faults f = ack ? TimedAck(faults, ackBaud) : faults;
    QByteArray bytes = answer;
    QByteArray repeat;
    if (f.endlessStream && longFrame) {
        Faults broken;
        broken.wrongChecksum = true;
        repeat = ApplyFrameFaults(answer, broken);
        bytes = repeat;
    }
    bytes = f.garbageBefore + ApplyFrameFaults(bytes, f) + f.garbageAfter;
    int pauseIndex = -1;
    qint64 pauseNs = 0;
    if (f.pauseAfterByte >= 0) {
        pauseIndex = int(f.garbageBefore.size()) + f.pauseAfterByte;
        pauseNs = qint64(f.pauseMs) * 1000000;
    }
    // The answer starts only after the telegram itself has crossed the line.
    const qint64 startNs = qint64(f.answerDelayMs) * 1000000 + telegramLength * CharNs(f.lineBaud);
    return Schedule(bytes, repeat, startNs, pauseIndex, pauseNs, f);
}

Transmission PlanLinkResetAck(const Faults &faults, int telegramLength, int ackBaud)
{
    const Faults f = TimedAck(faults, ackBaud);
    return Schedule(QByteArray(1, char(mbus::kAck)), {}, telegramLength * CharNs(f.lineBaud), -1, 0, f);
}

} // namespace sim
