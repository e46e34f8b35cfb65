// The text readings fed arbitrary texts (any characters, any length; the
// masked fields normally give fixed-length ASCII, other callers may not),
// and the write telegram's checks and composition fed arbitrary values.
//
// Checked: nothing reads outside its text; a number reading stays within
// its text and never goes negative; a date gives 2 bytes, a date-time 4 (and
// only from 14 characters) or nothing, and what it gives unpacks to values
// inside their ranges; an ID always gives 4 bytes; three letters give a
// manufacturer code that decodes to the same letters; values the write
// checks accept are composed into records of exactly the announced sizes,
// at most 44 bytes.

#include "encoders.h"
#include "exchange_texts.h"
#include "mbus_types.h"
#include "write_command.h"

#include "fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>

namespace {

QString TakeText(FuzzedDataProvider &in)
{
    const std::string bytes = in.ConsumeRandomLengthString(40);
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    case 1: return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    default:
        // Raw UTF-16 code units, surrogate halves included.
        return QString(reinterpret_cast<const QChar *>(bytes.data()), qsizetype(bytes.size() / 2));
    }
}

template <typename T>
meter::Entry<T> TakeEntry(FuzzedDataProvider &in, T value)
{
    meter::Entry<T> e;
    e.enabled = in.ConsumeBool();
    if (in.ConsumeBool())
        e.value = value;
    return e;
}

// Date parts around and beyond their ranges; a text's reading now and then.
meter::DateTimeParts TakeDate(FuzzedDataProvider &in)
{
    if (in.ConsumeBool()) {
        if (const auto t = meter::ReadDateTimeText(TakeText(in)))
            return *t;
    }
    meter::DateTimeParts t;
    t.minute = in.ConsumeIntegralInRange(-1, 127);
    t.hour = in.ConsumeIntegralInRange(-1, 31);
    t.day = in.ConsumeIntegralInRange(-1, 32);
    t.month = in.ConsumeIntegralInRange(-1, 16);
    t.year = in.ConsumeIntegralInRange(-1, 127);
    return t;
}

template <typename Item>
meter::Entry<Item> TakeChoice(FuzzedDataProvider &in, int items)
{
    return TakeEntry(in, Item(in.ConsumeIntegralInRange(0, items - 1)));
}

