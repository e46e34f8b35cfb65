// Generic EN 13757-3 decoding of variable data structures: fixed headers,
// every data field coding, the VIF tables and VIFE chains, DIFE chains,
// special DIFs, malformed records; the fixed data structure and its two
// counters; and the German names of media.
#include "mbus_frame.h"
#include "mbus_records.h"
#include "mbus_types.h"
#include "meter_answer.h"
#include "record_names.h"

#include "../rsp_ud_frame.h"

#include <QtTest>

using namespace meter;

namespace {

// QByteArray::fromHex() skips characters that are not hex digits, so the blanks in the tables only
// group the bytes. Digits are paired across blanks, and one missing digit would shift everything
// after it.
QByteArray Hex(const char *hex) { return QByteArray::fromHex(hex); }

// Records behind CI 0x78 (no header): the record bytes exactly as given.
VariableData Records(const QByteArray &records) { return DecodeUserData(Hex("78") + records); }

// A text as it travels in a record: last character first.
QByteArray Reversed(QByteArray text)
{
    // The parameter is taken by value, so the reversal works on a copy and the caller's text stays
    // as it was.
    std::reverse(text.begin(), text.end());
    return text;
}

} // namespace

// Test table columns carry their values through the meta-type system; these declarations make the
// enums known to it for addColumn and QFETCH.
Q_DECLARE_METATYPE(ValueKind)
Q_DECLARE_METATYPE(AnswerKind)
Q_DECLARE_METATYPE(RecordFunction)

class TestMbusRecords : public QObject {
    Q_OBJECT
private slots:
    // Slots with a _data partner run once per row; fixedHeaders, applicationErrorTexts,
    // specialDifs, frameBounds and mediumNames run once as a whole. A failing QCOMPARE returns
    // from its function, so in those the later blocks are not reached after a failure.
    void numbers_data();
    void numbers();
    void textsAndDates_data();
    void textsAndDates();
    void dataInformation_data();
    void dataInformation();
    void malformed_data();
    void malformed();
    void fixedHeaders();
    void fixedDataStructure_data();
    void fixedDataStructure();
    void headerFaults_data();
    void headerFaults();
    void configurationField_data();
    void configurationField();
    void answerKinds_data();
    void answerKinds();
    void applicationErrorTexts();
    void specialDifs();
    void frameBounds();
    void mediumNames();
};

