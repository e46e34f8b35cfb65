// The serial device backend on POSIX systems (Linux): QSerialPort for the
// line, and what only the system tells: whether a device is a
// pseudo-terminal, whether it kept the parity bit, the driver's low-latency
// flag, the bytes the kernel holds for a descriptor, and the device a "COMn"
// name stands for. A port to another system replaces this one file.

#include "port_backend.h"

#include <QRegularExpression>
#include <QSerialPort>

#include <cerrno>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

namespace portdetail {

namespace {

// errno of the call that just failed, or -1 when the OS gave none.
int LastErrno(int saved)
{
    return saved > 0 ? saved : -1;
}

// A serial character device through QSerialPort: 8E1 and friends, exclusive
// open (TIOCEXCL plus the UUCP lock file), no handshake.
class SerialBackend final : public Backend {
public:
    SerialBackend(const QString &path, const LineSettings &settings, Callbacks callbacks)
        : m_callbacks(std::move(callbacks))
    {
        // A path that exists but is no character device (a plain file, a
        // directory) is not a port at all.
        struct stat st {};
        if (::stat(path.toLocal8Bit().constData(), &st) == 0 && !S_ISCHR(st.st_mode))
            Raise(porterror::kBadHandle, -1);

        m_port = new QSerialPort;
        m_port->setPortName(path);
        // Open with QSerialPort's neutral defaults (9600 8N1), then apply our
        // line settings one by one, so that a refused setting is told apart
        // from a device that cannot be opened.
        errno = 0;
        if (!m_port->open(QIODevice::ReadWrite)) {
            const int code = OpenErrorCode(m_port->error(), errno);
            Discard();
            Raise(porterror::kCannotOpen, code);
        }
        try {
            applySettings(settings);
        } catch (...) {
            Discard();
            throw;
        }
        RequestLowLatency();
        QObject::connect(m_port, &QSerialPort::readyRead, m_port, [this] {
            m_callbacks.bytesArrived(m_port->readAll());
        });
        QObject::connect(m_port, &QSerialPort::errorOccurred, m_port, [this](QSerialPort::SerialPortError e) {
            OnError(e, errno);
        });
    }

    ~SerialBackend() override { Discard(); }

    bool isOpen() const override { return m_port && m_port->isOpen(); }

    void applySettings(const LineSettings &s) override
    {
        if (Apply(s)) {
            m_parityHeld = !s.evenParity || ParityInForce();
            return;
        }
        const int code = LastErrno(errno);
        m_port->clearError();
        // A pseudo-terminal (socat, tty0tty, a simulator behind a pty pair)
        // has no wire to put a parity bit on and may refuse one: it serves
        // without, and the log says so.
        if (s.evenParity && IsPseudoTerminal()) {
            LineSettings withoutParity = s;
            withoutParity.evenParity = false;
            if (Apply(withoutParity)) {
                m_parityHeld = false;
                return;
            }
            m_port->clearError();
        }
        Raise(porterror::kDcbUpdate, code);
    }

    bool parityHeld() const override { return m_parityHeld; }

private:
    // Sets the line; false with errno set when the device refuses a setting.
    bool Apply(const LineSettings &s)
    {
        errno = 0;
        return m_port->setBaudRate(s.baud) && m_port->setDataBits(QSerialPort::Data8)
            && m_port->setParity(s.evenParity ? QSerialPort::EvenParity : QSerialPort::NoParity)
            && m_port->setStopBits(QSerialPort::OneStop) && m_port->setFlowControl(QSerialPort::NoFlowControl);
    }