void CheckDate(const QString &text)
{
    // A date field (8 characters) or a date-time field (14) as a write reads,
    // checks and packs it: what passes the check packs into a valid type G
    // or F value.
    const bool withTime = text.size() == 14;
    const std::optional<meter::DateTimeParts> read = withTime ? meter::ReadDateTimeText(text) : meter::ReadDateText(text);
    if (!read || !(withTime ? meter::IsValidDateTime(*read) : meter::IsValidDate(*read)))
        return;
    const QByteArray b = withTime ? meter::PackTypeF(*read) : meter::PackTypeG(*read);
    REQUIRE(b.size() == (withTime ? 4 : 2));
    const meter::DateTimeParts t = b.size() == 4 ? meter::UnpackTypeF(b.constData()) : meter::UnpackTypeG(b.constData());
    REQUIRE(t.day >= 1 && t.day <= 31);
    REQUIRE(t.month >= 1 && t.month <= 12);
    REQUIRE(t.year >= 0 && t.year <= 99);
    REQUIRE(t.hour >= 0 && t.hour <= 23);
    REQUIRE(t.minute >= 0 && t.minute <= 59);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzcheck::g_target = "fuzz_meter_encoders";
    FuzzedDataProvider in(data, size);

    const QString text = TakeText(in);
    const meter::NumberReading r = meter::ReadNumber(text);
    REQUIRE(r.value >= 0);
    REQUIRE(r.digits >= 0 && r.digits <= text.size());
    REQUIRE(!r.ok || r.digits > 0);
    meter::IsBlank(text);
    CheckDate(text);
    REQUIRE(meter::EncodeId(text).size() == 4);
    REQUIRE(meter::EncodeEnergy(text) >= 0);
    if (const auto d = meter::ReadDateText(text))
        REQUIRE(text.size() == 8 && d->day >= 0 && d->day <= 99);
    if (const auto t = meter::ReadDateTimeText(text))
        REQUIRE(text.size() == 14 && t->minute >= 0 && t->minute <= 99);
    if (const auto access = meter::ParseWriteAccess(text))
        REQUIRE(access->size() == meter::kWriteAccessSize);
    meter::HexLine(text.toLatin1());

    // Three letters give a code that decodes to the same letters.
    if (text.size() >= 3) {
        bool letters = true;
        for (int i = 0; i < 3; ++i) {
            const QChar c = text[i];
            letters = letters && ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'));
        }
        const uint16_t code = meter::EncodeManufacturer(text);
        if (letters)
            REQUIRE(meter::ManufacturerLetters(code) == text.left(3).toUpper());
    }

    // The write: checks, then composition of what they accept.
    meter::WriteInput w;
    w.primaryAddress = TakeEntry(in, in.ConsumeIntegral<int>());
    w.id = TakeEntry(in, in.ConsumeIntegral<uint32_t>());
    w.manufacturer = TakeEntry(in, TakeText(in));
    w.manufacturerUnknown = in.ConsumeBool();
    w.fabricationDate = TakeEntry(in, TakeDate(in));
    w.clock = TakeEntry(in, TakeDate(in));
    w.importEnergy = TakeEntry(in, in.ConsumeIntegral<int64_t>());
    w.exportEnergy = TakeEntry(in, in.ConsumeIntegral<int64_t>());
    w.nextDueDate = TakeEntry(in, TakeDate(in));
    w.ratedCurrent = TakeChoice<meter::RatedCurrent>(in, 3);
    w.inputVoltage = TakeChoice<meter::InputVoltage>(in, 3);
    w.deviceType = TakeChoice<meter::DeviceType>(in, 2);
    meter::CharacteristicsByte(w.ratedCurrent, w.inputVoltage, w.deviceType);
    if (meter::ValidateWriteInput(w))
        return 0;

    const int64_t bound = meter::EnergyBound(w.ratedCurrent);
    for (const meter::Entry<int64_t> *e : {&w.importEnergy, &w.exportEnergy})
        if (e->enabled)
            REQUIRE(*e->value >= 0 && *e->value <= bound);
    for (const meter::Entry<meter::DateTimeParts> *e : {&w.fabricationDate, &w.clock, &w.nextDueDate})
        if (e->enabled)
            REQUIRE(meter::IsValidDate(*e->value));
    const QByteArray access = meter::DefaultWriteAccess();
    REQUIRE(access.size() == meter::kWriteAccessSize);
    const QByteArray composed = meter::ComposeWriteData(w, access);

    // 01 7A addr, 0C 79 id[4], then the records written and the block.
    int expected = (w.primaryAddress.enabled ? 3 : 0) + (w.id.enabled ? 6 : 0) + (w.clock.enabled ? 6 : 0) + (w.nextDueDate.enabled ? 6 : 0);
    const int block = (w.importEnergy.enabled ? 5 : 0) + (w.exportEnergy.enabled ? 5 : 0) + (w.fabricationDate.enabled ? 3 : 0)
        + (w.ratedCurrent.enabled || w.inputVoltage.enabled || w.deviceType.enabled ? 2 : 0) + (w.manufacturer.enabled && !w.manufacturerUnknown ? 3 : 0);
    if (block > 0)
        expected += 1 + meter::kWriteAccessSize + block;
    REQUIRE(composed.size() == expected);
    REQUIRE(composed.size() <= 44);
    if (w.primaryAddress.enabled)
        REQUIRE(uint8_t(composed[0]) == 0x01 && uint8_t(composed[1]) == 0x7A && uint8_t(composed[2]) <= 250);
    REQUIRE(mbus::BuildSndUd(true, 254, mbus::kCiDataSend, composed).size() == composed.size() + 9);
    return 0;
}
