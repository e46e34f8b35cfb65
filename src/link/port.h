#pragma once
// MbusPort: the serial port component under the M-Bus link controller.
//
// One object per port. The settings are plain properties (getter + setter);
// the device behind `DeviceName` is chosen when the port opens:
//   - a serial device (QSerialPort): 8E1 and the baud rate from the
//     properties, exclusive use, purge of the receive side, RTS/DTR;
//   - a TCP stream "tcp://host:port" to an M-Bus gateway or the meter
//     simulator (Nagle off, bounded connect that waits in the event loop);
//   - the same to a gateway that speaks the Telnet COM port option,
//     "rfc2217://host:port": it sets the gateway's serial line (baud rate,
//     8E1, RTS/DTR) and purges its buffer. A gateway that refuses the option
//     or does not answer fails the open.
// Port names such as "COM1" are mapped to a device by a resolver hook.
//
// Everything runs on the thread that owns the object (the GUI thread): bytes
// are read into our own receive buffer as they arrive, and `OnRxChar` is then
// delivered from the event loop, never nested in itself, with the count of
// bytes waiting. Nothing here blocks for the line time of a telegram.
//
// Failures of the port itself raise PortError with a German text, as the
// user sees it: "<text> (Fehler: <code>) ", the code being the OS error
// (errno) where known, else -1.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class PortError : public std::exception {
public:
    PortError(const QString &text, int code);
    int Code() const { return m_code; }
    // "<text> (Fehler: <code>) ", with the trailing blank.
    const QString &Message() const { return m_message; }
    // The text alone, without the code.
    const QString &Text() const { return m_text; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_text;
    QString m_message;
    std::string m_what;
    int m_code;
};

// The texts of the port failures.
namespace porterror {
inline const QString kPortInUse = QStringLiteral("COM Port wird bereits benutzt");
inline const QString kCannotOpen = QStringLiteral("COM Port kann nicht geöffnet werden");
inline const QString kBadHandle = QStringLiteral("Falsches Device Handle, Zugriff verweigert");
inline const QString kBufferInit = QStringLiteral("Fehler beim Initialisieren der Lese-/Schreibpuffer");
inline const QString kDcbUpdate = QStringLiteral("Fehler beim Update des Data Control Blocks");
inline const QString kTimeoutUpdate = QStringLiteral("Fehler beim Update der Schnittstellen Timeouts");
inline const QString kWriteError = QStringLiteral("Schreibfehler");
inline const QString kReadError = QStringLiteral("Lesefehler");
inline const QString kNotOpen = QStringLiteral("Port nicht geöffnet, Vorgang wird abgebrochen");
inline const QString kEscapeError = QStringLiteral("EscapeCommFunction Fehler");
} // namespace porterror

enum class LineRate {
    Baud110, Baud300, Baud600, Baud1200, Baud2400, Baud4800, Baud9600, Baud14400, Baud19200, Baud38400
};
// Line rate of a LineRate setting in bit/s.
int BaudRateBits(LineRate rate);

// Handler of received characters: the sender and the number of bytes
// waiting (always above 0, at most ReadBufSize).
using RxCharEvent = std::function<void(QObject *sender, int count)>;

namespace portdetail { class Backend; }

class MbusPort : public QObject {
    Q_OBJECT
public:
    explicit MbusPort(QObject *owner = nullptr);
    ~MbusPort() override;

    // Port settings. DeviceName may change only while the port is closed;
    // the line settings take effect at once on an open port.
    QString DeviceName() const { return m_deviceName; }
    void SetDeviceName(const QString &name);
    LineRate BaudRate() const { return m_baudRate; }
    void SetBaudRate(LineRate rate);
    // Even parity (the M-Bus line's 8E1) or none (8N1): 8 data bits and one
    // stop bit either way, no handshake, as an M-Bus level converter needs
    // none.
    bool EvenParity() const { return m_evenParity; }
    void SetEvenParity(bool on);
    // Bytes handed to OnRxChar per call at most.
    int ReadBufSize() const { return m_readBufSize; }
    void SetReadBufSize(int size) { m_readBufSize = size > 0 ? size : 1; }
    // How long Write waits for bytes the device has not yet taken.
    int WriteTimeout() const { return m_writeTimeout; }
    void SetWriteTimeout(int ms) { m_writeTimeout = ms; }