// One row per numeric coding, VIF table and VIFE: the first record's
// quantity, unit and value scaled to that unit.
void TestMbusRecords::numbers_data()
{
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<QString>("quantity");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<double>("value");

    // Data field codings.
    QTest::newRow("int8 negative") << Hex("01 03 FB") << "energy" << "Wh" << -5.0;
    // Least significant byte first: E8 03 is 1000, and VIF 13 counts in 10^-3 m3, which makes 1.0.
    QTest::newRow("int16") << Hex("02 13 E8 03") << "volume" << "m3" << 1.0;
    // The three bytes are 0x0F4240 = 1000000, and VIF 06 scales by 10^3 Wh, so the value is 1e9.
    QTest::newRow("int24") << Hex("03 06 40 42 0F") << "energy" << "Wh" << 1e9;
    QTest::newRow("int32") << Hex("04 2B 10 27 00 00") << "power" << "W" << 10000.0;
    QTest::newRow("int48") << Hex("06 0E 01 00 00 00 00 00") << "energy" << "J" << 1e6;
    // All 64 bits set must read as -1, not as a huge count: -1 * 0.001 m3.
    QTest::newRow("int64 -1") << Hex("07 13 FF FF FF FF FF FF FF FF") << "volume" << "m3" << -0.001;
    // The bytes are the IEEE 754 single 0x42C80000, which is 100.0. VIF 5B scales by 1.
    QTest::newRow("real32 100.0") << Hex("05 5B 00 00 C8 42") << "flow_temperature" << "°C" << 100.0;
    QTest::newRow("bcd2") << Hex("09 FD 3A 42") << "dimensionless" << "" << 42.0;
    QTest::newRow("bcd4") << Hex("0A 5A 69 10") << "flow_temperature" << "°C" << 106.9;
    // The digit pairs read backwards as 010169, that is 10169, and VIF 59 scales by 10^-2 to
    // 101.69.
    QTest::newRow("bcd6") << Hex("0B 59 69 01 01") << "flow_temperature" << "°C" << 101.69;
    QTest::newRow("bcd8") << Hex("0C 14 08 61 05 00") << "volume" << "m3" << 561.08;
    QTest::newRow("bcd12") << Hex("0E 03 00 10 35 37 00 00") << "energy" << "Wh" << 37351000.0;
    // An F in the top digit is the minus sign and not a bad digit: F2345678 is -2345678, times
    // 0.001 is -2345.678. An A in a digit place, as in the invalid bcd row of textsAndDates,
    // leaves no value.
    QTest::newRow("bcd8 negative") << Hex("0C 13 78 56 34 F2") << "volume" << "m3" << -2345.678;
    // LVAR C2 announces two bytes of positive BCD, and D2 in the next row two bytes of negative
    // BCD. The bytes 34 12 are the digits 1234 in both.
    QTest::newRow("lvar bcd positive") << Hex("0D 13 C2 34 12") << "volume" << "m3" << 1.234;
    QTest::newRow("lvar bcd negative") << Hex("0D 13 D2 34 12") << "volume" << "m3" << -1.234;
    // Primary VIF table.
    QTest::newRow("energy J") << Hex("02 09 02 00") << "energy" << "J" << 20.0;
    QTest::newRow("mass") << Hex("02 1B 07 00") << "mass" << "kg" << 7.0;
    // Durations come out in seconds whatever the VIF counts in: 10 h * 3600 = 36000 here, 2 days *
    // 86400 = 172800 in the next row.
    QTest::newRow("on time hours") << Hex("02 22 0A 00") << "on_time" << "s" << 36000.0;
    QTest::newRow("operating time days") << Hex("01 27 02") << "operating_time" << "s" << 172800.0;
    QTest::newRow("power J/h") << Hex("02 31 05 00") << "power" << "J/h" << 50.0;
    QTest::newRow("volume flow") << Hex("02 3B 2C 01") << "volume_flow" << "m3/h" << 0.3;
    // Flows per minute and per second are converted to m3/h. Here 2 m3/min * 60 = 120; in the next
    // row 0.01 m3/s * 3600 = 36.
    QTest::newRow("volume flow per minute") << Hex("01 47 02") << "volume_flow" << "m3/h" << 120.0;
    QTest::newRow("volume flow per second") << Hex("01 4F 01") << "volume_flow" << "m3/h" << 36.0;
    QTest::newRow("mass flow") << Hex("02 53 E8 03") << "mass_flow" << "kg/h" << 1000.0;
    // 52 03 is 0x0352 = 850, and VIF 5E scales by 0.1 to 85.0.
    QTest::newRow("return temperature") << Hex("02 5E 52 03") << "return_temperature" << "°C" << 85.0;
    QTest::newRow("temperature difference") << Hex("02 61 E8 03") << "temperature_difference" << "K" << 10.0;
    // Temperatures are signed: F6 is -10.
    QTest::newRow("external temperature") << Hex("01 67 F6") << "external_temperature" << "°C" << -10.0;
    QTest::newRow("pressure") << Hex("02 69 0C 00") << "pressure" << "bar" << 0.12;
    QTest::newRow("hca units") << Hex("02 6E 33 00") << "hca_units" << "" << 51.0;
    QTest::newRow("averaging duration") << Hex("01 71 0F") << "averaging_duration" << "s" << 900.0;
    QTest::newRow("fabrication number") << Hex("0C 78 78 56 34 12") << "fabrication_number" << "" << 12345678.0;
    // The quantity decides whether an integer has a sign: FD is address 253 here, while a one-byte
    // energy or temperature with the top bit set is negative.
    QTest::newRow("bus address, unsigned") << Hex("01 7A FD") << "bus_address" << "" << 253.0;
    // 2^64 - 1 is above the signed range and has no exact double, so the literal and the decoded
    // value meet at the nearest double, 2^64.
    QTest::newRow("enhanced id, 64 bits unsigned") << Hex("07 79 FF FF FF FF FF FF FF FF") << "enhanced_identification"
                                                   << "" << 18446744073709551615.0;
    // After VIF 7C come a length byte and the unit's characters, last one first: 48 52 25 is H, R,
    // %, read as %RH. The data start only behind them: 74 04 is 1140.
    QTest::newRow("plain-text unit") << Hex("02 7C 03 48 52 25 74 04") << "plain_text_unit" << "%RH" << 1140.0;
    // The VIFE 22 stands between the VIF and the length of the unit text. Taking the byte right
    // after FC as the length would lose the start of the data.
    QTest::newRow("plain-text unit per hour") << Hex("02 FC 22 03 48 52 25 74 04") << "plain_text_unit" << "%RH/h"
                                              << 1140.0;
    // The VIFEs A2 and 22 would mean per hour elsewhere. After a manufacturer's VIF they are
    // stepped over to find the data but change neither unit nor value.
    QTest::newRow("manufacturer VIF, chain not read") << Hex("02 FF A2 22 01 00") << "manufacturer_specific" << ""
                                                      << 1.0;
    // Extension table after 0xFD.
    QTest::newRow("FD voltage") << Hex("02 FD 49 E6 00") << "voltage" << "V" << 230.0;
    QTest::newRow("FD current") << Hex("02 FD 59 DC 05") << "current" << "A" << 1.5;
    // 2C 01 is 300, scaled by 10^-2 to 3.0. A credit has no unit, so the unit stays empty.
    QTest::newRow("FD credit") << Hex("02 FD 01 2C 01") << "credit" << "" << 3.0;
    QTest::newRow("FD error flags, unsigned") << Hex("01 FD 17 81") << "error_flags" << "" << 129.0;
    QTest::newRow("FD storage interval minutes") << Hex("01 FD 25 0F") << "storage_interval" << "s" << 900.0;
    // A battery time in years keeps the unit year, unlike the hour, day and minute durations
    // above, which become seconds.
    QTest::newRow("FD battery time years") << Hex("01 FD 6F 03") << "battery_operating_time" << "year" << 3.0;
    // Extension table after 0xFB.
    QTest::newRow("FB MWh") << Hex("02 FB 01 0A 00") << "energy" << "Wh" << 1e7;
    // The large units are brought back to the base unit of the primary table: 3 GJ are 3e9 J, and
    // below 100 t become 100000 kg.
    QTest::newRow("FB GJ") << Hex("02 FB 09 03 00") << "energy" << "J" << 3e9;
    QTest::newRow("FB volume 100 m3") << Hex("01 FB 10 02") << "volume" << "m3" << 200.0;
    QTest::newRow("FB mass t") << Hex("01 FB 18 01") << "mass" << "kg" << 100000.0;
    QTest::newRow("FB MW") << Hex("01 FB 29 02") << "power" << "W" << 2e6;
    // An absolute temperature takes the offset as well as the factor: D4 is 212 °F, and (212 - 32)
    // * 5 / 9 = 100 °C.
    QTest::newRow("FB flow temperature F") << Hex("02 FB 5B D4 00") << "flow_temperature" << "°C" << 100.0;
    // A difference takes the factor only: 9 * 5 / 9 = 5 K. With the offset of 32 it would come out
    // negative.
    QTest::newRow("FB temperature difference F") << Hex("01 FB 63 09") << "temperature_difference" << "K" << 5.0;
    QTest::newRow("FB US gallons") << Hex("01 FB 23 01") << "volume" << "m3" << 0.003785411784;
    // Orthogonal VIFEs.
    QTest::newRow("per hour") << Hex("02 93 22 10 00") << "volume" << "m3/h" << 0.016;
    QTest::newRow("per kWh") << Hex("01 93 30 01") << "volume" << "m3/kWh" << 0.001;
    // VIFE 75 multiplies by 10^(5 - 6): 1000 * 0.001 * 0.1 = 0.1 m3.
    QTest::newRow("multiplier 10^-1") << Hex("02 93 75 E8 03") << "volume" << "m3" << 0.1;
    QTest::newRow("multiplier 10^3") << Hex("02 83 7D 05 00") << "energy" << "Wh" << 5000.0;
    // Both VIFEs act on the same value. F5 is the multiplier 0.1 with its extension bit set, and
    // 22 then ends the chain and adds the /h.
    QTest::newRow("chain of two") << Hex("02 93 F5 22 E8 03") << "volume" << "m3/h" << 0.1;
    QTest::newRow("upper limit") << Hex("02 AB 48 10 27") << "power_upper_limit" << "W" << 10000.0;
    // A count of exceedings is a plain number: the power VIF still gives the name its first part,
    // but its unit and scale must not be applied.
    QTest::newRow("limit exceed count") << Hex("01 AB 49 03") << "power_upper_limit_exceed_count" << "" << 3.0;
    // VIFE 52 picks the lower limit, the first exceeding and hours, so 2 becomes 7200 s. The W of
    // the power VIF gives way to s.
    QTest::newRow("limit exceed duration hours") << Hex("01 AB 52 02") << "power_lower_limit_exceed_first_duration"
                                                 << "s" << 7200.0;
    QTest::newRow("negative accumulation") << Hex("04 83 3C 0A 00 00 00") << "energy_negative_accumulation" << "Wh"
                                           << 10.0;
    // The correction has a scale of its own on top of the VIF's: 5 * 0.1 = 0.5 °C.
    QTest::newRow("additive correction") << Hex("01 E7 7A 05") << "external_temperature_additive_correction" << "°C"
                                         << 0.5;
    // FF ends the part of the chain with a standard meaning. The 22 behind it is still consumed as
    // a VIFE but adds no /h, so the data 10 00 are found where they should be.
    QTest::newRow("manufacturer VIFE ends interpretation") << Hex("02 93 FF 22 10 00") << "volume" << "m3" << 0.016;
    // The FD byte and the table byte C9 together form the VIF, so orthogonal VIFEs begin at the
    // third byte.
    QTest::newRow("FD with orthogonal VIFE") << Hex("02 FD C9 22 E6 00") << "voltage" << "V/h" << 230.0;
}

