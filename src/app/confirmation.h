#pragma once
// What the window asks before a telegram changes what a meter is: the
// changes a write makes, each as old -> new, and the questions of the
// write and of the meter's baud-rate change. Without widgets; the box that
// asks is Confirm (messages.h).

#include "mb_lay2.h"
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
// %1 the address, %2 the ID the read found there.
inline const QString kConfirmWriteTarget = QStringLiteral("Zähler an M-Bus Adresse %1, ID %2:");
inline const QString kConfirmChange = QStringLiteral("%1: %2 -> %3");
inline const QString kConfirmWriteQuestion = QStringLiteral("Diese Werte schreiben?");
// %1 the address, %2 the new rate.
inline const QString kConfirmBaudQuestion = QStringLiteral(
    "M-Bus-Baudrate des Zählers an M-Bus Adresse %1 auf %2 Baud stellen?\r\n"
    "Der PC folgt und arbeitet danach ebenfalls mit %2 Baud.");
inline const QString kConfirmWrite = QStringLiteral("Schreiben");
inline const QString kConfirmCancel = QStringLiteral("Abbrechen");
// What the read-back after a write found, in the log; %1 lists the values.
inline const QString kWriteTakenLog = QStringLiteral("Zurückgelesen: der Zähler hat alle Werte übernommen.");
inline const QString kWriteNotTakenLog = QStringLiteral("Zurückgelesen: nicht übernommen: %1");
inline const QString kWriteNotTakenMessage =
    QStringLiteral("Der Zähler hat das Schreiben quittiert, aber nicht übernommen:\r\n%1");
inline const QString kWriteDeclinedLog = QStringLiteral("Schreiben abgebrochen, nichts gesendet.");
} // namespace texts

namespace confirm {

// One value a write changes.
struct Change {
    QString label;
    QString before;
    QString after;
    bool operator==(const Change &) const = default;
};

// The values whose change is asked about, each as the window shows it
// ("17", "00420815", "4711.042 kWh", "ABC", "A2"). Empty: not written (for
// the values of a write) or not known.
struct Values {
    QString primaryAddress;
    QString id;
    QString importEnergy;
    QString exportEnergy;
    QString manufacturer;
    QString ratedCurrent;
    QString inputVoltage;
    QString deviceType;
};

// What the meter holds, from the answer of the read ahead of the write.
Values HeldValues(const TMeterHeader &header, const QByteArray &answer);
// What the write sets: the enabled fields only; the primary address and the
// ID always.
Values WrittenValues(const meter::WriteInput &in);

// The values written that differ from those held, in the window's order.
// The clock, the due date and the fabrication date are not among them: they
// are set as a matter of course and asked about by nobody.
QList<Change> Changes(const Values &held, const Values &written);

// The write's question: the target (address and the ID read), one line per
// change, the question.
QString WriteQuestion(uint8_t address, const QString &idRead, const QList<Change> &changes);
// The baud-rate change's question: the new rate, and that the PC follows.
QString BaudQuestion(uint8_t address, int baud);

// A value of the write as the window labels it.
QString ValueLabel(session::WriteValue value);

} // namespace confirm
