#pragma once
// LinkController: the M-Bus master's link controller (EN 13757-2).
//
// A serial port (MbusPort) that sends REQ_UD2 and SND_UD telegrams, waits for
// the answer (RSP_UD long frame or the 0xE5 acknowledgement) with the
// response time-out, tries up to three times, skips the echo of a level
// converter, checks every received frame and keeps the frame count bit.
//
// A send operation blocks its caller but not the event loop: it sleeps until
// events arrive and lets them run, so the window stays usable and the
// receive handler and the time-out run inside the wait. That wait is the
// only place where events run while an exchange waits; the receive handler
// never lets them run. One exchange at a time: a send operation or a port
// change started while an exchange runs is refused.
//
// What an answer is:
//  - an acknowledgement is one 0xE5 alone on a quiet line: no other byte
//    within the quiet window before or after it (see AckQuietMs), and not
//    before the telegram's own line time plus the meter's 11 bit times of
//    turnaround have passed since the write, on every port. An 0xE5 with
//    bytes around it, or one that came too soon, is an unreadable answer;
//  - a long frame is taken when it is complete and valid, however slowly its
//    pieces came, as long as no pause inside it exceeds the inter-character
//    time-out. Bytes behind it in the same piece stay in the try's record.
//
// On real lines:
//  - the inter-character time-out never goes below the pause the device may
//    put inside an answer (a gateway's packets, a USB adapter's latency);
//  - a try ends after its response time-out plus the line time of the
//    longest frame plus the inter-character time-out while no frame is
//    being received; a frame begun by then may still complete, and one that
//    breaks off ends the try as an answer without end;
//  - on a network port the inter-character time-out allows the pauses of a
//    gateway that forwards the answer in pieces (mbus::NetworkInterCharTimeoutMs);
//  - a retry waits until the line has been quiet for the inter-character
//    time-out since the last byte, so that it does not collide with an
//    answer still coming: no wait when nothing came; no retry at all into a
//    line that never goes quiet;
//  - before the first exchange with an address after the port was opened or
//    the baud rate changed, SND_NKE resets the meter's frame count bit, so
//    that master and meter start from the same FCB. Its 0xE5 must stand
//    alone only when the telegram behind it expects an 0xE5 itself (a second
//    0xE5 of the reset could pass for that telegram's acknowledgement); a
//    REQ_UD2 goes out behind it at once;
//  - telegrams to 253, where a meter selected by its secondary address
//    answers, go without FCV: the master cannot know that meter's FCB, and
//    no meter takes a telegram without FCV for a repetition. Ahead of the
//    first of them (a selection, which deselects every meter it does not
//    match) the link reset goes to 255: no meter answers it, so nothing is
//    waited for but its line time.

#include "port.h"
#include "mbus_frame.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QTimer>

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <optional>

// State of the current or last exchange.
enum class LinkStatus : uint8_t {
    Ok = 0,            // an answer was accepted (also after construction)
    WriteError = 253,  // the telegram was not taken by the port in time
    Timeout = 254,     // no valid answer within the time-out
    Waiting = 255,     // an exchange waits for its answer
};

// What became of one try of an exchange.
enum class TryOutcome : uint8_t {
    Answered,    // the awaited answer was accepted
    NoAnswer,    // nothing usable came within the response time-out
    Checksum,    // a long frame came complete but with a wrong checksum
    FrameError,  // a long frame with differing L bytes, no second 0x68 or a wrong stop byte
    BrokenOff,   // a frame started and stopped before its end
    WrongKind,   // only the other kind of answer came (0xE5 to a read, a long frame to a write)
    NoEnd,       // bytes kept coming until the try's bound
    WriteError,  // the port did not take the telegram in time
    Cancelled,   // the caller ended the exchange (CancelExchange)
    Garbled,     // bytes came, but none of them began an answer (two meters answering at once)
};

// The log lines of an exchange's tries, "Versuch <n>: <what happened>", one
// per try; none when the one try was answered. A telegram to the broadcast
// address expects no answer: its silent tries were simply sent.
QStringList TryLogLines(const QList<TryOutcome> &outcomes, bool broadcast = false);
// The line of try `number` (from 1) that ended with `outcome`.
QString TryLogLine(int number, TryOutcome outcome, bool broadcast = false);

class LinkController : public MbusPort {
    Q_OBJECT
public:
    explicit LinkController(QObject *owner = nullptr);
    // Must not be destroyed while a send operation waits (see Busy()).
    ~LinkController() override;