void TestMbusRecords::numbers()
{
    QFETCH(QByteArray, records);
    QFETCH(QString, quantity);
    QFETCH(QString, unit);
    QFETCH(double, value);
    const VariableData d = Records(records);
    QCOMPARE(d.error, StructureError::None);
    QCOMPARE(d.records.size(), 1);
    const DataRecord &r = d.records[0];
    QCOMPARE(r.error, RecordError::None);
    QCOMPARE(r.quantity, quantity);
    QCOMPARE(r.unit, unit);
    QCOMPARE(r.kind, ValueKind::Number);
    // QCOMPARE compares doubles with a relative tolerance, which absorbs the rounding of decimal
    // factors such as 0.001.
    QCOMPARE(r.value, value);
    // A record marked exact also carries its value as mantissa and power of ten, and both forms
    // have to agree.
    if (r.exact)
        QCOMPARE(double(r.mantissa) * std::pow(10.0, r.exponent), value);
}

// Texts, binary data, and the date and time types F, G, I, J, K, M.
void TestMbusRecords::textsAndDates_data()
{
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<QString>("quantity");
    QTest::addColumn<ValueKind>("kind");
    QTest::addColumn<QString>("text");

    QTest::newRow("lvar text, last character first") << Hex("0D FD 0C 03 43 42 41") << "model_version"
                                                     << ValueKind::Text << "ABC";
    // LVAR E2 means two binary bytes. The text shows them in the order they travel, 01 80 as 0180,
    // and not reversed like characters.
    QTest::newRow("lvar binary") << Hex("0D FD 17 E2 01 80") << "error_flags" << ValueKind::Bytes << "0180";
    // From F0 on LVAR counts in steps of four bytes, 4 * (F0 - EC) = 16. Going on with one byte
    // per step from E0 would give the same 16 here, but not for F1.
    QTest::newRow("lvar binary 16 bytes") << Hex("0D FD 19 F0 000102030405060708090A0B0C0D0E0F") << "security_key"
                                          << ValueKind::Bytes << "000102030405060708090A0B0C0D0E0F";
    // Minute 07 and hour 0D = 13. Byte 25 is day 5 with 1 in its top three bits, byte 13 is month
    // 3 with 1 in its high half: year 1 * 8 + 1 = 9, hence 2009.
    QTest::newRow("type F") << Hex("04 6D 07 0D 25 13") << "date_time" << ValueKind::DateTime << "2009-03-05T13:07";
    // The hour byte 2D is hour 13 with 1 in the hundred-year bits, 1900 + 100 + 9. The row before
    // has 0 there and still gives 2009, so 0 does not simply mean 19xx.
    QTest::newRow("type F hundred-year bits") << Hex("04 6D 07 2D 25 13") << "date_time" << ValueKind::DateTime
                                              << "2009-03-05T13:07";
    // 61 holds day 1 and year bits 3, C1 month 1 and year bits 12: 12 * 8 + 3 = 99. With the
    // hundred-year bits at 0 this stays 1999.
    QTest::newRow("type F year 99") << Hex("04 6D 00 00 61 C1") << "date_time" << ValueKind::DateTime
                                    << "1999-01-01T00:00";
    // The top bit of the minute byte (87 = 80 + 07) marks the time as invalid. The record keeps
    // its quantity and has no error, but it has no value either.
    QTest::newRow("type F invalid flag") << Hex("04 6D 87 0D 25 13") << "date_time" << ValueKind::None << "";
    QTest::newRow("type F month 13") << Hex("04 6D 07 0D 25 1D") << "date_time" << ValueKind::None << "";
    QTest::newRow("type G") << Hex("02 6C 31 1B") << "date" << ValueKind::Date << "2009-11-17";
    QTest::newRow("type G all ones") << Hex("02 6C FF FF") << "date" << ValueKind::None << "";
    QTest::newRow("type I") << Hex("06 6D 1E 07 0D 25 13 00") << "date_time" << ValueKind::DateTime
                            << "2009-03-05T13:07:30";
    QTest::newRow("type J") << Hex("03 6D 1E 07 0D") << "time" << ValueKind::Time << "13:07:30";
    // The low five bits of 42 are hour 2, 1C is day 28 and 1F is day 31. A3 holds the months, 3 in
    // the low half and 10 in the high half.
    QTest::newRow("type K") << Hex("04 FD 72 42 1C 1F A3") << "daylight_saving" << ValueKind::Text
                            << "--03-28T02/--10-31+1h";
    // LVAR 10 announces 16 characters, the length of the text up to the minutes.
    QTest::newRow("type M as ISO text") << Hex("0D 6D 10") + Reversed("2026-12-15T10:37") << "date_time"
                                        << ValueKind::DateTime << "2026-12-15T10:37";
    QTest::newRow("type M binary, type I inside") << Hex("0D 6D E6 1E 07 0D 25 13 00") << "date_time"
                                                  << ValueKind::DateTime << "2009-03-05T13:07:30";
    // VIFE 39 changes the value from a volume to the date belonging to it, so the four bytes are
    // read as type F and the m3 scale plays no part.
    QTest::newRow("start date of a volume") << Hex("04 93 39 07 0D 25 13") << "volume_start_date"
                                            << ValueKind::DateTime << "2009-03-05T13:07";
    QTest::newRow("future due date") << Hex("04 ED 7E 00 00 21 1C") << "date_time_future" << ValueKind::DateTime
                                     << "2009-12-01T00:00";
    QTest::newRow("invalid bcd digit") << Hex("0A 13 0A 00") << "volume" << ValueKind::None << "";
    QTest::newRow("no data") << Hex("00 13") << "volume" << ValueKind::None << "";
    // VIFE 15 is an error code from the meter, so the 5 in the data field must not pass for a
    // volume of 0.005 m3.
    QTest::newRow("meter's error code: no data available") << Hex("02 93 15 05 00") << "volume" << ValueKind::None
                                                           << "";
}

void TestMbusRecords::textsAndDates()
{
    QFETCH(QByteArray, records);
    QFETCH(QString, quantity);
    QFETCH(ValueKind, kind);
    QFETCH(QString, text);
    const VariableData d = Records(records);
    QCOMPARE(d.records.size(), 1);
    const DataRecord &r = d.records[0];
    // Missing values are told by the kind alone. An error on the record stands for a coding or
    // framing fault, which no row of this table has.
    QCOMPARE(r.error, RecordError::None);
    QCOMPARE(r.quantity, quantity);
    QCOMPARE(r.kind, kind);
    QCOMPARE(r.text, text);
}

