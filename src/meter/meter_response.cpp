/*
 * Turns the bytes of a fixed-layout meter answer into numbers, and those into the texts, item
 * indexes and flags of the display. DecodeMeterData builds on DecodeMeterValues, which pads the
 * answer and reads it by position, and then formats each value with the small text helpers.
 * Matching the device type and extracting the identity are separate paths that the decoding does
 * not call, so a caller who needs the layout confirmed has to do that beforehand.
 */
#include "meter_response.h"

namespace meter {

namespace {

// Answer positions of the values (from the first 0x68).
constexpr int kPosClock = 21;
constexpr int kPosNextDueDate = 28;
constexpr int kPosImportEnergy = 34;
constexpr int kPosImportPower = 40;
constexpr int kPosLastDueDate = 46;
constexpr int kPosDueImportEnergy = 52;
constexpr int kPosExportEnergy = 59;
constexpr int kPosExportPower = 66;
constexpr int kPosDueExportEnergy = 73;
constexpr int kPosCharacteristics = 78;
constexpr int kPosFabricationDate = 79;

// The answer padded with zeros to its full length, so fixed positions can be
// read without bounds checks at every use.
QByteArray Padded(const QByteArray &answer)
{
    // Appending changes this copy, not the caller's array. An answer of full length or longer is
    // passed on as it is.
    QByteArray a = answer;
    if (a.size() < kAnswerLength)
        a.append(QByteArray(kAnswerLength - a.size(), '\0'));
    return a;
}

// Two-bit code -> item index: 1, 2, 3 choose items 0, 1, 2; 0 chooses item 1.
int ItemOfCode(int code) { return code == 0 ? 1 : code - 1; }

} // namespace

uint16_t IdentifyDevice(uint8_t version, uint8_t lengthField)
{
    // The search starts at 1 because the empty record 0 would otherwise match a version of 0x00 to
    // 0x0F with an L field of 0. Version 0x08 with L = 0x4D matches record 1, since both high
    // nibbles are 0.
    for (int i = 1; i < DeviceTable.Count; ++i) {
        const DeviceRecord &r = DeviceTable.Records[size_t(i)];
        if ((version & 0xF0) == (r.Version & 0xF0) && lengthField == r.LengthField)
            return r.DeviceType;
    }
    return kDeviceUnknown;
}

QString ThreeDecimalText(int32_t value)
{
    // The magnitude in 64 bits so that INT32_MIN has one too.
    const int64_t v = value;
    QString digits = QString::number(v < 0 ? -v : v);
    // At least four digits are needed so that one stands in front of the point: 7 becomes "0007"
    // and then "0.007". The sign is added last, so it does not count as a digit here.
    if (digits.size() < 4)
        digits.prepend(QString(4 - digits.size(), u'0'));
    digits.insert(digits.size() - 3, u'.');
    return v < 0 ? u'-' + digits : digits;
}

QString EnergyFieldText(const QString &valueText)
{
    constexpr qsizetype kIntegerPlaces = 6;
    const qsizetype point = valueText.indexOf(u'.');
    // The index of the point equals the number of characters in front of it, sign included:
    // "999999.999" and "-99999.999" give 6 and fit, "-123456.789" gives 7 and is replaced. A text
    // without a point is measured whole.
    return (point < 0 ? valueText.size() : point) <= kIntegerPlaces ? valueText : kEnergyFieldOverflow;
}

QString TwoDigitText(int part)
{
    const QString text = QString::number(part).left(2);
    return text.size() == 1 ? u'0' + text : text;
}

QString DateTimeText(const DateTimeParts &t)
{
    return DateText(t) + u'_' + TwoDigitText(t.hour) + u':' + TwoDigitText(t.minute);
}

QString DateText(const DateTimeParts &d)
{
    return TwoDigitText(d.day) + u'.' + TwoDigitText(d.month) + u'.' + TwoDigitText(d.year);
}

DateTimeParts DateTimePartsOf(const QDateTime &t)
{
    // The initialiser is positional, so its order (minute, hour, day, month, year) must stay that
    // of the members of DateTimeParts.
    return {t.time().minute(), t.time().hour(), t.date().day(), t.date().month(), t.date().year() % 100};
}

QString HexByteText(uint8_t value)
{
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

// Example: 0x26 has code 2 in bits 0-1 (item 1, "A2"), code 1 in bits 2-3 (item 0, "U3") and bit 5
// set (item 0, "K2250"). A zero byte, as padding yields, gives item 1 in all three groups.
Characteristics DecodeCharacteristics(uint8_t byte)
{
    Characteristics c;
    c.ratedCurrent = ItemOfCode(byte & 0x03);
    c.inputVoltage = ItemOfCode((byte >> 2) & 0x03);
    c.deviceType = (byte & 0x20) ? 0 : 1;
    return c;
}

StatusFlags DecodeStatusFlags(uint8_t status)
{
    // Each masked bit converts to true when it is set: 0x8A sets appErr (0x02), pErr (0x08) and
    // drErr (0x80).
    StatusFlags f;
    f.pErr = status & kStatusPErr;
    f.tErr = status & kStatusTErr;
    f.appErr = status & kStatusAppErr;
    f.lErr = status & kStatusLErr;
    f.phErr = status & kStatusPhErr;
    f.drErr = status & kStatusDrErr;
    return f;
}

MeterValues DecodeMeterValues(const QByteArray &answer)
{
    const QByteArray a = Padded(answer);
    // p points into the padded copy, so `a` has to live until the last read. The highest position
    // used is 80, inside the 83 bytes that Padded guarantees; a new position beyond that would
    // need a larger kAnswerLength.
    const char *p = a.constData();
    MeterValues v;
    v.importEnergy = UnpackInt32(p + kPosImportEnergy);
    v.exportEnergy = UnpackInt32(p + kPosExportEnergy);
    v.importPower = UnpackInt32(p + kPosImportPower);
    v.exportPower = UnpackInt32(p + kPosExportPower);
    v.dueImportEnergy = UnpackInt32(p + kPosDueImportEnergy);
    v.dueExportEnergy = UnpackInt32(p + kPosDueExportEnergy);
    v.clock = UnpackTypeF(p + kPosClock);
    v.lastDueDate = UnpackTypeF(p + kPosLastDueDate);
    v.nextDueDate = UnpackTypeF(p + kPosNextDueDate);
    v.fabricationDate = UnpackTypeG(p + kPosFabricationDate);
    v.characteristics = uint8_t(p[kPosCharacteristics]);
    return v;
}

// The status comes in as an argument and is not looked up in the answer. The energy and power
// texts are not limited to the width of the window's fields; EnergyFieldText does that as a
// separate step.
MeterData DecodeMeterData(const QByteArray &answer, uint8_t status)
{
    const MeterValues v = DecodeMeterValues(answer);
    MeterData d;
    d.importEnergy = ThreeDecimalText(v.importEnergy);
    d.exportEnergy = ThreeDecimalText(v.exportEnergy);
    d.importPower = ThreeDecimalText(v.importPower);
    d.exportPower = ThreeDecimalText(v.exportPower);
    d.dueImportEnergy = ThreeDecimalText(v.dueImportEnergy);
    d.dueExportEnergy = ThreeDecimalText(v.dueExportEnergy);
    d.clock = DateTimeText(v.clock);
    d.lastDueDate = DateTimeText(v.lastDueDate);
    d.nextDueDate = DateTimeText(v.nextDueDate);
    d.fabricationDate = DateText(v.fabricationDate);
    d.characteristics = DecodeCharacteristics(v.characteristics);
    d.status = HexByteText(status);
    d.flags = DecodeStatusFlags(status);
    return d;
}

IdentityTexts IdentityFromHeader(const TMeterHeader &header)
{
    IdentityTexts t;
    t.manufacturer = header.Manufacturer;
    t.generation = HexByteText(header.Version);
    t.id = header.Id;
    t.primaryAddress = QString::number(header.PrimaryAddress);
    t.status = HexByteText(header.Status);
    return t;
}

IdentityTexts IdentityFromAnswer(const QByteArray &answer)
{
    return IdentityFromHeader(mbus::DecodeMeterHeader(reinterpret_cast<const uint8_t *>(answer.constData()),
                                                      int(answer.size())));
}

} // namespace meter
