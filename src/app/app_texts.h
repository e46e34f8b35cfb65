#pragma once
// The window's own texts: the status bar's note of a running command and the
// names of the commands in it.

#include <QString>

namespace texts {

inline const QString kCommandRunning = QStringLiteral("Befehl läuft: %1");
inline const QString kCommandRefused = QStringLiteral("Befehl läuft: %1 (%2 abgelehnt)");
inline const QString kCommandRead = QStringLiteral("Lesen");
inline const QString kCommandWrite = QStringLiteral("Schreiben");
inline const QString kCommandReset = QStringLiteral("Appl.-Reset");
inline const QString kCommandMeterBaud = QStringLiteral("M-Bus-Baudrate");
inline const QString kCommandFreeze = QStringLiteral("Freeze");
inline const QString kCommandRtc = QStringLiteral("RTC-Kalibrationsmodus");
inline const QString kCommandPort = QStringLiteral("COM-Port");

} // namespace texts