// DIF and DIFE chain: function, storage, tariff, subunit; raw chains.
void TestMbusRecords::dataInformation_data()
{
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<RecordFunction>("function");
    QTest::addColumn<qulonglong>("storage");
    QTest::addColumn<uint>("tariff");
    QTest::addColumn<uint>("subunit");
    QTest::addColumn<QByteArray>("dif");
    QTest::addColumn<QByteArray>("vif");

    QTest::newRow("instantaneous") << Hex("02 2B 01 00") << RecordFunction::Instantaneous << 0ull << 0u << 0u
                                   << Hex("02") << Hex("2B");
    QTest::newRow("maximum") << Hex("12 2B 01 00") << RecordFunction::Maximum << 0ull << 0u << 0u << Hex("12")
                             << Hex("2B");
    QTest::newRow("minimum") << Hex("22 2B 01 00") << RecordFunction::Minimum << 0ull << 0u << 0u << Hex("22")
                             << Hex("2B");
    QTest::newRow("value during error") << Hex("32 2B 01 00") << RecordFunction::Error << 0ull << 0u << 0u
                                        << Hex("32") << Hex("2B");
    // Bit 6 of the DIF is the lowest bit of the storage number: 42 is 02 plus that bit, giving
    // storage 1.
    QTest::newRow("storage bit of the DIF") << Hex("42 03 01 00") << RecordFunction::Instantaneous << 1ull << 0u
                                            << 0u << Hex("42") << Hex("03");
    // DIFE 52 adds storage bits 2, tariff 1 and subunit 1. The DIF already holds storage bit 0, so
    // the storage is 1 + 2 * 2 = 5.
    QTest::newRow("one DIFE") << Hex("C2 52 03 01 00") << RecordFunction::Instantaneous << 5ull << 1u << 1u
                              << Hex("C252") << Hex("03");
    // A DIFE weighs by its place: 4 storage bits, 2 tariff bits and 1 subunit bit further up than
    // the one before. In the second DIFE, 61, storage 1 becomes 1 << 5 = 32, tariff 2 becomes 2 <<
    // 2 = 8 and subunit 1 becomes 1 << 1 = 2.
    QTest::newRow("two DIFEs") << Hex("82 80 61 03 01 00") << RecordFunction::Instantaneous << 32ull << 8u << 2u
                               << Hex("828061") << Hex("03");
    // The first DIFE gives 15 << 1 = 30, the tenth 15 << (1 + 4 * 9) = 15 << 37. The sum needs
    // 64-bit arithmetic; 32 bits would lose the upper part.
    QTest::newRow("ten DIFEs, storage to bit 40") << Hex("82 8F 80 80 80 80 80 80 80 80 0F 03 01 00")
                                                  << RecordFunction::Instantaneous << ((1ull << 37) * 15 + 30)
                                                  << 0u << 0u << Hex("828F8080808080808080 0F") << Hex("03");
}

void TestMbusRecords::dataInformation()
{
    QFETCH(QByteArray, records);
    QFETCH(RecordFunction, function);
    QFETCH(qulonglong, storage);
    QFETCH(uint, tariff);
    QFETCH(uint, subunit);
    QFETCH(QByteArray, dif);
    QFETCH(QByteArray, vif);
    const VariableData d = Records(records);
    QCOMPARE(d.records.size(), 1);
    const DataRecord &r = d.records[0];
    QCOMPARE(r.error, RecordError::None);
    QCOMPARE(r.function, function);
    QCOMPARE(r.storage, storage);
    QCOMPARE(r.tariff, tariff);
    QCOMPARE(r.subunit, subunit);
    QCOMPARE(r.dif, dif);
    QCOMPARE(r.vif, vif);
    QCOMPARE(r.value, 1.0);
}

// Malformed records are reported on the record; after one that loses the
// framing nothing more is decoded.
void TestMbusRecords::malformed_data()
{
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<int>("count");
    QTest::addColumn<RecordError>("error");
    QTest::addColumn<QString>("quantity");

    // The data field should have four bytes and has two. The VIF was read before the fault showed,
    // so the quantity is known all the same.
    QTest::newRow("data field truncated") << Hex("04 03 01 02") << 1 << RecordError::DataTruncated << "energy";
    QTest::newRow("VIFE chain runs off the end") << Hex("04 83") << 1 << RecordError::VifChainTruncated << "energy";
    QTest::newRow("VIF missing") << Hex("04") << 1 << RecordError::VifChainTruncated << "unknown";
    QTest::newRow("FD table byte missing") << Hex("04 FD") << 1 << RecordError::VifChainTruncated << "unknown";
    // The chain breaks off before a VIF was reached, so the quantity is empty. A missing VIF after
    // a complete DIF gives unknown instead.
    QTest::newRow("DIFE chain runs off the end") << Hex("84 80") << 1 << RecordError::DifChainTruncated << "";
    QTest::newRow("LVAR byte missing") << Hex("0D FD 0C") << 1 << RecordError::DataTruncated << "model_version";
    QTest::newRow("LVAR text longer than the rest") << Hex("0D FD 0C 05 41 42") << 1 << RecordError::DataTruncated
                                                    << "model_version";
    // A reserved LVAR gives no length, so the start of the next record can't be known. The
    // well-formed record behind it must not be decoded, and the count stays 1.
    QTest::newRow("reserved LVAR") << Hex("0D 13 F7 00 00 04 03 01 00 00 00") << 1 << RecordError::ReservedCoding
                                   << "volume";
    QTest::newRow("reserved special DIF") << Hex("3F 04 03 01 00 00 00") << 1 << RecordError::ReservedCoding << "";
    QTest::newRow("plain-text unit runs off the end") << Hex("02 7C 05 41") << 1 << RecordError::UnitTextTruncated
                                                      << "plain_text_unit";
    // An 8-bit field holds no date, but its length is known. Decoding steps over the 05 and goes
    // on with the record 01 03 07.
    QTest::newRow("date VIF with an 8-bit field, then more") << Hex("01 6D 05 01 03 07") << 2
                                                             << RecordError::TypeMismatch << "date_time";
    QTest::newRow("daylight saving in 16 bits, then more") << Hex("02 FD 72 42 1C 01 03 07") << 2
                                                           << RecordError::TypeMismatch << "daylight_saving";
    // One DIFE more than the ten allowed. The chain is still walked to its last byte, the one
    // without the extension bit, so the VIF, the data and the next record are found.
    QTest::newRow("eleven DIFEs, then more") << Hex("82 80 80 80 80 80 80 80 80 80 80 00 03 01 00 01 03 07") << 2
                                             << RecordError::TooManyExtensions << "energy";
    QTest::newRow("eleven VIFEs, then more") << Hex("01 83 A2 A2 A2 A2 A2 A2 A2 A2 A2 A2 22 01 01 03 07") << 2
                                             << RecordError::TooManyExtensions << "energy";
}

void TestMbusRecords::malformed()
{
    QFETCH(QByteArray, records);
    QFETCH(int, count);
    QFETCH(RecordError, error);
    QFETCH(QString, quantity);
    const VariableData d = Records(records);
    QCOMPARE(d.records.size(), count);
    const DataRecord &r = d.records[0];
    QCOMPARE(r.error, error);
    QCOMPARE(r.quantity, quantity);
    // Offsets count from the CI field, which is byte 0 of the user data, so the first record
    // starts at 1.
    QCOMPARE(r.offset, 1);
    // For a chain that is too long only the error, quantity and offset are pinned down, and its
    // kind is left open.
    if (error != RecordError::TooManyExtensions)
        QCOMPARE(r.kind, ValueKind::None);
    if (count > 1) {
        // Framing kept: the next record is read in full.
        QCOMPARE(d.records[1].error, RecordError::None);
        QCOMPARE(d.records[1].value, 7.0);
    }
}

