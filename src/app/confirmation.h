#pragma once
// What the window asks before a telegram changes what a meter is: every
// value a write sends, each as the meter held it and as sent, and the
// questions of the single-telegram commands (freeze, application reset,
// baud rate, RTC calibration mode). Without widgets; the box that asks is
// Confirm (messages.h).

#include "link_controller.h"
#include "meter_session.h"
#include "meter_values.h"
#include "write_command.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

namespace texts {
inline const QString kConfirmWriteCaption = QStringLiteral("Schreiben bestätigen");
inline const QString kConfirmBaudCaption = QStringLiteral("M-Bus-Baudrate bestätigen");
inline const QString kConfirmFreezeCaption = QStringLiteral("Freeze bestätigen");
inline const QString kConfirmResetCaption = QStringLiteral("Appl.-Reset bestätigen");
inline const QString kConfirmRtcCaption = QStringLiteral("RTC-Kalibrationsmodus bestätigen");
// %1 the address, %2 the ID the read found there.
inline const QString kConfirmWriteTarget = QStringLiteral("Zähler an M-Bus Adresse %1, ID %2:");
inline const QString kConfirmBroadcastTarget = QStringLiteral("Alle Zähler am Bus (M-Bus Adresse 255):");
inline const QString kConfirmChange = QStringLiteral("%1: %2 -> %3");
inline const QString kConfirmUnchanged = QStringLiteral("%1: %2 (unverändert)");
inline const QString kConfirmWriteQuestion = QStringLiteral("Diese Werte schreiben?");
// %1 the address, %2 the new rate.
inline const QString kConfirmBaudQuestion = QStringLiteral(
    "M-Bus-Baudrate des Zählers an M-Bus Adresse %1 auf %2 Baud stellen?\r\n"
    "Der PC folgt und arbeitet danach ebenfalls mit %2 Baud.");
inline const QString kConfirmFreezeQuestion = QStringLiteral(
    "Freeze an alle Zähler am Bus senden (M-Bus Adresse 255)?\r\n"
    "Jeder Zähler am Bus überschreibt seine Stichtagswerte mit seinen aktuellen Energiewerten.");
// %1 the address.
inline const QString kConfirmResetQuestion =
    QStringLiteral("Application Reset an den Zähler an M-Bus Adresse %1 senden?");
inline const QString kConfirmResetAllQuestion = QStringLiteral(
    "Application Reset an alle Zähler am Bus senden (M-Bus Adresse 255)?");
inline const QString kConfirmRtcOnQuestion = QStringLiteral(
    "RTC-Kalibrationsmodus des Zählers an M-Bus Adresse %1 einschalten?\r\n"
    "Der Zähler gibt dann ein 1-Hz-Signal seiner Uhr aus.");
inline const QString kConfirmRtcOffQuestion = QStringLiteral(
    "RTC-Kalibrationsmodus des Zählers an M-Bus Adresse %1 ausschalten?\r\n"
    "Dazu wird ein Application Reset gesendet.");
inline const QString kConfirmWrite = QStringLiteral("Schreiben");
inline const QString kConfirmSend = QStringLiteral("Senden");
inline const QString kConfirmCancel = QStringLiteral("Abbrechen");
// What the read-back after a write found, in the log; %1 lists the values.
inline const QString kWriteTakenLog = QStringLiteral("Zurückgelesen: der Zähler hat alle Werte übernommen.");
inline const QString kWriteNotTakenLog = QStringLiteral("Zurückgelesen: nicht übernommen: %1");
inline const QString kWriteNotTakenMessage =
    QStringLiteral("Der Zähler hat das Schreiben quittiert, aber nicht übernommen:\r\n%1");
inline const QString kWriteDeclinedLog = QStringLiteral("Schreiben abgebrochen, nichts gesendet.");
// A command the user cancelled at its question; %1 the command.
inline const QString kCommandDeclinedLog = QStringLiteral("%1 abgebrochen, nichts gesendet.");
} // namespace texts

namespace confirm {

// One value a write sends, as the window shows it ("17", "00420815",
// "4711,042 kWh", "A2", "16.12.26_01:30").
struct SentValue {
    QString label;
    QString before;  // as the meter held it; "?" where unknown
    QString after;   // as sent
    // The meter holds something else afterwards. Always so for the clock:
    // the meter's own has moved on since it was read.
    bool changes = false;
    bool operator==(const SentValue &) const = default;
};

// Every value `sent` carries, in the telegram's order, against what the
// meter held in the answer of the read ahead of the write.
QList<SentValue> SentValues(const meter::WriteInput &sent, const TMeterHeader &header, const QByteArray &answer);
// ... of a write to every meter (255): what each held is unknown.
QList<SentValue> SentValues(const meter::WriteInput &sent);

// Whether any value sent changes the meter: a write that only sends back
// what was read goes without a question.
bool ChangesMeter(const QList<SentValue> &values);

// The write's question: the target (address and the ID read), one line per
// value sent (old -> new, or unchanged), the question.
QString WriteQuestion(uint8_t address, const QString &idRead, const QList<SentValue> &values);
// ... to every meter on the bus.
QString BroadcastWriteQuestion(const QList<SentValue> &values);
// The baud-rate change's question: the new rate, and that the PC follows.
QString BaudQuestion(uint8_t address, int baud);
// The application reset's question; at 255 it names every meter.
QString ResetQuestion(uint8_t address);
// The RTC calibration mode's question, switching it `on` or off.
QString RtcQuestion(uint8_t address, bool on);

} // namespace confirm
