#include "write_command.h"

#include "encoders.h"
#include "mbus_types.h"
#include "texts.h"

#include <QStringList>

#ifndef QZR_WRITE_ACCESS
#error "QZR_WRITE_ACCESS must be defined by the build (eight hex digits)"
#endif

namespace meter {

namespace {

constexpr int64_t kEnergyBoundA1 = 999999999;
constexpr int64_t kEnergyBound = 99999999;
constexpr int64_t kMaxPrimaryAddress = 250;

// Data record headers (DIF, VIF) of the write telegram.
constexpr char kRecPrimaryAddress[] = "\x01\x7A"; // 8-bit integer, bus address
constexpr char kRecId[] = "\x0C\x79";             // 8-digit BCD, enhanced identification
constexpr char kRecClock[] = "\x04\x6D";          // 32-bit, date and time type F
constexpr char kRecNextDueDate[] = "\x44\x6D";    // as above, storage number 1
// DIF 0x0F: manufacturer-specific data to the end of the telegram.
constexpr char kManufacturerBlock = 0x0F;
// Tags of the values inside the manufacturer block.
constexpr char kTagImportEnergy = 0x01;
constexpr char kTagExportEnergy = 0x02;
constexpr char kTagFabricationDate = 0x03;
constexpr char kTagCharacteristics = 0x04;
constexpr char kTagManufacturer = 0x05;

// A manufacturer field's three positions all hold a letter A-Z; a-z count as
// A-Z, exactly as the manufacturer code is packed. Any other letter (such as
// an umlaut the field may admit) has no code and is refused like a blank.
bool IsManufacturerText(const QString &text)
{
    if (text.size() < 3)
        return false;
    for (int i = 0; i < 3; ++i) {
        const QChar c = text[i];
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')))
            return false;
    }
    return true;
}

// An energy field with no entry: blanks and the fixed point only.
bool IsBlankEnergy(const QString &text)
{
    for (QChar c : text)
        if (c != u' ' && c != u'.')
            return false;
    return true;
}

// A date field must give type G (2 bytes) and a date-time field type F
// (4 bytes): the record header announces the type. The masked fields always
// hold texts of the right length; other callers may not.
bool DateRefused(const TextField &f) { return EncodeDateTime(f.text).size() != 2; }
bool DateTimeRefused(const TextField &f) { return EncodeDateTime(f.text).size() != 4; }

// Digits, blanks and the point only: what the encoder reads as the value
// shown. A sign or the overflow mark of a value too wide for the field
// would be read as another value.
bool IsPlainEnergy(const QString &text)
{
    for (QChar c : text)
        if (!(c == u' ' || c == u'.' || (c >= u'0' && c <= u'9')))
            return false;
    return true;
}

bool EnergyRefused(const TextField &f, int64_t bound)
{
    return IsBlankEnergy(f.text) || !IsPlainEnergy(f.text) || EncodeEnergy(f.text) > bound;
}

// The manufacturer row goes out while its field is enabled and holds more
// than the untouched placeholder of a read.
bool WritesManufacturer(const WriteInput &in)
{
    return in.hersteller.enabled && !(in.herstellerPlaceholder && in.hersteller.text == kManufacturerPlaceholder);
}

// The selected item of an enabled group, or -1 for a disabled group and for
// no (or no valid) selection; -1 contributes nothing to the byte.
int SelectedItem(const RadioChoice &c, int items)
{
    return c.enabled && c.index >= 0 && c.index < items ? c.index : -1;
}

} // namespace

int64_t EnergyBound(const RadioChoice &ns)
{
    return ns.index == 0 ? kEnergyBoundA1 : kEnergyBound;
}

std::optional<WriteError> ValidateWriteInput(const WriteInput &in)
{
    using namespace texts;
    auto refuse = [](WriteField f, const QString &message) {
        return std::optional<WriteError>(WriteError{f, message});
    };

    if (in.identityRows) {
        const NumberReading pAdr = ReadNumber(in.pAdr.text);
        if (pAdr.digits == 0 || pAdr.value > kMaxPrimaryAddress)
            return refuse(WriteField::PAdr, kPAdrMessage);
        if (IsBlank(in.id.text))
            return refuse(WriteField::Id, kIdMessage);
    }
    if (WritesManufacturer(in) && !IsManufacturerText(in.hersteller.text))
        return refuse(WriteField::Hersteller, kHerstellerMessage);
    if (in.fda.enabled && DateRefused(in.fda))
        return refuse(WriteField::Fda, kFdaMessage);
    if (in.azp.enabled && DateTimeRefused(in.azp))
        return refuse(WriteField::Azp, kAzpMessage);

    const int64_t bound = EnergyBound(in.ns);
    const bool a1 = bound == kEnergyBoundA1;
    if (in.aeb.enabled && EnergyRefused(in.aeb, bound))
        return refuse(WriteField::Aeb, a1 ? kAebMessageA1 : kAebMessage);
    if (in.aea.enabled && EnergyRefused(in.aea, bound))
        return refuse(WriteField::Aea, a1 ? kAeaMessageA1 : kAeaMessage);
    if (in.nst.enabled && DateTimeRefused(in.nst))
        return refuse(WriteField::Nst, kNstMessage);
    return std::nullopt;
}

uint8_t CharacteristicsByte(const RadioChoice &ns, const RadioChoice &es, const RadioChoice &bg)
{
    uint8_t byte = 0;
    if (const int i = SelectedItem(ns, 3); i >= 0)
        byte |= uint8_t(i + 1);
    if (const int i = SelectedItem(es, 3); i >= 0)
        byte |= uint8_t((i + 1) << 2);
    if (SelectedItem(bg, 2) == 0)
        byte |= 0x20;
    return byte;
}

QByteArray ComposeWriteData(const WriteInput &in, const QByteArray &writeAccess)
{
    QByteArray data;
    if (in.identityRows) {
        data.append(kRecPrimaryAddress, 2);
        data.append(char(uint8_t(ReadNumber(in.pAdr.text).value)));
        data.append(kRecId, 2);
        data.append(EncodeId(in.id.text));
    }
    if (in.azp.enabled) {
        data.append(kRecClock, 2);
        data.append(EncodeDateTime(in.azp.text));
    }
    if (in.nst.enabled) {
        data.append(kRecNextDueDate, 2);
        data.append(EncodeDateTime(in.nst.text));
    }

    QByteArray block;
    if (in.aeb.enabled) {
        block.append(kTagImportEnergy);
        block.append(PackInt32(int32_t(EncodeEnergy(in.aeb.text))));
    }
    if (in.aea.enabled) {
        block.append(kTagExportEnergy);
        block.append(PackInt32(int32_t(EncodeEnergy(in.aea.text))));
    }
    if (in.fda.enabled) {
        block.append(kTagFabricationDate);
        block.append(EncodeDateTime(in.fda.text));
    }
    if (in.ns.enabled || in.es.enabled || in.bg.enabled) {
        block.append(kTagCharacteristics);
        block.append(char(CharacteristicsByte(in.ns, in.es, in.bg)));
    }
    if (WritesManufacturer(in)) {
        const uint16_t code = EncodeManufacturer(in.hersteller.text);
        block.append(kTagManufacturer);
        block.append(char(uint8_t(code & 0xFF)));
        block.append(char(uint8_t(code >> 8)));
    }
    if (!block.isEmpty()) {
        data.append(kManufacturerBlock);
        data.append(writeAccess);
        data.append(block);
    }
    return data;
}

bool CarriesFactoryValues(const WriteInput &in)
{
    return in.aeb.enabled || in.aea.enabled || in.fda.enabled || in.ns.enabled || in.es.enabled || in.bg.enabled
        || WritesManufacturer(in);
}

BroadcastWrite ForBroadcast(const WriteInput &in)
{
    BroadcastWrite b{in, {}};
    WriteInput &out = b.input;
    out.identityRows = false;
    b.leftOut << texts::kRowPrimaryAddress << texts::kRowId;
    const auto leaveOut = [&b](bool &enabled, const QString &row) {
        if (enabled)
            b.leftOut << row;
        enabled = false;
    };
    leaveOut(out.hersteller.enabled, texts::kRowManufacturer);
    leaveOut(out.fda.enabled, texts::kRowFabricationDate);
    leaveOut(out.aeb.enabled, texts::kRowImportEnergy);
    leaveOut(out.aea.enabled, texts::kRowExportEnergy);
    const bool characteristics = out.ns.enabled || out.es.enabled || out.bg.enabled;
    out.ns.enabled = out.es.enabled = out.bg.enabled = false;
    if (characteristics)
        b.leftOut << texts::kRowCharacteristics;
    return b;
}

QByteArray DefaultWriteAccess()
{
    // The build checks the value's form at configure time.
    static const QByteArray value = ParseWriteAccess(QStringLiteral(QZR_WRITE_ACCESS))
                                        .value_or(QByteArray(kWriteAccessSize, '\0'));
    return value;
}

std::optional<QByteArray> ParseWriteAccess(const QString &hex)
{
    // Split at blanks; each piece must be whole bytes of hex digits.
    QByteArray digits;
    for (const QString &piece : hex.split(u' ', Qt::SkipEmptyParts)) {
        if (piece.size() % 2 != 0)
            return std::nullopt;
        for (QChar c : piece) {
            const bool isHex = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
            if (!isHex)
                return std::nullopt;
            digits.append(char(c.unicode()));
        }
    }
    if (digits.size() != 2 * kWriteAccessSize)
        return std::nullopt;
    return QByteArray::fromHex(digits);
}

} // namespace meter
