#pragma once
// A virtual M-Bus on a TCP port: one or several meters share the line. The
// QZR meter answers REQ_UD2 with its 83-byte RSP_UD built from its state,
// acknowledges SND_UD with 0xE5 and applies what the telegram carries; a
// generic meter answers with data records given to it, over one or several
// telegrams. Meters are reached by primary address or, once selected by their
// secondary address, at 253; answers of several meters to one telegram
// collide on the line as on a real bus. The line can misbehave on request so
// that the master's receive checks, retries and time-outs can be exercised.

#include "mbus_types.h"
#include "write_command.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>

#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace sim {

// What the meter knows about itself. Energies and powers count thousandths of
// kWh or kW.
struct MeterState {
    uint8_t primaryAddress = 1;
    uint32_t id = 0x12345678;          // eight BCD digits, written as hex digits
    uint16_t manufacturer = 0x4752;    // "QZR"
    uint8_t version = 0x01;
    uint8_t medium = 0x02;             // electricity
    uint8_t accessNumber = 0;          // counts up with every RSP_UD
    uint8_t status = 0x00;
    meter::DateTimeParts clock{7, 13, 5, 3, 9};
    meter::DateTimeParts nextDueDate{0, 0, 1, 1, 11};
    meter::DateTimeParts lastDueDate{0, 0, 1, 1, 10};
    int32_t importEnergy = 12345;
    int32_t exportEnergy = 678;
    int32_t importPower = 1500;
    int32_t exportPower = 0;
    int32_t dueImportEnergy = 10000;
    int32_t dueExportEnergy = 500;
    uint8_t characteristics = 0x2F;    // A3, U7, K2250
    meter::DateTimeParts fabricationDate{0, 0, 17, 11, 9};
    // The four bytes in front of the manufacturer block; a block behind any
    // other value is ignored. The product's configured write-access value.
    QByteArray writeAccess = meter::DefaultWriteAccess(); // as configured for the build
    int baudRate = 2400;               // what the baud-rate CIs last set
    bool rtcCalibration = false;
    int applicationResets = 0;
    int freezes = 0;
    // Keeps the frame count bit as EN 13757-2 says: SND_NKE clears it; a
    // REQ_UD2 or SND_UD with FCV set whose FCB equals the last one accepted
    // is a repetition, answered with the previous RSP_UD unchanged or
    // acknowledged without being applied. Off: every telegram is new.
    bool strictFcb = false;
    int linkResets = 0;                // SND_NKE received at this meter

    // Empty: the QZR meter with its fixed answer. Otherwise a generic meter;
    // each entry is the data records of one RSP_UD (everything behind the
    // 12-byte fixed header, at most kMaxGenericRecords bytes), where a
    // closing DIF 0x1F tells the master that more follows. The meter answers
    // them in turn: the next one to a REQ_UD2 whose FCB toggled against the
    // last one answered, the same one again when it did not, the first one
    // after SND_NKE, after its selection and after the last. A generic meter acknowledges SND_UD
    // and ignores what it carries.
    QList<QByteArray> telegrams;
    // Set by a secondary-address selection that matches this meter, cleared
    // by one that does not and by SND_NKE to 253. A selected meter answers at
    // address 253.
    bool selected = false;
};

// Room for data records in one RSP_UD: L = 255 less C, A, CI and the 12-byte
// fixed header.
inline constexpr int kMaxGenericRecords = 255 - 3 - 12;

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
};

class MeterSimulator : public QObject {
    Q_OBJECT
public:
    explicit MeterSimulator(QObject *parent = nullptr);
    ~MeterSimulator() override;

    // Listens on the given address and port (0: any free port).
    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 port() const;
    // "tcp://127.0.0.1:<port>", the device name the master opens.
    QString deviceName() const;

    // Meter 0, the first meter on the line (the only one unless more are
    // added).
    MeterState &state() { return m_meters.front()->state; }
    Faults &faults() { return m_faults; }

    // Further meters on the same line. References to a meter's state stay
    // valid as further meters are added, until setMeters() replaces them.
    int addMeter(const MeterState &state);
    MeterState &meter(int index) { return m_meters.at(size_t(index))->state; }
    int meterCount() const { return int(m_meters.size()); }
    // Replaces every meter by the given ones (none: one default QZR meter).
    void setMeters(const QList<MeterState> &meters);

    // Every complete telegram received and every answer sent, in order.
    const QList<QByteArray> &received() const { return m_received; }
    const QList<QByteArray> &sent() const { return m_sent; }
    void clearLog();

