// Decoding of meter answers: an arbitrary 83-byte answer (the meter's own
// length, every value at its fixed position) or an answer of any length, as
// the read command gets it from the link controller.
//
// Checked: decoding never reads outside the answer (AddressSanitizer), a
// short answer decodes exactly as if padded with zero bytes, and every text
// has the shape its field shows: energies and powers with three decimals,
// dates "dd.mm.yy", date-times "dd.mm.yy_hh:mm", two hexadecimal digits for
// generation and status, eight for the ID, three letters for the
// manufacturer, radio-group items inside their groups.

#include "fuzz_check.h"
#include "meter_response.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// `text` has the shape of `pattern`, one character for one: '9' a decimal
// digit, 'X' an upper-case hexadecimal digit, 'A' a capital letter, any
// other character itself. Energies have a minus sign and any number of
// leading digits in front: "-?[0-9]+\\.[0-9]{3}".
bool Shaped(const QString &text, const char *pattern)
{
    const qsizetype n = qsizetype(std::strlen(pattern));
    if (text.size() != n)
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        const bool digit = c >= u'0' && c <= u'9';
        switch (pattern[i]) {
        case '9': if (!digit) return false; break;
        case 'X': if (!digit && !(c >= u'A' && c <= u'F')) return false; break;
        case 'A': if (!(c >= u'A' && c <= u'Z')) return false; break;
        default: if (c != QLatin1Char(pattern[i])) return false; break;
        }
    }
    return true;
}

bool EnergyShaped(QString text)
{
    if (text.startsWith(u'-'))
        text.remove(0, 1);
    if (text.size() < 5)
        return false;
    const QString whole = text.left(text.size() - 4);
    for (QChar c : whole)
        if (!(c >= u'0' && c <= u'9'))
            return false;
    return Shaped(text.right(4), ".999");
}

bool SameData(const meter::MeterData &a, const meter::MeterData &b)
{
    return a.importEnergy == b.importEnergy && a.exportEnergy == b.exportEnergy && a.importPower == b.importPower && a.exportPower == b.exportPower && a.dueImportEnergy == b.dueImportEnergy
        && a.dueExportEnergy == b.dueExportEnergy && a.clock == b.clock && a.lastDueDate == b.lastDueDate && a.nextDueDate == b.nextDueDate && a.fabricationDate == b.fabricationDate
        && a.characteristics == b.characteristics && a.status == b.status && a.flags == b.flags;
}

bool SameIdentity(const meter::IdentityTexts &a, const meter::IdentityTexts &b)
{
    return a.manufacturer == b.manufacturer && a.generation == b.generation && a.id == b.id && a.primaryAddress == b.primaryAddress
        && a.status == b.status;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzcheck::g_target = "fuzz_meter_decode";
    if (size == 0)
        return 0;
    // First byte: the status byte of the header, and whether the rest is read
    // as the meter's 83-byte answer or taken at its own length.
    const uint8_t status = data[0];
    QByteArray answer(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    if (status & 0x01) {
        answer.truncate(meter::kAnswerLength);
        answer.append(QByteArray(meter::kAnswerLength - answer.size(), '\0'));
    }
    // The answer in a buffer of its own exact size, so that a read past its
    // end hits AddressSanitizer's red zone rather than QByteArray's spare room.
    std::unique_ptr<char[]> exact(new char[size_t(answer.size()) + 1]);
    std::memcpy(exact.get(), answer.constData(), size_t(answer.size()));
    const QByteArray exactAnswer = QByteArray::fromRawData(exact.get(), answer.size());

    const meter::MeterData d = meter::DecodeMeterData(exactAnswer, status);
    for (const QString *energy : {&d.importEnergy, &d.exportEnergy, &d.importPower, &d.exportPower, &d.dueImportEnergy, &d.dueExportEnergy})
        REQUIRE(EnergyShaped(*energy));
    for (const QString *dateTime : {&d.clock, &d.lastDueDate, &d.nextDueDate})
        REQUIRE(Shaped(*dateTime, "99.99.99_99:99"));
    REQUIRE(Shaped(d.fabricationDate, "99.99.99"));
    REQUIRE(Shaped(d.status, "XX"));
    REQUIRE(d.characteristics.ratedCurrent >= 0 && d.characteristics.ratedCurrent < int(meter::kNsItems.size()));
    REQUIRE(d.characteristics.inputVoltage >= 0 && d.characteristics.inputVoltage < int(meter::kEsItems.size()));
    REQUIRE(d.characteristics.deviceType >= 0 && d.characteristics.deviceType < int(meter::kBgItems.size()));

    const meter::IdentityTexts id = meter::IdentityFromAnswer(exactAnswer);
    REQUIRE(Shaped(id.id, "XXXXXXXX"));
    REQUIRE(Shaped(id.manufacturer, "AAA"));
    REQUIRE(Shaped(id.generation, "XX"));
    REQUIRE(Shaped(id.status, "XX"));
    REQUIRE(Shaped(id.primaryAddress, "9") || Shaped(id.primaryAddress, "99") || Shaped(id.primaryAddress, "999"));

    // A short answer reads as if padded with zero bytes.
    if (answer.size() < meter::kAnswerLength) {
        const QByteArray padded = answer + QByteArray(meter::kAnswerLength - answer.size(), '\0');
        REQUIRE(SameData(d, meter::DecodeMeterData(padded, status)));
        REQUIRE(SameIdentity(id, meter::IdentityFromAnswer(padded)));
    }

    // The device table and the frame check take any bytes.
    if (answer.size() > meter::kAnswerLengthFieldPos) {
        const uint16_t type = meter::IdentifyDevice(uint8_t(answer[13 % answer.size()]),
                                                    uint8_t(answer[meter::kAnswerLengthFieldPos]));
        REQUIRE(type == meter::kDeviceUnknown || type == meter::kDeviceQzrEnergy);
    }
    if (mbus::IsValidLongFrame(exactAnswer))
        REQUIRE(uint8_t(answer[1]) + 6 == answer.size());
    return 0;
}
