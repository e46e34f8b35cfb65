#pragma once
// The line between the meters and the master, and what it does to an answer
// on its way: line timing, delivery in pieces, and the faults a test asks
// for. Every fault of the simulated line is declared and applied here; the
// bus (meter_simulator.h) only asks for the plan of an answer and carries it
// out on its connection. Pure functions, no sockets and no timers.

#include <QByteArray>
#include <QList>

namespace sim {

// Misbehaviour on request. Each fault applies to the next `faultyAnswers`
// answers (-1: every answer), then the meter behaves again; an answer that is
// swallowed (`silent`) counts as one. `lineBaud` is the line's speed, not a
// fault: it holds for every answer and follows the meter's baud-rate commands.
struct Faults {
    int faultyAnswers = -1;
    bool echo = false;              // echo every received byte before answering
    bool silent = false;            // never answer
    bool wrongChecksum = false;
    bool differingL = false;        // second L byte differs from the first
    bool missingSecondStart = false; // 0x00 instead of the second 0x68
    bool wrongStop = false;         // 0x00 instead of 0x16
    int pauseAfterByte = -1;        // pause after this many answer bytes ...
    int pauseMs = 0;                // ... for this long (garbage not counted)
    int truncateTo = -1;            // send only the first n answer bytes
    bool wrongKind = false;         // 0xE5 to REQ_UD2, an RSP_UD to SND_UD
    QByteArray garbageBefore;       // bytes sent in front of the answer
    QByteArray garbageAfter;        // bytes sent right behind it
    int lineBaud = 0;               // 0: instant; else 11 bit times per byte
    int answerDelayMs = 0;          // wait before the first answer byte
    // Delivery in pieces, as a USB adapter or a gateway hands bytes over:
    // `chunkBytes` bytes at a time, each piece at least `chunkMs` after the
    // one before (and not before its last byte is on the line).
    int chunkBytes = 0;             // 0: no pieces
    int chunkMs = 0;
    // Instead of the answer, the RSP_UD with a wrong checksum again and again
    // without a gap, paced at the line baud (9600 without one), until the
    // master sends the next telegram.
    bool endlessStream = false;
    // The acknowledgement of SND_NKE `linkResetAckDelayMs` late, and with
    // `linkResetAckRepeatMs` >= 0 once more that long after the first. The
    // master's telegrams do not cut them off (on the bus the master drives
    // the voltage, a meter the current), and until the last is out the
    // meter is busy with its reset and takes no telegram.
    int linkResetAckDelayMs = 0;
    int linkResetAckRepeatMs = -1;

    // The faults that apply to the answer in hand: all of them while faulty
    // answers are left, otherwise none but the line timing.
    Faults current() const;
    // The same, counting the answer as one of the faulty ones.
    Faults take();
};

// The time of one character of 11 bits (8E1) at `baud`, 0 for an instant line.
qint64 CharNs(int baud);

// An answer on its way: the bytes that go on the line and when each of them
// is complete at the master, counted from the moment the telegram that asked
// for it was taken in.
struct Transmission {
    QByteArray bytes;
    QList<qint64> dueNs;     // one per byte, never decreasing
    QByteArray repeat;       // sent again and again behind the bytes (endless fault) ...
    qint64 repeatCharNs = 0; // ... one character each this long
};

// The answer to a read (`longFrame`: an RSP_UD) or a write (0xE5) as the
// faults `f` put it on the line, behind the telegram of `telegramLength`
// bytes. A wrong kind of answer is chosen by the caller, which asks the
// meters for the answer the line carries. On an instant line a single 0xE5
// still keeps the timing of a line at `ackBaud`: no meter can acknowledge a
// telegram before it has crossed the line, and the master takes no 0xE5
// that comes sooner.
Transmission PlanAnswer(const QByteArray &answer, bool longFrame, const Faults &f, int telegramLength,
                        int ackBaud);

// The acknowledgement of a SND_NKE: the line timing holds (at `ackBaud` on
// an instant line, as above), the faults of answers to reads and writes do
// not.
Transmission PlanLinkResetAck(const Faults &f, int telegramLength, int ackBaud);

} // namespace sim