void TestMbusRecords::fixedHeaders()
{
    // CI 0x72: ID 12345678, manufacturer ABC (0x0443), version 0x21, medium
    // water, access number 0x2A, status 0x10, signature 0.
    VariableData d = DecodeUserData(Hex("72 78 56 34 12 43 04 21 07 2A 10 00 00 04 13 01 00 00 00"));
    QCOMPARE(d.error, StructureError::None);
    QCOMPARE(d.header.kind, HeaderKind::Long);
    QCOMPARE(d.header.id, QStringLiteral("12345678"));
    QCOMPARE(d.header.manufacturer, QStringLiteral("ABC"));
    QCOMPARE(d.header.manufacturerCode, uint16_t(0x0443));
    QCOMPARE(d.header.version, uint8_t(0x21));
    QCOMPARE(d.header.medium, uint8_t(0x07));
    QCOMPARE(d.header.accessNumber, uint8_t(0x2A));
    QCOMPARE(d.header.status, uint8_t(0x10));
    QCOMPARE(d.records.size(), 1);
    // The record follows the 12 header bytes directly: a count of 1 in VIF 13 is 0.001 m3.
    QCOMPARE(d.records[0].value, 0.001);

    // CI 0x76: the same with every multi-byte field most significant byte first.
    d = DecodeUserData(Hex("76 12 34 56 78 04 43 21 07 2A 10 00 00 04 13 00 00 01 00 0D FD 0C 03 41 42 43"));
    QCOMPARE(d.error, StructureError::None);
    QVERIFY(d.header.msbFirst);
    QCOMPARE(d.header.id, QStringLiteral("12345678"));
    QCOMPARE(d.header.manufacturer, QStringLiteral("ABC"));
    QCOMPARE(d.records.size(), 2);
    // 00 00 01 00 is 256 with the most significant byte first. Read the other way round it would
    // be 65536, or 65.536 m3, so this value proves the byte order reaches the data as well as the
    // header.
    QCOMPARE(d.records[0].value, 0.256);
    // With CI 76 the characters travel in reading order, 41 42 43, and must not be reversed as
    // they are after CI 72.
    QCOMPARE(d.records[1].text, QStringLiteral("ABC"));

    // CI 0x7A: access number, status, signature only.
    d = DecodeUserData(Hex("7A 2A 10 00 00 02 2B 05 00"));
    QCOMPARE(d.error, StructureError::None);
    QCOMPARE(d.header.kind, HeaderKind::Short);
    // The short header carries no identity, so the ID has to be empty here and not left over from
    // a long header.
    QVERIFY(d.header.id.isEmpty());
    QCOMPARE(d.header.accessNumber, uint8_t(0x2A));
    QCOMPARE(d.header.status, uint8_t(0x10));
    QCOMPARE(d.records.size(), 1);
    QCOMPARE(d.records[0].value, 5.0);
    // One CI byte and four header bytes come before the first record.
    QCOMPARE(d.records[0].offset, 5);

    // CI 0x78: records right after the CI.
    d = DecodeUserData(Hex("78 02 2B 05 00"));
    QCOMPARE(d.header.kind, HeaderKind::None);
    QCOMPARE(d.records.size(), 1);
    QCOMPARE(d.records[0].offset, 1);
}

// CI 0x73: ID, access number, status, medium and units, two counters. The
// status says binary or BCD and current or stored; each unit byte gives a
// counter's unit and two bits of the medium.
void TestMbusRecords::fixedDataStructure_data()
{
    QTest::addColumn<QByteArray>("userData");
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("medium");
    QTest::addColumn<QStringList>("quantities");
    QTest::addColumn<QStringList>("units");
    QTest::addColumn<QList<double>>("values"); // NaN: no value
    QTest::addColumn<QList<int>>("storage");

    // NaN marks a counter that is sent but can't be read as a number.
    const double none = qQNaN();
    // The low six bits of a unit byte are the unit, the top two belong to the medium. E9 gives 3
    // as the lower bits and 7E gives 1 as the upper ones: 1 * 4 + 3 = 7. Unit 3E on the second
    // counter takes over the litres of the first and makes it storage 1.
    QTest::newRow("water meter, litres, counter 2 stored as counter 1")
        << Hex("73 78 56 34 12 0A 00 E9 7E 01 00 00 00 35 01 00 00") << "12345678" << 0x07
        << QStringList{"volume", "volume"} << QStringList{"m3", "m3"} << QList<double>{0.001, 0.135}
        << QList<int>{0, 1};
    // Status bit 0 selects binary: 00 01 00 00 is 256, in kWh, so 256000 Wh. In BCD the same bytes
    // would be 100.
    QTest::newRow("heat meter, binary kWh and m3")
        << Hex("73 01 00 00 90 11 01 05 6C 00 01 00 00 10 00 00 00") << "90000001" << 0x04
        << QStringList{"energy", "volume"} << QStringList{"Wh", "m3"} << QList<double>{256000, 16}
        << QList<int>{0, 0};
    // Only the ID and the counters are turned round. Access number, status and the two unit bytes
    // keep their places.
    QTest::newRow("the same, most significant byte first (CI 0x77)")
        << Hex("77 90 00 00 01 11 01 05 6C 00 00 01 00 00 00 00 10") << "90000001" << 0x04
        << QStringList{"energy", "volume"} << QStringList{"Wh", "m3"} << QList<double>{256000, 16}
        << QList<int>{0, 0};
    QTest::newRow("BCD counters most significant byte first")
        << Hex("77 12 34 56 78 0A 00 E9 7E 00 00 00 01 00 00 01 35") << "12345678" << 0x07
        << QStringList{"volume", "volume"} << QStringList{"m3", "m3"} << QList<double>{0.001, 0.135}
        << QList<int>{0, 1};
    // Binary counters are signed: FF FF FF FF is -1, in kWh, so -1000 Wh.
    QTest::newRow("negative binary counter") << Hex("73 01 00 00 00 00 01 05 05 FF FF FF FF 00 00 00 00")
                                             << "00000001" << 0x00 << QStringList{"energy", "energy"}
                                             << QStringList{"Wh", "Wh"} << QList<double>{-1000, 0}
                                             << QList<int>{0, 0};
    // Status bit 1 says both counters are stored values, which gives storage 1 for the two of
    // them. Bit 0 is clear, so 12 34 00 00 is BCD 3412.
    QTest::newRow("electricity, stored at a fixed date")
        << Hex("73 00 00 00 00 00 02 88 14 12 34 00 00 00 00 00 00") << "00000000" << 0x02
        << QStringList{"energy", "power"} << QStringList{"Wh", "W"} << QList<double>{3412e6, 0}
        << QList<int>{1, 1};
    QTest::newRow("J, J/h, ml/h and 10 m3/h") << Hex("73 00 00 00 00 00 00 13 1D 01 00 00 00 02 00 00 00")
                                              << "00000000" << 0x00 << QStringList{"energy", "power"}
                                              << QStringList{"J", "J/h"} << QList<double>{1e11, 2000}
                                              << QList<int>{0, 0};
    QTest::newRow("volume flow, first and last of the run")
        << Hex("73 00 00 00 00 00 00 2F 36 01 00 00 00 01 00 00 00") << "00000000" << 0x00
        << QStringList{"volume_flow", "volume_flow"} << QStringList{"m3/h", "m3/h"} << QList<double>{1e-6, 10}
        << QList<int>{0, 0};
    QTest::newRow("temperature, heat cost allocator units")
        << Hex("73 00 00 00 00 00 00 37 B8 50 12 00 00 99 99 99 99") << "00000000" << 0x08
        << QStringList{"temperature", "hca_units"} << QStringList{QString::fromUtf8("°C"), ""}
        << QList<double>{1.25, 99999999} << QList<int>{0, 0};
    // The medium bits are 1 from 7F and 3 from FF: 3 * 4 + 1 = 13, which has to come out as medium
    // 07, the same as code 7. The bad digit A costs only the first counter its value.
    QTest::newRow("BCD digit above 9, no units, medium of the second kind")
        << Hex("73 00 00 00 00 00 00 7F FF 0A 00 00 00 05 00 00 00") << "00000000" << 0x07
        << QStringList{"dimensionless", "dimensionless"} << QStringList{"", ""} << QList<double>{none, 5}
        << QList<int>{0, 0};
    // Unit 3E refers to counter 1, so on counter 1 itself it has no unit to take over. The
    // quantity is unknown, but the plain count of 1 is kept and the storage stays 0.
    QTest::newRow("reserved units; stored-as-counter-1 on counter 1")
        << Hex("73 00 00 00 00 00 00 3E 39 01 00 00 00 01 00 00 00") << "00000000" << 0x00
        << QStringList{"unknown", "unknown"} << QStringList{"", ""} << QList<double>{1, 1} << QList<int>{0, 0};
}