    // Results of the exchanges, read by the caller after each one.
    TMeterHeader MeterHeader;                 // header of the last accepted RSP_UD
    std::array<uint8_t, 512> RxTelegram{};    // last accepted answer
    uint16_t RxLength = 0;                    // its length in bytes
    ::LinkStatus LinkStatus = LinkStatus::Ok;          // the caller may set it
    QByteArray TxTelegram;                    // the telegram last written
    // What became of each try of the last send operation, in order, and the
    // bytes that arrived for each try whose telegram went out (until the
    // next try went out; an echo of the telegram left out; at most
    // kMaxTryReceived): garbled answers included, for the log. A try that
    // ended before its telegram went out (a write error, a cancel) is the
    // last outcome and has no entry of its own.
    QList<TryOutcome> TryOutcomes;
    QList<QByteArray> TryReceived;
    static constexpr int kMaxTryReceived = 1024;
    // The SND_NKE the last send operation sent ahead of its telegram and the
    // answer to it (0xE5, or empty: no answer is no error); both empty when
    // it sent none. Logged by the caller ahead of TxTelegram.
    QByteArray LinkResetTelegram;
    QByteArray LinkResetAnswer;
    // Told of each telegram just before it is written (every try, a link
    // reset included), so that a caller keeping evidence of a change has it
    // recorded before it is on the line. Unset: nothing.
    std::function<void(const QByteArray &telegram)> OnSending;
    // For a log that follows the line as it happens: each telegram once the
    // port took it, and each try once it is over (an answer complete, a
    // time-out, a cancel). `tryNumber` counts from 1 as TryOutcomes does; 0
    // is the link reset ahead of the exchange's telegram, its answer
    // LinkResetAnswer. `received` is what arrived for the try, as
    // TryReceived holds it then; nullopt when its telegram never went out.
    // Unset: nothing.
    std::function<void(const QByteArray &telegram)> OnSent;
    std::function<void(int tryNumber, TryOutcome outcome, const std::optional<QByteArray> &received)> OnTryEnded;

    // Closes the port if open, takes the new name, opens it, RTS on, DTR on.
    // An PortError leaves at the failing step; a name that cannot be opened
    // stays set and the next send operation tries it again. Refused (false,
    // nothing changed) while an exchange runs.
    bool SetPort(const QString &portName);
    // The PC's baud rate; time-outs follow it at their next use. The next
    // exchange resets the link first.
    void SetBaudRate(LineRate rate);
    // The baud rate as a number: LineRate::Baud300 ... LineRate::Baud38400, any other setting 2400.
    uint16_t BaudValue() const;

    // The send operations. Each opens the port first if it is closed (an
    // PortError from that leaves the operation with nothing changed) and
    // ends with LinkStatus LinkStatus::Ok, LinkStatus::Timeout or LinkStatus::WriteError. They return
    // false, and change nothing, when another exchange is running.
    //
    // A read failure reported by the port while the answer is awaited ends
    // the exchange; the operation then raises that PortError ("Lesefehler")
    // and LinkStatus holds the value it had before the operation. A device
    // that goes away meanwhile (TCP peer closed, USB adapter pulled; also
    // between tries or after the link reset) is such a failure, with the OS
    // error code of the loss or -1; the port is then closed and the next
    // send operation opens it again.
    //
    // Each operation fills TryOutcomes, and LinkResetTelegram/-Answer when
    // it reset the link first.
    bool RequestData(uint8_t address);                                   // REQ_UD2 -> RSP_UD
    bool SendUserData(uint8_t address, uint8_t ci, const QByteArray &data); // SND_UD -> 0xE5
    bool ApplicationReset(uint8_t address);                              // SND_UD CI 0x50 -> 0xE5
    bool SetMeterBaudRate(uint8_t address, uint8_t rateIndex);           // SND_UD CI 0xB8/BB/BD -> 0xE5
    // SND_NKE on its own, with the tries of any exchange: resets the meter's
    // link (and deselects the meters selected by their secondary address,
    // at 253). Its 0xE5 is the answer (RxTelegram, LinkStatus LinkStatus::Ok); no
    // answer ends as LinkStatus::Timeout. The next exchange with `address` sends no
    // further SND_NKE ahead of it.
    bool SendLinkReset(uint8_t address);                                 // SND_NKE -> 0xE5

    // True while a send operation runs (its wait included).
    bool Busy() const { return m_exchangeRunning; }
    // Ends a running exchange at once as a time-out (LinkStatus LinkStatus::Timeout,
    // last outcome TryOutcome::Cancelled), without further tries; for a window that
    // closes while a meter keeps talking. A cancel that comes while the
    // exchange opens its port or waits for a quiet line ends it before its
    // next telegram. Nothing happens when none runs.
    void CancelExchange();

