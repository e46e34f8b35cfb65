#pragma once
// The window's own texts: the status bar's note of a running command and the
// names of the commands in it.

#include <QString>
#include <QStringList>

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

namespace texts {

// The menu bar and its windows.
inline const QString kMenuFile = QStringLiteral("Datei");
inline const QString kMenuQuit = QStringLiteral("Beenden");
inline const QString kMenuBus = QStringLiteral("Bus");
inline const QString kMenuOverview = QStringLiteral("Übersicht…");
inline const QString kMenuHelp = QStringLiteral("Hilfe");
inline const QString kMenuManual = QStringLiteral("Handbuch");
inline const QString kMenuAbout = QStringLiteral("Über qzrmbus");
inline const QString kManualTitle = QStringLiteral("qzrmbus – Handbuch");
inline const QString kAboutTitle = QStringLiteral("Über qzrmbus");
// Version, then commit.
inline const QString kAboutText = QStringLiteral(
    "<p><b>qzrmbus %1</b></p>"
    "<p>M-Bus-Master für den QZR-Energiezähler (EN 13757-2, EN 13757-3)</p>"
    "<p>Commit: %2</p>"
    "<p>Lizenz: GNU General Public License, Version 3 oder später "
    "(GPL-3.0-or-later). Dieses Programm ist freie Software und wird ohne "
    "jede Gewährleistung bereitgestellt; der vollständige Lizenztext steht in "
    "der Datei COPYING und unter "
    "<a href=\"https://www.gnu.org/licenses/gpl-3.0.html\">gnu.org/licenses/gpl-3.0.html</a>.</p>");

} // namespace texts