void TestMbusRecords::fixedDataStructure()
{
    QFETCH(QByteArray, userData);
    QFETCH(QString, id);
    QFETCH(int, medium);
    QFETCH(QStringList, quantities);
    QFETCH(QStringList, units);
    QFETCH(QList<double>, values);
    QFETCH(QList<int>, storage);
    const VariableData d = DecodeUserData(userData);
    QCOMPARE(d.error, StructureError::None);
    QCOMPARE(d.header.kind, HeaderKind::Fixed);
    QCOMPARE(d.header.id, id);
    QCOMPARE(int(d.header.medium), medium);
    // The layout is CI at 0, ID at 1 to 4, access number at 5, status at 6, unit bytes at 7 and 8,
    // and the counters at 9 and 13.
    QCOMPARE(d.header.accessNumber, uint8_t(userData[5]));
    QCOMPARE(d.header.status, uint8_t(userData[6]));
    QVERIFY(d.header.manufacturer.isEmpty());
    QCOMPARE(d.records.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const DataRecord &r = d.records[i];
        QCOMPARE(r.offset, 9 + 4 * i);
        // The raw data keep the order in which they were sent, even after CI 77 where the value is
        // read the other way round.
        QCOMPARE(r.data, userData.mid(9 + 4 * i, 4));
        QCOMPARE(r.quantity, quantities[i]);
        QCOMPARE(r.unit, units[i]);
        QCOMPARE(int(r.storage), storage[i]);
        QCOMPARE(r.error, RecordError::None);
        if (std::isnan(values[i])) {
            // A counter with a bad digit remains in the list as a record without a value and
            // without an error, so the second counter keeps its index.
            QCOMPARE(r.kind, ValueKind::None);
        } else {
            QCOMPARE(r.kind, ValueKind::Number);
            QCOMPARE(r.value, values[i]);
        }
    }

    // Bytes after the counters are the meter's own.
    const VariableData more = DecodeUserData(userData + Hex("AB CD"));
    QCOMPARE(more.records.size(), 3);
    QCOMPARE(more.records[2].quantity, QStringLiteral("manufacturer_specific"));
    // The two counters end at byte 16, so the surplus starts at 17. It becomes a third record and
    // is also held in manufacturerData.
    QCOMPARE(more.records[2].offset, 17);
    QCOMPARE(more.manufacturerData, Hex("AB CD"));
    QCOMPARE(more.error, StructureError::None);
}

void TestMbusRecords::headerFaults_data()
{
    QTest::addColumn<QByteArray>("userData");
    QTest::addColumn<StructureError>("error");
    QTest::newRow("empty") << QByteArray() << StructureError::NotVariableData;
    QTest::newRow("CI of a data send") << Hex("51 04 13 01 00 00 00") << StructureError::NotVariableData;
    // 11 of the 12 header bytes are there. One missing byte is enough to refuse the header.
    QTest::newRow("long header cut") << Hex("72 78 56 34 12 43 04 21 07 2A 10 00") << StructureError::HeaderTruncated;
    QTest::newRow("short header cut") << Hex("7A 2A 10 00") << StructureError::HeaderTruncated;
    QTest::newRow("fixed structure without its last counter byte")
        << Hex("73 78 56 34 12 0A 00 E9 7E 01 00 00 00 35 01 00") << StructureError::HeaderTruncated;
    // The two bytes 00 05 form 0x0500, whose bits 8 to 12 hold the security mode, 5. The record
    // behind them looks well formed, yet it must not be decoded.
    QTest::newRow("encryption mode 5") << Hex("7A 2A 10 00 05 04 13 01 00 00 00") << StructureError::Encrypted;
}

void TestMbusRecords::headerFaults()
{
    QFETCH(QByteArray, userData);
    QFETCH(StructureError, error);
    const VariableData d = DecodeUserData(userData);
    QCOMPARE(d.error, error);
    QVERIFY(d.records.isEmpty());
    // A header cut short is no header: nothing of it is shown as an identity.
    if (error != StructureError::Encrypted) {
        // An encrypted telegram is left out of this check because its header travels in the clear
        // and is complete.
        QCOMPARE(d.header.kind, HeaderKind::None);
        QVERIFY(d.header.id.isEmpty());
        QVERIFY(d.header.manufacturer.isEmpty());
    }
}