    // The time-outs in force, in ms: the inter-character time-out with the
    // device's delivery gap as its floor, and the bound of one try after a
    // telegram of n bytes (response time-out plus the longest frame's line
    // time plus the inter-character time-out).
    int InterCharTimeoutMs() const;
    int TryBoundMs(int telegramLength) const;

    static constexpr int kMaxTries = 3;

    // Telegrams per send operation while no answer comes in time: kMaxTries
    // unless changed; below 1 counts as 1. A bus scan sends each address
    // once.
    int Tries() const { return m_tries; }
    void SetTries(int tries) { m_tries = tries < 1 ? 1 : tries; }
    // Whether an exchange with an address the link was not reset for sends
    // SND_NKE ahead of its telegram (the default). A bus scan turns it off:
    // a REQ_UD2 alone changes nothing in a meter, and every silent address
    // would wait out a second time-out. An exchange without it leaves the
    // link reset due for the next one, since the FCB the meters expect is
    // then unknown.
    bool LinkResetAhead() const { return m_linkResetAhead; }
    void SetLinkResetAhead(bool on) { m_linkResetAhead = on; }
    // Response time-out of each try in ms, counted from the write. 0 (the
    // default) takes mbus::ResponseTimeoutMs of the telegram and baud rate;
    // a bus scan waits only as long as a meter may take to start its answer.
    // On a network port the gateway's measured round trip is added to it, so
    // that a slow gateway costs time, never meters. The inter-character
    // time-out is not affected.
    int ResponseTimeoutOverride() const { return m_responseTimeoutOverride; }
    void SetResponseTimeoutOverride(int ms) { m_responseTimeoutOverride = ms > 0 ? ms : 0; }

private:
    void RxCharHandler(QObject *sender, int count);
    void ResponseTimeout();
    void InterCharTimeout();
    void TryBoundReached();
    // Hands on bytes that arrived in time but wait to be read; true when
    // they ended the try.
    bool DeliveredLate();
    void ReceiveByte(uint8_t b);
    // The steps of ReceiveByte: a byte of the telegram's echo (true: taken),
    // one of a long frame skipped while an 0xE5 is awaited (true: skipped),
    // then a byte for the awaited 0xE5 or the awaited long frame.
    bool TakeEcho(uint8_t b);
    bool SkipLongFrame(uint8_t b);
    void ReceiveAwaitingAck(uint8_t b, bool byteJustBefore);
    void ReceiveAwaitingLongFrame(uint8_t b);
    // A byte that turns the try's answer into an unreadable one.
    void Garbled();
    // Drops the frame being received for `fault`.
    void DropFrame(TryOutcome fault);
    void AcceptAck();
    void AcceptLongFrame();
    void EndTry(::LinkStatus status, TryOutcome outcome);
    // Steps shared by the four send operations. `build` makes the telegram
    // from the FCB of that moment; `clearsRxLength` is false for the
    // commands whose failure must keep the earlier answer.
    bool RunExchange(uint8_t address, const std::function<QByteArray(bool fcb)> &build, bool awaitLongFrame,
                     bool clearsRxLength);
    // The steps of RunExchange: clears the last exchange's results and opens
    // the port (false: a cancel ended the exchange before its telegram),
    // then sends the telegram up to Tries() times while no answer comes.
    bool BeginExchange();
    void RunTries(const std::function<QByteArray(bool fcb)> &build, bool awaitLongFrame, bool clearsRxLength);
    // Writes `telegram` and waits until the try ends. False when the port
    // did not take it (LinkStatus LinkStatus::WriteError). `ackAlone`: an 0xE5 is
    // taken only once the line stayed quiet behind it.
    bool RunTry(const QByteArray &telegram, bool awaitLongFrame, bool ackAlone = true);
    void WaitWhileWaiting();
    // SND_NKE ahead of an exchange whose telegram `awaitsAck` or not. False
    // when the exchange must not go on; the outcome is then appended and
    // LinkStatus set.
    bool ResetLink(uint8_t address, bool awaitsAck);
    // Until no byte came for the inter-character time-out since the last
    // one (at once when none came that recently), at most that plus the
    // longest frame's line time. False when the line never went quiet.
    bool WaitForQuietLine();
    // The quiet an 0xE5 needs before and behind it: the inter-character
    // time-out; on a network port ten character times, since a gateway
    // forwards what the meter sends that close to the 0xE5 in the same piece.
    int AckQuietMs() const;
    int ResponseTimeoutMs(int telegramLength) const;
    // On a network port the gateway's round trip as measured on this
    // connection (the port's own measure, or how much later than the line
    // allows the first answer came), else 0. Added to the short time-outs.
    int GatewayRoundTripMs() const;
    // Writes TxTelegram; false when the port did not take it in time or a
    // cancel ended a wait inside the write.
    bool WriteTelegram();
    // Appends the outcome of a try (with what arrived for it, when its
    // telegram went out) and tells OnTryEnded.
    void TryOver(TryOutcome outcome, const std::optional<QByteArray> &received = std::nullopt);