    // Linux keeps the pseudo-terminal slaves on majors 136 to 143.
    bool IsPseudoTerminal() const
    {
        struct stat st {};
        return ::fstat(int(m_port->handle()), &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136
            && major(st.st_rdev) <= 143;
    }

    // Whether the device kept the parity bit it was given: a pty takes the
    // setting without complaint and drops it.
    bool ParityInForce() const
    {
        termios tio {};
        return ::tcgetattr(int(m_port->handle()), &tio) != 0 || (tio.c_cflag & PARENB) != 0;
    }

public:

    qint64 write(const char *data, int count, int &errorCode) override
    {
        m_writeFailed = false;
        errno = 0;
        const qint64 n = m_port->write(data, count);
        // QSerialPort queues the bytes; flush hands them to the driver now,
        // without waiting for the line.
        if (n >= 0)
            m_port->flush();
        if (n < 0 || m_writeFailed) {
            errorCode = m_writeFailed ? m_writeErrno : LastErrno(errno);
            return -1;
        }
        return n;
    }

    bool waitWritten(int timeoutMs) override
    {
        return WaitForBytesWritten(m_port, timeoutMs);
    }

    void purgeInput() override
    {
        m_port->clear(QSerialPort::Input);
        m_port->readAll();
    }

    void setRts(bool on) override
    {
        errno = 0;
        if (!m_port->setRequestToSend(on)) {
            const int code = LastErrno(errno);
            m_port->clearError();
            // A pseudo-terminal has no modem lines to set.
            if (!IsPseudoTerminal())
                Raise(porterror::kEscapeError, code);
        }
    }

    void setDtr(bool on) override
    {
        errno = 0;
        if (!m_port->setDataTerminalReady(on)) {
            const int code = LastErrno(errno);
            m_port->clearError();
            // A pseudo-terminal has no modem lines to set.
            if (!IsPseudoTerminal())
                Raise(porterror::kEscapeError, code);
        }
    }

    int deliveryGapMs() const override { return MbusPort::kSerialDeliveryGapMs; }
    void takePending() override
    {
        // What the driver holds and Qt has not yet read: a zero wait reads
        // it (its readyRead hands it on).
        if (m_port->isOpen() && PendingInSystem(m_port->handle()))
            m_port->waitForReadyRead(0);
    }

private:
    // Asks the driver to pass received bytes on at once instead of batching
    // them (a USB adapter's latency timer drops from 16 ms to 1 ms). Only a
    // wish: a driver that does not know the flag (a pty, a plain UART) or
    // refuses it leaves the port as it is.
    void RequestLowLatency()
    {
        serial_struct info {};
        const int fd = int(m_port->handle());
        if (::ioctl(fd, TIOCGSERIAL, &info) != 0)
            return;
        info.flags |= ASYNC_LOW_LATENCY;
        (void)::ioctl(fd, TIOCSSERIAL, &info);
    }

    // errno of a failed open. QSerialPort locks the device (UUCP lock file)
    // before it opens it; when another holder has the lock, errno tells
    // nothing about it, and the device is busy.
    static int OpenErrorCode(QSerialPort::SerialPortError error, int savedErrno)
    {
        switch (error) {
        case QSerialPort::PermissionError:
            return savedErrno == EACCES || savedErrno == EPERM || savedErrno == EBUSY ? savedErrno : EBUSY;
        case QSerialPort::DeviceNotFoundError:
            return savedErrno == ENOENT || savedErrno == ENODEV || savedErrno == ENXIO ? savedErrno : ENOENT;
        default:
            return LastErrno(savedErrno);
        }
    }

    void OnError(QSerialPort::SerialPortError e, int savedErrno)
    {
        switch (e) {
        case QSerialPort::NoError:
            return;
        case QSerialPort::ResourceError:
        case QSerialPort::ReadError:
            // A tty read fails only when the device has gone (USB adapter
            // pulled, hang-up), and QSerialPort reports it again at every
            // read notification while the descriptor stays open. Close, so
            // that the next exchange opens the device again.
            // A hang-up shows as a read of 0 bytes, which sets no errno:
            // whatever errno holds then is stale, and the device's own
            // answer from here on is EIO.
            m_port->clearError();
            m_port->close();
            m_callbacks.deviceLost(savedErrno > 0 && e == QSerialPort::ReadError ? savedErrno : EIO);
            return;
        case QSerialPort::WriteError:
            m_writeFailed = true;
            m_writeErrno = LastErrno(savedErrno);
            m_port->clearError();
            return;
        default:
            // Failed settings and similar are raised where they are made.
            return;
        }
    }

    void Discard()
    {
        if (!m_port)
            return;
        m_port->disconnect();
        m_port->close();
        // We may be inside one of the port's own signals.
        m_port->deleteLater();
        m_port = nullptr;
    }

    Callbacks m_callbacks;
    QSerialPort *m_port = nullptr;
    bool m_parityHeld = true;
    bool m_writeFailed = false;
    int m_writeErrno = -1;
};

} // namespace

std::unique_ptr<Backend> MakeSerialBackend(const QString &path, const LineSettings &settings, Callbacks callbacks)
{
    return std::make_unique<SerialBackend>(path, settings, std::move(callbacks));
}

bool PendingInSystem(qintptr descriptor)
{
    int count = 0;
    return descriptor >= 0 && ::ioctl(int(descriptor), FIONREAD, &count) == 0 && count > 0;
}

QString DefaultSerialDevice(const QString &portName)
{
    static const QRegularExpression com(QStringLiteral("^COM([1-9][0-9]*)$"));
    const QRegularExpressionMatch m = com.match(portName);
    if (m.hasMatch())
        return QStringLiteral("/dev/ttyS%1").arg(m.captured(1).toInt() - 1);
    return portName;
}

} // namespace portdetail