// The two bytes after the status: only a security mode that names an
// encryption, ahead of data that are not the decrypted 2F 2F, keeps the
// records from being read. Shapes of real meters' headers.
void TestMbusRecords::configurationField_data()
{
    QTest::addColumn<QByteArray>("userData");
    QTest::addColumn<StructureError>("error");
    QTest::addColumn<int>("records");
    // Despite its name this is a volume record: VIF 13 with a count of 1, so 0.001 m3, as the test
    // function expects.
    const QByteArray energy = Hex("04 13 01 00 00 00");
    const QByteArray longHeader = Hex("72 78 56 34 12 43 04 21 07 2A 10");
    // FF FF has all five mode bits set, which is mode 31. It names no encryption, so the records
    // are read.
    QTest::newRow("0xFFFF, short header") << Hex("7A 2A 10 FF FF") + energy << StructureError::None << 1;
    QTest::newRow("0xFFFF, long header") << longHeader + Hex("FF FF") + energy << StructureError::None << 1;
    QTest::newRow("0xFFFF, MSB first") << Hex("76 12 34 56 78 04 43 21 07 2A 10 FF FF 04 13 00 00 00 01")
                                       << StructureError::None << 1;
    QTest::newRow("manufacturer's signature bytes") << longHeader + Hex("12 34") + energy << StructureError::None
                                                    << 1;
    QTest::newRow("mode 1, the manufacturer's") << longHeader + Hex("00 01") + energy << StructureError::None << 1;
    QTest::newRow("reserved mode 4") << longHeader + Hex("00 04") + energy << StructureError::None << 1;
    QTest::newRow("reserved mode 6") << longHeader + Hex("10 06") + energy << StructureError::None << 1;
    QTest::newRow("reserved mode 31") << longHeader + Hex("00 1F") + energy << StructureError::None << 1;
    // The mode decides and not the look of the data: the record is plain, but without 2F 2F in
    // front of it nothing is read.
    QTest::newRow("DES mode 2") << longHeader + Hex("00 02") + energy << StructureError::Encrypted << 0;
    QTest::newRow("AES mode 5") << longHeader + Hex("20 05") + Hex("A1 B2 C3 D4 E5 F6 07 18 29 3A 4B 5C 6D 7E 8F 90")
                                << StructureError::Encrypted << 0;
    QTest::newRow("AES mode 7") << Hex("7A 2A 10 10 07 5E 4F 11 22") << StructureError::Encrypted << 0;
    QTest::newRow("TLS mode 13") << longHeader + Hex("00 0D") + energy << StructureError::Encrypted << 0;
    // Two bytes 2F right after the header show that the data are already decrypted. They are idle
    // fillers as well, so the count stays at one record.
    QTest::newRow("AES mode 5, decrypted") << longHeader + Hex("20 05 2F 2F") + energy << StructureError::None << 1;
    QTest::newRow("AES mode 5, one 2F only") << longHeader + Hex("20 05 2F") + energy << StructureError::Encrypted
                                             << 0;
    // The 84 begins a DIFE chain that runs off the end. With a non-zero mode such a loss of
    // framing may come from encrypted data, hence the doubtful error; the good record and the
    // faulty one are both kept.
    QTest::newRow("0xFFFF, then a fault") << Hex("7A 2A 10 FF FF") + energy + Hex("84")
                                          << StructureError::EncryptedOrUnreadable << 2;
    QTest::newRow("reserved mode, reserved DIF") << longHeader + Hex("00 04") + energy + Hex("7F 12 34")
                                                 << StructureError::EncryptedOrUnreadable << 2;
    // A date in 8 bits is a fault of that record alone and leaves the framing whole, so it casts
    // no doubt on the structure.
    QTest::newRow("0xFFFF, a record's own fault") << Hex("7A 2A 10 FF FF") + energy + Hex("01 6D 05")
                                                  << StructureError::None << 2;
    // Mode 0 says the data are not encrypted, so the same fault stays on its record and the
    // structure reports none.
    QTest::newRow("mode 0, then a fault") << Hex("7A 2A 10 00 00") + energy + Hex("84") << StructureError::None
                                          << 2;
}

void TestMbusRecords::configurationField()
{
    QFETCH(QByteArray, userData);
    QFETCH(StructureError, error);
    QFETCH(int, records);
    const VariableData d = DecodeUserData(userData);
    QCOMPARE(d.error, error);
    QCOMPARE(d.records.size(), records);
    if (records > 0) {
        QCOMPARE(d.records[0].quantity, QStringLiteral("volume"));
        QCOMPARE(d.records[0].value, 0.001);
    }
}

// Long frames that come in answer to REQ_UD2 but carry no meter data, and
// headers that do not fit their frame: the identity is taken only from a
// header that is all there, never from the checksum, the stop byte or the
// zeros behind the frame.
void TestMbusRecords::answerKinds_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<AnswerKind>("kind");
    QTest::addColumn<int>("cField");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("manufacturer");
    QTest::addColumn<int>("status");

    // The user data hold only the CI 70 and the code. The error is reported with its number, while
    // the identity and the status stay empty.
    QTest::newRow("application busy") << RspUd(Hex("70 08"), 1) << AnswerKind::ApplicationError << 0x08 << 8 << ""
                                      << "" << 0;
    QTest::newRow("CI not implemented") << RspUd(Hex("70 01"), 1) << AnswerKind::ApplicationError << 0x08 << 1 << ""
                                        << "" << 0;
    QTest::newRow("too many records") << RspUd(Hex("70 03"), 1) << AnswerKind::ApplicationError << 0x08 << 3 << ""
                                      << "" << 0;
    // Without a code byte the code is 0. The checksum that stands next in the frame must not be
    // taken for it.
    QTest::newRow("no code: unspecified") << RspUd(Hex("70"), 1) << AnswerKind::ApplicationError << 0x08 << 0 << ""
                                          << "" << 0;
    QByteArray withDfc = RspUd(Hex("70 08"), 1);
    // Byte 4 is the C field, behind the start byte, the two length bytes and the second start
    // byte. 18 is the 08 of a RSP_UD with the DFC bit set.
    withDfc[4] = char(0x18);
    // The C field is part of the checksum, so it is formed again over the four bytes C, A, CI and
    // code. It stands just before the stop byte.
    withDfc[withDfc.size() - 2] = char(mbus::Checksum(withDfc.mid(4, 4)));
    QTest::newRow("application error, DFC set") << withDfc << AnswerKind::ApplicationError << 0x18 << 8 << "" << ""
                                                << 0;
    QTest::newRow("SND_UD of a master") << mbus::BuildSndUd(false, 1, 0x51, Hex("01 FD 17 00"))
                                        << AnswerKind::NotRspUd << 0x53 << 0 << "" << "" << 0;
    // The header is complete, but the C field 73 marks a telegram sent by a master. Its ID must
    // not be shown as that of an answering meter.
    QTest::newRow("SND_UD holding a long header")
        << mbus::BuildSndUd(true, 1, 0x72, Hex("78 56 34 12 43 04 21 07 2A 10 00 00")) << AnswerKind::NotRspUd
        << 0x73 << 0 << "" << "" << 0;
    QTest::newRow("long header cut short") << RspUd(Hex("72 78 56 34 12 43"), 1) << AnswerKind::Data << 0x08 << 0
                                           << "" << "" << 0;
    // A short header has a status and no identity, so the status of 10 arrives while ID and
    // manufacturer stay empty.
    QTest::newRow("short header") << RspUd(Hex("7A 2A 10 00 00 02 2B 05 00"), 1) << AnswerKind::Data << 0x08 << 0
                                  << "" << "" << 0x10;
    QTest::newRow("long header") << RspUd(Hex("72 78 56 34 12 43 04 21 07 2A 10 FF FF"), 1) << AnswerKind::Data
                                 << 0x08 << 0 << "12345678" << "ABC" << 0x10;
    // The fixed structure gives an ID and a status but has no manufacturer field.
    QTest::newRow("fixed data structure")
        << RspUd(Hex("73 78 56 34 12 0A 40 E9 7E 01 00 00 00 35 01 00 00"), 1) << AnswerKind::Data << 0x08 << 0
        << "12345678" << "" << 0x40;
    QTest::newRow("long header, MSB first") << RspUd(Hex("76 12 34 56 78 04 43 21 07 2A 10 00 00"), 1)
                                            << AnswerKind::Data << 0x08 << 0 << "12345678" << "ABC" << 0x10;
    // L ends two bytes short of the 12-byte header: the checksum and the
    // stop byte stand where its last two bytes would be, and are no part of
    // it.
    QTest::newRow("L two bytes short of the header") << RspUd(Hex("72 78 56 34 12 43 04 21 07 2A 10"), 1)
                                                     << AnswerKind::Data << 0x08 << 0 << "" << "" << 0;
    // L says more than arrived: the header ends with the frame.
    QTest::newRow("frame cut inside the header") << RspUd(Hex("72 78 56 34 12 43 04 21 07 2A 10 00 00"), 1).left(14)
                                                 << AnswerKind::Data << 0x08 << 0 << "" << "" << 0;
}

