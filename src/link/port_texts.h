#pragma once
// What the log and the command line say about a port besides the message of
// a port failure: which device a port name stands for, that it opened, and
// why it failed, in words. The message boxes keep the failure's own text and
// code ("COM Port kann nicht geöffnet werden (Fehler: 13) "); these lines add
// what a technician needs to fix it:
//   "COM1 = /dev/ttyUSB0 geöffnet"
//   "COM1 = /dev/ttyUSB0: Zugriff verweigert – Benutzer in der Gruppe dialout?"
//   "tcp://192.0.2.10:10001: Verbindung abgelehnt"   (a device given directly)

#include <QString>

class PortError;
class MbusPort;

namespace porttext {

// "COM1 = /dev/ttyUSB0"; the device alone when the name is the device itself.
QString DeviceText(const QString &portName, const QString &device);

// The reason of a port failure in German words, from the failure's text and
// its code (the OS error code, or -1) and the device it concerns.
QString Reason(const QString &failureText, int code, const QString &device);

// "<port = device> geöffnet".
QString Opened(const QString &portName, const QString &device);
// "<port = device>: <reason>".
QString Failed(const QString &portName, const QString &device, const PortError &error);

// The same for the port an MbusPort has chosen, with its own port resolver.
QString Opened(const MbusPort &comm);
QString Failed(const MbusPort &comm, const PortError &error);

} // namespace porttext