    // True while the port is open. A device that vanished (USB adapter
    // pulled, TCP peer gone) reads as closed; the next Open tries again.
    bool Enabled() const;
    void Open();
    void Close();
    // Counts the successful opens of this port object; tells a caller that
    // the device behind it may have been replaced since it last looked.
    int OpenCount() const { return m_openCount; }
    // The longest pause this device may put between bytes that the peer sent
    // back to back: 0 while closed. Timing that measures gaps on the line
    // must allow at least this much.
    int DeliveryGapMs() const;
    // True while open on a network port (tcp://, rfc2217://): the serial bytes reach us
    // through a gateway that packs them into pieces (see
    // mbus::NetworkInterCharTimeoutMs). Every network backend says so here,
    // so the link's rule for such ports holds for each of them.
    bool IsNetworkPort() const;
    // False while open on a device that does not keep the parity set (a
    // pseudo-terminal): it passes bytes without a parity bit, and the log
    // says so at each open.
    bool ParityHeld() const;
    // The round trip to a network port's gateway as the port measured it
    // (an RFC 2217 gateway's acknowledgement of the line setting), in ms;
    // -1 when the port has not measured one.
    int RoundTripMs() const;
    // Ends every wait of an rfc2217:// port at once (its connect and the
    // pauses between connect attempts, the gateway's negotiation, its
    // acknowledgement of a new rate): the waiting call raises with EINTR.
    // For a signal or a window that closes. A tcp:// connect finishes
    // within kConnectTimeoutMs. Holds until the next Open or ResumeWaits.
    void CancelWaits() { m_waitsCancelled = true; }
    void ResumeWaits() { m_waitsCancelled = false; }
    // A gateway's packing time: it forwards what came from the meter within
    // this long as one piece. A port's own value comes from its device
    // string, "tcp://host:port?gap=MS" (rfc2217:// alike), for gateways
    // with longer timers.
    static constexpr int kNetworkGapMs = 250;
    static constexpr int kNetworkGapMaxMs = 60000;
    // The gap of a network device string: its "gap" query value, else
    // kNetworkGapMs; nullopt when the value is not a number of 1 to
    // kNetworkGapMaxMs ms.
    static std::optional<int> NetworkGapMs(const QString &device);
    // How long an rfc2217:// port may take to open: a gateway that refuses
    // the connection is asked again, and one still busy with its last
    // master (it takes the connection but answers only once it is free) is
    // waited for, within this bound. The same bounds the wait for its
    // acknowledgement of a new rate. A port's own value comes from its
    // device string, "rfc2217://host:port?connect=MS".
    static constexpr int kGatewayConnectMs = 5000;
    // The bound of a device string: its "connect" query value, else
    // kGatewayConnectMs; nullopt when the value is not a number of 1 to
    // kNetworkGapMaxMs ms.
    static std::optional<int> ConnectBoundMs(const QString &device);
    // Whether a device string names a network port.
    static bool IsNetworkDevice(const QString &device);
    // Whether the baud rate set here reaches the line behind a device
    // string: not through a raw tcp:// gateway, whose serial side keeps the
    // rate of its own setup.
    static bool CanSetBaudRate(const QString &device);
    // A USB serial adapter hands bytes to the host in pieces: an FTDI chip
    // that keeps its default 16 ms latency timer (the driver refused low
    // latency) delivers every 16 ms; USB frame scheduling and a busy desktop
    // add several milliseconds.
    static constexpr int kSerialDeliveryGapMs = 30;

    // Why the port reads as closed although nobody closed it: the device
    // went away (hang-up, USB adapter pulled, TCP peer closed). The OS error
    // code of that failure, or -1 when there is none; 0 while the port is
    // open or was closed on purpose.
    int DeviceLostCode() const { return m_lostCode; }

    // Hands all bytes to the device. Returns `count`, or -1 when the device
    // has not taken them within WriteTimeout. Raises "Schreibfehler" when the
    // write cannot be started (port closed, device refuses).
    virtual int Write(const char *data, int count);
    // Takes up to `count` waiting bytes; returns how many (0 if none).
    // Raises "Lesefehler" when the port is closed.
    virtual int Read(char *data, int count);
    // Number of received bytes waiting to be read.
    int InQueCount() const { return int(m_rx.size()); }
    // Drops every byte received and not yet read.
    void PurgeIn();
    // Hands bytes that the device already holds, and those received but not
    // yet handed on, to OnRxChar now rather than at the event loop's next
    // turn: a time-out about to be judged on a busy machine must not call a
    // line quiet whose bytes are only waiting to be read. True when OnRxChar
    // took any. Not from inside OnRxChar.
    bool DeliverWaiting();
    void SetRTSState(bool on);
    void SetDTRState(bool on);

    RxCharEvent OnRxChar;
    // Whether OnRxChar runs no events. Then bytes are handed to it as soon
    // as the device reports them, from within that report, rather than from
    // an event posted for the next turn of the event loop: at 2400 baud a
    // byte costs one turn instead of two. A handler that processes events
    // must leave it off (the default): bytes that arrive meanwhile would
    // stay with the device until it returns.
    void SetRxCharRunsNoEvents(bool on) { m_rxCharRunsNoEvents = on; }

signals:
    // The port has opened: by Open, also where an exchange opens a port that
    // was closed. The log names the device it stands for.
    void Opened();

public:

    // Maps a port name to a device, per port object: the owner's port map
    // (COM1..COM4 from the configuration file). Without one, the default
    // maps "COMn" to /dev/ttyS(n-1) and passes every other name (a device
    // path, "tcp://host:port") through.
    using PortResolver = std::function<QString(const QString &portName)>;
    void SetPortResolver(PortResolver resolver) { m_portResolver = std::move(resolver); }  // nullptr: default
    QString ResolvePort(const QString &portName) const;
    static QString DefaultPortResolver(const QString &portName);

    // How long a TCP connect may take before the open fails (ms), name
    // lookup included. The open waits in the event loop meanwhile (events
    // run, as in an exchange's wait), at most this long.
    static constexpr int kConnectTimeoutMs = 3000;

private:
    void ApplyLineSettings();
    void OnBytesArrived(const QByteArray &bytes);
    void OnDeviceLost(int code);
    void PostDelivery();
    void DeliverRxChar();

    QString m_deviceName;
    PortResolver m_portResolver;
    LineRate m_baudRate = LineRate::Baud9600;
    bool m_evenParity = false;
    int m_readBufSize = 4096;
    int m_writeTimeout = 1000;

    std::unique_ptr<portdetail::Backend> m_backend;
    QByteArray m_rx;                 // received, not yet read
    qint64 m_bytesTaken = 0;         // bytes read from m_rx so far
    bool m_deliveryPosted = false;   // a DeliverRxChar is queued
    bool m_inRxChar = false;         // OnRxChar is running
    bool m_rxCharRunsNoEvents = false; // see SetRxCharRunsNoEvents
    int m_lostCode = 0;              // see DeviceLostCode()
    int m_openCount = 0;             // see OpenCount()
    bool m_waitsCancelled = false;   // see CancelWaits()
};