    enum class Phase { Idle, Try, Quiet };

    // A time-out that every byte pushes on, at a byte's cost of a clock
    // reading: the byte moves the deadline, the timer is armed only when it
    // would not fire by then, and when it fires before the deadline it is
    // armed again for what is left.
    class Deadline {
    public:
        QTimer timer;
        // Runs out `ms` from now, sooner or later than before.
        void Set(int ms);
        // From the timer's time-out: true once the deadline has passed;
        // otherwise the timer is armed again for what is left.
        bool Passed();
        bool Active() const { return timer.isActive(); }
        int RemainingMs() const;
        void Stop() { timer.stop(); }

    private:
        qint64 m_atNs = 0;     // when it runs out
        qint64 m_firesNs = 0;  // when the timer fires
    };
    static constexpr qint64 kNeverNs = std::numeric_limits<qint64>::min() / 2;

    QTimer m_responseTimer;         // response time-out, from the write
    Deadline m_interChar;           // inter-character time-out, and the quiet behind an 0xE5
    QTimer m_tryTimer;              // bound of a try, and of a wait for a quiet line
    Deadline m_lineQuiet;           // runs for the inter-character time-out from the last byte
    qint64 m_lastAnswerByteNs = kNeverNs;  // the last byte of the try that was no echo
    QTimer m_earliestAnswerTimer;   // runs until an answer to the telegram can have begun
    QTimer m_sinceWriteTimer;       // runs for the try's bound from the write: the time since it
    bool m_awaitAck = false;        // an SND_UD went out, its 0xE5 is awaited
    bool m_awaitLongFrame = false;  // a REQ_UD2 went out, its RSP_UD is awaited
    bool m_fcb = true;              // frame count bit of the next telegram
    uint8_t m_lField = 0;           // L of the frame in m_rxBuffer, 0 until both L bytes agree
    uint8_t m_rxChecksum = 0;       // checksum computed over a completed long frame
    std::array<uint8_t, 1024> m_rxBuffer{};  // the frame being received
    bool m_inFrame = false;         // a frame has started and is being collected
    int32_t m_rxCount = 0;          // bytes in m_rxBuffer
    int32_t m_echoIndex = 1;        // 1-based position in TxTelegram of the next echo byte
    int32_t m_skipCount = 0;        // bytes seen of a long frame skipped while an 0xE5 is awaited
    int32_t m_skipLength = 0;       // its length from its L byte, 0 until that came
    QByteArray m_tryReceived;       // what arrived in the running try, as it came
    QByteArray m_readBuffer;        // the bytes of one call of the receive handler

    Phase m_phase = Phase::Idle;
    TryOutcome m_tryFault = TryOutcome::NoAnswer;  // what went wrong in the running try so far
    TryOutcome m_outcome = TryOutcome::NoAnswer;   // how the last try ended
    bool m_ackPending = false;            // an 0xE5 came and waits for the quiet behind it
    bool m_ackAlone = true;               // the running try takes an 0xE5 only once alone
    bool m_boundReached = false;          // the try's bound passed while a frame came in
    bool m_cancelled = false;
    ::LinkStatus m_statusBefore = LinkStatus::Ok;  // LinkStatus when the send operation began
    bool m_resettingLink = false;         // the 0xE5 awaited is that of SND_NKE
    bool m_linkResetIsTheExchange = false; // SendLinkReset runs: its SND_NKE is the telegram
    int m_linkResetAddress = -1;          // address of the last SND_NKE, -1: none since open
    int m_linkResetOpenCount = -1;        // OpenCount() when it was sent
    bool m_exchangeRunning = false;
    int m_tries = kMaxTries;
    bool m_linkResetAhead = true;
    int m_responseTimeoutOverride = 0;  // ms; 0: by formula
    int m_answerRoundTripMs = 0;        // see GatewayRoundTripMs
    int m_answerRoundTripOpenCount = -1; // OpenCount() it was measured at
    std::exception_ptr m_readFailure;  // raised by the send operation after its wait
};
