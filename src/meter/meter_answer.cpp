/*
 * Sorts a received long frame into meter data, an application error or no valid answer, words the
 * German messages for the last two, and reads the identity an answer carries. CheckAnswer and
 * AnswerHeader are independent entry points without shared state; both take their bound from
 * DataEnd and compare a field's position with it before reading the field.
 */
#include "meter_answer.h"

#include "mbus_records.h"

#include <algorithm>

namespace meter {

namespace {

// 68 L L 68 C A CI: positions of the C, A and CI fields.
constexpr int kCPos = 4;
constexpr int kAPos = 5;
constexpr int kCiPos = 6;

// The user data end before the checksum: at L + 4, or where the frame ends.
int DataEnd(const QByteArray &frame)
{
    if (frame.size() < 2)
        return 0;
    // With L = 0x4D the bound is 77 + 4 = 81, one past the last user byte, so `end > pos` means
    // that the byte at pos is data. The uint8_t cast keeps an L above 127 from turning negative
    // where char is signed.
    return std::min(int(uint8_t(frame[1])) + 4, int(frame.size()));
}

} // namespace

bool IsRspUd(uint8_t cField)
{
    // The mask drops bits 4 and 5: 0x38 becomes 0x08 and passes, 0x53 becomes 0x43 and fails.
    return (cField & 0xCF) == mbus::kCRspUd;
}

AnswerCheck CheckAnswer(const QByteArray &frame)
{
    AnswerCheck a;
    const int end = DataEnd(frame);
    // A missing C field reads as 0, which is no RSP_UD, so an empty frame ends as NotRspUd.
    a.cField = end > kCPos ? uint8_t(frame[kCPos]) : 0;
    a.ci = end > kCiPos ? uint8_t(frame[kCiPos]) : 0;
    if (!IsRspUd(a.cField)) {
        a.kind = AnswerKind::NotRspUd;
        return a;
    }
    if (end > kCiPos && a.ci == kCiApplicationError) {
        a.kind = AnswerKind::ApplicationError;
        a.errorCode = end > kCiPos + 1 ? uint8_t(frame[kCiPos + 1]) : 0;
    }
    return a;
}

QString ApplicationErrorText(uint8_t code)
{
    switch (code) {
    case 0: return QStringLiteral("nicht näher bezeichneter Fehler");
    case 1: return QStringLiteral("CI-Feld nicht unterstützt");
    case 2: return QStringLiteral("Puffer zu lang, gekürzt");
    case 3: return QStringLiteral("zu viele Datensätze");
    case 4: return QStringLiteral("vorzeitiges Ende eines Datensatzes");
    case 5: return QStringLiteral("mehr als 10 DIFE");
    case 6: return QStringLiteral("mehr als 10 VIFE");
    case 8: return QStringLiteral("Anwendung zu beschäftigt für die Auslesung");
    case 9: return QStringLiteral("zu viele Auslesungen");
    default: return QStringLiteral("reservierter Fehlercode");
    }
}

QString ApplicationErrorMessage(uint8_t code)
{
    return QStringLiteral("Der Zähler meldet einen Anwendungsfehler: %1 (%2)").arg(code).arg(ApplicationErrorText(code));
}

QString NotRspUdMessage(uint8_t cField)
{
    // The byte is formatted on its own so that toUpper touches the two digits and not the
    // sentence.
    return QStringLiteral("Keine gültige Antwort: C-Feld %1 ist kein RSP_UD")
        .arg(QStringLiteral("%1").arg(cField, 2, 16, QLatin1Char('0')).toUpper());
}

TMeterHeader AnswerHeader(const QByteArray &frame)
{
    TMeterHeader h;
    const int end = DataEnd(frame);
    if (end > kAPos)
        h.PrimaryAddress = uint8_t(frame[kAPos]);
    // The address is already set here, so it is returned even when the C field is rejected. The
    // length test must come first, as it guards the read of the C field.
    if (end <= kCiPos || !IsRspUd(uint8_t(frame[kCPos])))
        return h;
    // Decoding starts at the CI field and gets at least one byte, because end is above kCiPos
    // here.
    const VariableData d = DecodeUserData(frame.constData() + kCiPos, end - kCiPos);
    const VariableDataHeader &v = d.header;
    // The fixed structure has no manufacturer and no version.
    if (v.kind == HeaderKind::Long || v.kind == HeaderKind::Fixed) {
        h.Id = v.id;
        h.Manufacturer = v.manufacturer;
        h.Version = v.version;
        h.Medium = v.medium;
    }
    if (v.kind != HeaderKind::None) {
        h.AccessNumber = v.accessNumber;
        h.Status = v.status;
    }
    return h;
}

} // namespace meter