void TestMbusRecords::answerKinds()
{
    QFETCH(QByteArray, frame);
    QFETCH(AnswerKind, kind);
    QFETCH(int, cField);
    QFETCH(int, code);
    QFETCH(QString, id);
    QFETCH(QString, manufacturer);
    QFETCH(int, status);
    const AnswerCheck a = CheckAnswer(frame);
    QCOMPARE(a.kind, kind);
    QCOMPARE(int(a.cField), cField);
    QCOMPARE(int(a.errorCode), code);
    const TMeterHeader h = AnswerHeader(frame);
    QCOMPARE(h.Id, id);
    QCOMPARE(h.Manufacturer, manufacturer);
    QCOMPARE(int(h.Status), status);
    // The primary address comes from the frame and not from the header, so it is 1 even in rows
    // whose header is refused.
    QCOMPARE(int(h.PrimaryAddress), 1);
    // Without an ID, version and medium have to be 0 too, so that no half of a refused header gets
    // through.
    if (id.isEmpty()) {
        QCOMPARE(int(h.Version), 0);
        QCOMPARE(int(h.Medium), 0);
    }
}

void TestMbusRecords::specialDifs()
{
    // Idle fillers anywhere between records are skipped.
    VariableData d = Records(Hex("2F 2F 02 2B 05 00 2F 01 03 07 2F"));
    QCOMPARE(d.records.size(), 2);
    // The CI is byte 0 and the two fillers are 1 and 2. Fillers make no records but do count in
    // the offsets.
    QCOMPARE(d.records[0].offset, 3);
    QCOMPARE(d.records[1].value, 7.0);
    QVERIFY(!d.moreRecordsFollow);

    // 0x0F: manufacturer data to the end, however they look.
    d = Records(Hex("02 2B 05 00 0F 04 83 FF 2F"));
    // The manufacturer block is a record of its own. Its 04 83 looks like a DIF and VIF with a
    // chain cut short and its 2F like a filler, yet none of them is interpreted.
    QCOMPARE(d.records.size(), 2);
    QCOMPARE(d.manufacturerData, Hex("04 83 FF 2F"));
    QVERIFY(!d.moreRecordsFollow);
    const DataRecord &m = d.records[1];
    QCOMPARE(m.quantity, QStringLiteral("manufacturer_specific"));
    QCOMPARE(m.kind, ValueKind::Bytes);
    QCOMPARE(m.text, QStringLiteral("0483FF2F"));
    QCOMPARE(m.dif, Hex("0F"));

    // 0x1F: the same, and more records follow in the next telegram.
    d = Records(Hex("02 2B 05 00 1F"));
    QVERIFY(d.moreRecordsFollow);
    // The 1F makes a record even with nothing behind it; only its data are empty.
    QCOMPARE(d.records.size(), 2);
    QVERIFY(d.manufacturerData.isEmpty());
}

// The user data of a frame end before its checksum; a frame cut short (or
// with an L field larger than what arrived) is read only as far as it goes.
void TestMbusRecords::frameBounds()
{
    const QByteArray frame = RspUd(Hex("78 02 2B 05 00 01 03 07"));
    VariableData d = DecodeVariableData(frame);
    QCOMPARE(d.records.size(), 2);
    // The data end at 07. Reading on would take the checksum for more data.
    QCOMPARE(d.records[1].data, Hex("07"));

    // The checksum and the stop byte are never taken as a record.
    d = DecodeVariableData(frame.left(frame.size() - 3));
    QCOMPARE(d.records.size(), 2);
    // Three bytes less remove the stop byte, the checksum and the 07. The DIF and VIF 01 03 are
    // still there, so the second record is listed as truncated and not dropped.
    QCOMPARE(d.records[1].error, RecordError::DataTruncated);

    // Six bytes reach just to the address field, so there is no CI and the user data are empty.
    d = DecodeVariableData(frame.left(6));
    QCOMPARE(d.error, StructureError::NotVariableData);
}

void TestMbusRecords::applicationErrorTexts()
{
    QCOMPARE(ApplicationErrorMessage(8),
             QString::fromUtf8("Der Zähler meldet einen Anwendungsfehler: 8 (Anwendung zu beschäftigt für die Auslesung)"));
    QCOMPARE(ApplicationErrorText(1), QStringLiteral("CI-Feld nicht unterstützt"));
    QCOMPARE(ApplicationErrorText(3), QString::fromUtf8("zu viele Datensätze"));
    // 7 is a gap between the named codes, so a text table has to cover it and can't simply end at
    // the first unnamed code.
    QCOMPARE(ApplicationErrorText(7), QStringLiteral("reservierter Fehlercode"));
    QCOMPARE(ApplicationErrorText(200), QStringLiteral("reservierter Fehlercode"));
    // The C field is printed in hex: 0x53 appears as 53, where decimal would show 83.
    QCOMPARE(NotRspUdMessage(0x53), QString::fromUtf8("Keine gültige Antwort: C-Feld 53 ist kein RSP_UD"));
    // Every code has a text; the standard names 0-6, 8 and 9.
    for (int code = 0; code < 256; ++code)
        QVERIFY(!ApplicationErrorText(uint8_t(code)).isEmpty());
}

void TestMbusRecords::mediumNames()
{
    QCOMPARE(MediumName(0x07), QStringLiteral("Wasser"));
    QCOMPARE(MediumName(0x16), QStringLiteral("Kaltwasser"));
    // A medium code without a name still gets a text, so a caller can show the result as it is.
    QCOMPARE(MediumName(0x40), QStringLiteral("unbekannt"));
}

QTEST_APPLESS_MAIN(TestMbusRecords)
#include "tst_mbus_records.moc"