    // Closes the connection to the master (a gateway or cable going away).
    void dropConnection();
    // Puts bytes on the line at once, outside any answer: noise, or a byte
    // that straggles in while the master waits for nothing.
    void sendNoise(const QByteArray &bytes);

    // The RSP_UD of the meter's current state: for the QZR meter its 83 bytes
    // (L = 0x4D); for a generic meter the frame around its telegram number
    // `telegram` (C 0x08, CI 0x72, the fixed header from the state).
    static QByteArray BuildResponse(const MeterState &state, int telegram = 0);

    // Answers of several meters sent at once, as a receiver on a wired bus
    // gets them: a character the senders put on the line alike arrives
    // clean, one where they differ is lost to a framing or parity error,
    // and the longer answer runs on alone behind the shorter. Equal answers
    // pass unchanged.
    static QByteArray CombineOnLine(const QList<QByteArray> &answers);

    // True while an answer is being put on the line (paced or delayed).
    bool isAnswering() const { return m_txActive; }

signals:
    // A complete, valid telegram (short or long frame), whatever its address;
    // emitted before the meter acts on it.
    void telegramReceived(const QByteArray &telegram);
    // An answer once its last byte is on the line (or it was cut off by a new
    // telegram): the bytes actually sent, faults and garbage included.
    void answerSent(const QByteArray &answer);
    // Bytes sent back by the echo fault, as they were received.
    void bytesEchoed(const QByteArray &bytes);
    void masterConnected(const QString &peer);
    void masterDisconnected();

private:
    struct Meter {
        MeterState state;
        // The FCB of the last telegram accepted (strict QZR meter) or of the
        // last REQ_UD2 answered (generic meter); SND_NKE and power-up leave it
        // clear, so that the next telegram is expected with FCB set.
        bool lastFcb = false;
        QByteArray lastResponse; // the last RSP_UD, repeated to a repeated REQ_UD2
        int telegram = -1;       // generic meter: the entry last answered, -1 none since reset
    };
    // An answer a meter gives to the telegram in hand.
    struct Reply {
        Meter *meter = nullptr;
        bool repeated = false; // a repetition: the last RSP_UD unchanged
    };

    void onNewConnection();
    void onReadyRead();
    void onRxGap();
    void processRxBuffer();
    void handleTelegram(const QByteArray &telegram);
    void handleSelection(const QByteArray &data, int telegramLength);
    QList<Meter *> metersAt(uint8_t address) const;
    void applyDataRecords(MeterState &s, const QByteArray &data);
    void applyManufacturerBlock(MeterState &s, const QByteArray &block);
    void applyBaudRate(const QList<Meter *> &meters, int baud);
    bool faultsActive() const { return m_faults.faultyAnswers != 0; }
    void consumeFaultyAnswer();
    int applySndUd(MeterState &s, uint8_t ci, const QByteArray &data);
    static bool IsRepetition(Meter &m, uint8_t c);
    static bool NextGenericTelegram(Meter &m, uint8_t c);
    QByteArray responseOf(Meter &m, bool repeated);
    void acknowledgeLinkReset(int telegramLength);
    void respond(const QList<Reply> &replies, bool longFrame, int telegramLength, int baudAfter = 0,
                 const QList<Meter *> &baudMeters = {});
    void transmit(const QByteArray &answer, qint64 startNs, int pauseIndex, qint64 pauseNs, int baudAfter = 0,
                  const QList<Meter *> &baudMeters = {});
    void closeConnection();
    void pumpTransmission();
    void finishTransmission();

    std::vector<std::unique_ptr<Meter>> m_meters; // never empty
    Faults m_faults;
    QList<QByteArray> m_received;
    QList<QByteArray> m_sent;
    QTcpServer *m_server = nullptr;
    QTcpSocket *m_socket = nullptr;

    // Receiver: bytes not yet framed; a frame left incomplete is given up
    // after a gap on the line, as a meter's UART receiver does.
    QByteArray m_rxBuffer;
    QTimer *m_rxGapTimer = nullptr;

    // Transmitter: one answer at a time, each byte due at a fixed offset from
    // the answer's start so that the pacing never drifts.
    QTimer *m_txTimer = nullptr;
    bool m_txActive = false;
    QByteArray m_txStream;
    QList<qint64> m_txDueNs;
    int m_txNext = 0;
    QElapsedTimer m_txClock;
    int m_txBaudAfter = 0;     // baud rate to switch to once the answer is out ...
    QList<Meter *> m_txBaudMeters; // ... by these meters
    QByteArray m_txRepeat;     // sent again and again behind the stream (endless fault)
    qint64 m_txRepeatCharNs = 0;
};

} // namespace sim
