#include "port_texts.h"

#include "port.h"

#include <QUrl>

#include <cerrno>

namespace porttext {

namespace {

bool Is(const QString &text, const QString &failure)
{
    return text == failure;
}

// The OS error codes a port open, read or write reports on Linux: the
// serial device's (open(2) on a tty, the UUCP lock) and the TCP connect's.
QString ErrnoReason(int code)
{
    switch (code) {
    case EACCES:
    case EPERM:
        return QStringLiteral("Zugriff verweigert – Benutzer in der Gruppe dialout?");
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return QStringLiteral("Gerät nicht vorhanden");
    case EBUSY:
        return QStringLiteral("Gerät belegt – von einem anderen Programm geöffnet?");
    case EIO:
        return QStringLiteral("Ein-/Ausgabefehler – Gerät getrennt?");
    case ECONNREFUSED:
        return QStringLiteral("Verbindung abgelehnt");
    case ETIMEDOUT:
        return QStringLiteral("keine Verbindung in der Wartezeit");
    case ENETUNREACH:
    case EHOSTUNREACH:
        return QStringLiteral("Netz oder Gegenstelle nicht erreichbar");
    case EINTR:
        return QStringLiteral("abgebrochen");
    case ECONNRESET:
    case EPIPE:
        return QStringLiteral("Verbindung von der Gegenstelle getrennt");
    default:
        return QString();
    }
}

} // namespace

QString DeviceText(const QString &portName, const QString &device)
{
    if (device.isEmpty() || device == portName)
        return portName;
    return portName + QStringLiteral(" = ") + device;
}

QString Reason(const QString &failureText, int code, const QString &device)
{
    // Failures whose kind says more than any code.
    if (Is(failureText, porterror::kPortInUse))
        return QStringLiteral("Port ist bereits geöffnet");
    if (Is(failureText, porterror::kBadHandle))
        return QStringLiteral("kein serielles Gerät");
    if (Is(failureText, porterror::kNotOpen))
        return QStringLiteral("Port nicht geöffnet");
    if (Is(failureText, porterror::kDcbUpdate))
        return code == ETIME ? QStringLiteral("Baudrate vom Gateway nicht bestätigt")
                             : QStringLiteral("Baudrate oder Zeichenformat vom Gerät abgelehnt");
    // An RFC 2217 gateway that took the connection but not the COM port
    // option.
    if (Is(failureText, porterror::kCannotOpen) && code == EPROTONOSUPPORT)
        return QStringLiteral("Gateway lehnt die COM-Port-Steuerung (RFC 2217) ab – dann tcp:// verwenden");
    if (Is(failureText, porterror::kCannotOpen) && code == ETIME)
        return QStringLiteral("keine Antwort auf die COM-Port-Steuerung (RFC 2217) – Gateway ohne RFC 2217? "
                              "Dann tcp:// verwenden");
    if (Is(failureText, porterror::kEscapeError))
        return QStringLiteral("RTS/DTR vom Gerät abgelehnt");

    if (const QString reason = ErrnoReason(code); !reason.isEmpty())
        return reason;

    if (MbusPort::IsNetworkDevice(device) && Is(failureText, porterror::kCannotOpen) && !MbusPort::NetworkGapMs(device))
        return QStringLiteral("ungültiger Wert gap, erwartet 1 bis %1 ms").arg(MbusPort::kNetworkGapMaxMs);
    if (MbusPort::IsNetworkDevice(device) && Is(failureText, porterror::kCannotOpen) && !MbusPort::ConnectBoundMs(device))
        return QStringLiteral("ungültiger Wert connect, erwartet 1 bis %1 ms").arg(MbusPort::kNetworkGapMaxMs);

    // A network port that fails without an OS code: the address cannot be
    // used as it stands, or its host name has no address.
    if (MbusPort::IsNetworkDevice(device) && Is(failureText, porterror::kCannotOpen)) {
        const QUrl url(device);
        if (!url.isValid() || url.host().isEmpty() || url.port() <= 0)
            return QStringLiteral("ungültige Adresse, erwartet %1://Rechner:Port").arg(url.scheme().toLower());
        return QStringLiteral("Rechnername unbekannt");
    }
    if (Is(failureText, porterror::kReadError) && code < 0)
        return QStringLiteral("Verbindung getrennt");
    if (code > 0)
        return QStringLiteral("Betriebssystemfehler %1").arg(code);
    return failureText;
}

QString Opened(const QString &portName, const QString &device)
{
    return DeviceText(portName, device) + QStringLiteral(" geöffnet");
}

QString Failed(const QString &portName, const QString &device, const PortError &error)
{
    return DeviceText(portName, device) + QStringLiteral(": ") + Reason(error.Text(), error.Code(), device);
}

QString Opened(const MbusPort &comm)
{
    const QString opened = Opened(comm.DeviceName(), comm.ResolvePort(comm.DeviceName()));
    return comm.ParityHeld() ? opened : opened + QStringLiteral(" – Parität wird vom Gerät nicht gehalten (Pseudo-Terminal?)");
}

QString Failed(const MbusPort &comm, const PortError &error)
{
    return Failed(comm.DeviceName(), comm.ResolvePort(comm.DeviceName()), error);
}

} // namespace porttext
