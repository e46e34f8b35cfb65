#include "write_command.h"

#include "encoders.h"
#include "mbus_types.h"
#include "texts.h"
#include "write_values.h"

#include <QStringList>

#ifndef QZR_WRITE_ACCESS
#error "QZR_WRITE_ACCESS must be defined by the build (eight hex digits)"
#endif

namespace meter {

namespace {

constexpr int64_t kEnergyBoundA1 = 999999999;
constexpr int64_t kEnergyBound = 99999999;
constexpr int kMaxPrimaryAddress = 250;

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

// The first three characters are letters A-Z; a-z count as A-Z, exactly as
// the manufacturer code is packed. Any other letter (such as an umlaut) has
// no code and is refused like a blank.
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

// A value refused: written, and absent or failing its rule.
template <typename T, typename Rule>
bool Refused(const Entry<T> &e, Rule valid)
{
    return e.enabled && (!e.value || !valid(*e.value));
}

// The manufacturer row goes out while it is written and the meter's code
// is known.
bool WritesManufacturer(const WriteInput &in)
{
    return in.manufacturer.enabled && !in.manufacturerUnknown;
}

// The item of a characteristic written, or -1 for one not written and for
// one without a value; -1 contributes nothing to the byte.
template <typename T>
int WrittenItem(const Entry<T> &e)
{
    return e.enabled && e.value ? int(*e.value) : -1;
}

bool AnyCharacteristic(const WriteInput &in)
{
    return in.ratedCurrent.enabled || in.inputVoltage.enabled || in.deviceType.enabled;
}

} // namespace

int64_t EnergyBound(const Entry<RatedCurrent> &ns)
{
    return ns.value == RatedCurrent::A1 ? kEnergyBoundA1 : kEnergyBound;
}

const QString &EnergyRangeText(const Entry<RatedCurrent> &ns)
{
    return EnergyBound(ns) == kEnergyBoundA1 ? texts::kEnergyRangeA1 : texts::kEnergyRange;
}

std::optional<WriteError> ValidateWriteInput(const WriteInput &in)
{
    using namespace texts;
    auto refuse = [](WriteValue f, const QString &message) {
        return std::optional<WriteError>(WriteError{f, message});
    };

    if (Refused(in.primaryAddress, [](int a) { return a >= 0 && a <= kMaxPrimaryAddress; }))
        return refuse(WriteValue::PrimaryAddress, kPAdrMessage);
    if (Refused(in.id, [](uint32_t) { return true; }))
        return refuse(WriteValue::Id, kIdMessage);
    if (WritesManufacturer(in) && Refused(in.manufacturer, IsManufacturerText))
        return refuse(WriteValue::Manufacturer, kHerstellerMessage);
    if (Refused(in.fabricationDate, IsValidDate))
        return refuse(WriteValue::FabricationDate, kFdaMessage);
    if (Refused(in.clock, IsValidDateTime))
        return refuse(WriteValue::Clock, kAzpMessage);

    const int64_t bound = EnergyBound(in.ratedCurrent);
    const bool a1 = bound == kEnergyBoundA1;
    const auto inBound = [bound](int64_t wh) { return wh >= 0 && wh <= bound; };
    if (Refused(in.importEnergy, inBound))
        return refuse(WriteValue::ImportEnergy, a1 ? kAebMessageA1 : kAebMessage);
    if (Refused(in.exportEnergy, inBound))
        return refuse(WriteValue::ExportEnergy, a1 ? kAeaMessageA1 : kAeaMessage);
    if (Refused(in.nextDueDate, IsValidDateTime))
        return refuse(WriteValue::NextDue, kNstMessage);
    return std::nullopt;
}

uint8_t CharacteristicsByte(const Entry<RatedCurrent> &ns, const Entry<InputVoltage> &es,
                            const Entry<DeviceType> &bg)
{
    uint8_t byte = 0;
    if (const int i = WrittenItem(ns); i >= 0)
        byte |= uint8_t(i + 1);
    if (const int i = WrittenItem(es); i >= 0)
        byte |= uint8_t((i + 1) << 2);
    if (WrittenItem(bg) == int(DeviceType::K2250))
        byte |= 0x20;
    return byte;
}

QByteArray ComposeWriteData(const WriteInput &in, const QByteArray &writeAccess)
{
    QByteArray data;
    if (in.primaryAddress.enabled) {
        data.append(kRecPrimaryAddress, 2);
        data.append(char(uint8_t(*in.primaryAddress.value)));
    }
    if (in.id.enabled) {
        data.append(kRecId, 2);
        data.append(PackBcdId(*in.id.value));
    }
    if (in.clock.enabled) {
        data.append(kRecClock, 2);
        data.append(PackTypeF(*in.clock.value));
    }
    if (in.nextDueDate.enabled) {
        data.append(kRecNextDueDate, 2);
        data.append(PackTypeF(*in.nextDueDate.value));
    }

    QByteArray block;
    if (in.importEnergy.enabled) {
        block.append(kTagImportEnergy);
        block.append(PackInt32(int32_t(*in.importEnergy.value)));
    }
    if (in.exportEnergy.enabled) {
        block.append(kTagExportEnergy);
        block.append(PackInt32(int32_t(*in.exportEnergy.value)));
    }
    if (in.fabricationDate.enabled) {
        block.append(kTagFabricationDate);
        block.append(PackTypeG(*in.fabricationDate.value));
    }
    if (AnyCharacteristic(in)) {
        block.append(kTagCharacteristics);
        block.append(char(CharacteristicsByte(in.ratedCurrent, in.inputVoltage, in.deviceType)));
    }
    if (WritesManufacturer(in)) {
        const uint16_t code = PackManufacturer(*in.manufacturer.value);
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
    // The rows of the manufacturer block, as ComposeWriteData writes them.
    return in.importEnergy.enabled || in.exportEnergy.enabled || in.fabricationDate.enabled || AnyCharacteristic(in)
        || WritesManufacturer(in);
}

BroadcastWrite ForBroadcast(const WriteInput &in)
{
    BroadcastWrite b{in, {}};
    WriteInput &out = b.input;
    out.primaryAddress.enabled = out.id.enabled = false;
    b.leftOut << Describe(WriteValue::PrimaryAddress).label << Describe(WriteValue::Id).label;
    const auto leaveOut = [&b](bool &enabled, WriteValue value) {
        if (enabled)
            b.leftOut << Describe(value).label;
        enabled = false;
    };
    leaveOut(out.manufacturer.enabled, WriteValue::Manufacturer);
    leaveOut(out.fabricationDate.enabled, WriteValue::FabricationDate);
    leaveOut(out.importEnergy.enabled, WriteValue::ImportEnergy);
    leaveOut(out.exportEnergy.enabled, WriteValue::ExportEnergy);
    const bool characteristics = AnyCharacteristic(out);
    out.ratedCurrent.enabled = out.inputVoltage.enabled = out.deviceType.enabled = false;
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
