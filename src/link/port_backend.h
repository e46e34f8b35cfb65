#pragma once
// The device behind an MbusPort: the interface each backend (serial device, TCP
// stream, RFC 2217 gateway, in-process line) implements, and the factories
// of those that live in files of their own.
//
// The in-process line ("inproc:" as the device name) is a port without a
// device: always open once opened, it takes every write at once, receives
// nothing on its own and puts no delivery gap between bytes. A test or a
// fuzz target that overrides MbusPort::Read and MbusPort::Write feeds the link
// controller directly through it, with no socket and no event of its own.
// Named ("inproc:NAME") it connects to the peer listening under that name
// in the same program (inprocess_peer.h), the meter simulator.

#include "port.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QIODevice>
#include <QString>

#include <functional>
#include <memory>

namespace portdetail {

// 8 data bits, one stop bit, no handshake; the rate and the parity as set.
struct LineSettings {
    int baud;
    bool evenParity;
};

// What a backend reports back to its MbusPort. Called from the device's own
// signals; none of them may destroy the backend.
struct Callbacks {
    std::function<void(const QByteArray &)> bytesArrived;
    // The device is gone; the backend is closed. The OS error code of the
    // failure, or -1 when there is none (a TCP peer that closed).
    std::function<void(int code)> deviceLost;
    // True once MbusPort::CancelWaits was called: every wait of the backend
    // (connect, negotiation, a rate's acknowledgement) ends at once and its
    // call raises with EINTR. Unset: never.
    std::function<bool()> waitsCancelled;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual bool isOpen() const = 0;
    virtual void applySettings(const LineSettings &settings) = 0;
    // -1 when the device refuses the bytes (the write cannot be started),
    // else the count handed over; `errorCode` gets errno or -1 on refusal.
    virtual qint64 write(const char *data, int count, int &errorCode) = 0;
    // Waits up to `timeoutMs` until the device has taken every byte.
    virtual bool waitWritten(int timeoutMs) = 0;
    virtual void purgeInput() = 0;
    virtual void setRts(bool on) = 0;
    virtual void setDtr(bool on) = 0;
    // See MbusPort::DeliveryGapMs and MbusPort::IsNetworkPort.
    virtual int deliveryGapMs() const = 0;
    virtual bool network() const { return false; }
    // See MbusPort::ParityHeld.
    virtual bool parityHeld() const { return true; }
    // See MbusPort::RoundTripMs; -1 while not measured.
    virtual int roundTripMs() const { return -1; }
    // Hands what the device holds and has not yet reported to bytesArrived
    // on at once (a purge that must see every byte before it drops them).
    virtual void takePending() {}
};

// Raises the port failure `text` (PortError) with the OS error `code`.
[[noreturn]] void Raise(const QString &text, int code);

// Waits up to `timeoutMs` until `device` has taken every byte.
bool WaitForBytesWritten(QIODevice *device, int timeoutMs);

// Runs the event loop until `done` holds or the deadline has passed; sleeps
// while nothing happens (a timer wakes it at the deadline).
void WaitUntil(const std::function<bool()> &done, const QDeadlineTimer &deadline);
// Whether the MbusPort behind `callbacks` has cancelled its waits.
bool WaitsCancelled(const Callbacks &callbacks);

// The platform's serial side, in a file of its own (port_serial_posix.cpp):
// a port to another system replaces that one file.
// The serial device at `path`: 8E1 and friends, exclusive use, no handshake.
std::unique_ptr<Backend> MakeSerialBackend(const QString &path, const LineSettings &settings,
                                           Callbacks callbacks);
// The device a port name stands for when nobody maps it: "COMn" names the
// system's n-th serial port; any other name stands for itself.
QString DefaultSerialDevice(const QString &portName);
// Whether the system holds received bytes for the descriptor (a serial
// device, a socket) that nobody has read yet.
bool PendingInSystem(qintptr descriptor);

// A TCP stream to `url` (its host and port; the scheme is the caller's),
// connected by `deadline`, Nagle off.
std::unique_ptr<Backend> MakeTcpBackend(const QString &url, int gapMs, Callbacks callbacks,
                                        const QDeadlineTimer &deadline);

// "rfc2217://host:port", any case: a TCP stream that speaks the Telnet COM
// port option and sets the gateway's serial line. The connection and the
// negotiation together take at most `connectMs` (see MbusPort::ConnectBoundMs).
bool IsRfc2217Device(const QString &device);
std::unique_ptr<Backend> MakeRfc2217Backend(const QString &url, int gapMs, int connectMs,
                                            const LineSettings &settings, Callbacks callbacks);

// "inproc:" or "inproc:NAME", any case; "...?gap=MS" stands for a network
// port whose gateway packs for MS (see MbusPort::NetworkGapMs) and, as a raw
// TCP gateway, cannot set the line's rate; "inproc:?delivery=MS" for a
// serial port whose adapter delivers in pieces up to MS apart.
bool IsInProcessDevice(const QString &device);
bool IsInProcessNetworkDevice(const QString &device);
std::unique_ptr<Backend> MakeInProcessBackend(const QString &device, const LineSettings &settings,
                                              Callbacks callbacks);

} // namespace portdetail
