// Decoding of the meter's RSP_UD into display texts, device identification,
// and the texts of the exchange frame (log lines, address field check).
#include "exchange_texts.h"
#include "meter_response.h"

#include <QtTest>

using namespace meter;

// Checks the way from raw answer bytes to display texts, first piece by piece and then as a whole.
// The number, date, characteristics and status tests pin the single conversions; DecodeMeterData
// is then run on a built answer in which each value sits at its fixed position. The identity test
// demands the same texts from the raw answer and from a filled header structure. Each _data slot
// supplies the rows for the slot of the same name, and QFETCH finds a column by its name, so a
// column and its variable must be renamed together.
class TestMeterResponse : public QObject {
    Q_OBJECT
private slots:
    void threeDecimalText_data();
    void threeDecimalText();
    void energyFieldText_data();
    void energyFieldText();
    void twoDigitText_data();
    void twoDigitText();
    void dateTexts_data();
    void dateTexts();
    void characteristics_data();
    void characteristics();
    void status_data();
    void status();
    void identifyDevice_data();
    void identifyDevice();
    void decodeMeterData();
    void decodeShortAnswer();
    void identity_data();
    void identity();
    void hexLine_data();
    void hexLine();
};

void TestMeterResponse::threeDecimalText_data()
{
    QTest::addColumn<QByteArray>("bytes"); // four bytes, least significant first
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << QByteArray::fromHex("00000000") << "0.000";
    QTest::newRow("7") << QByteArray::fromHex("07000000") << "0.007";
    QTest::newRow("1234") << QByteArray::fromHex("d2040000") << "1.234";
    QTest::newRow("12345") << QByteArray::fromHex("39300000") << "12.345";
    QTest::newRow("999999999") << QByteArray::fromHex("ffc99a3b") << "999999.999";
    QTest::newRow("-1") << QByteArray::fromHex("ffffffff") << "-0.001";
    QTest::newRow("-5") << QByteArray::fromHex("fbffffff") << "-0.005";
    QTest::newRow("-1234") << QByteArray::fromHex("2efbffff") << "-1.234";
    // The lowest int32 has no positive counterpart in 32 bits, so a conversion that drops the sign
    // by negating an int would overflow here. The rows -1 and -5 guard the other sign trap: their
    // whole part is 0, which carries no minus of its own.
    QTest::newRow("int32 min") << QByteArray::fromHex("00000080") << "-2147483.648";
}

void TestMeterResponse::threeDecimalText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    // The value goes through UnpackInt32 first, so these rows also cover the byte order and the
    // sign of the raw field.
    QCOMPARE(ThreeDecimalText(UnpackInt32(bytes.constData())), text);
}

// The energy field has six places in front of the point: a value is shown
// whole or as the overflow mark, never with its leading digits cut off.
void TestMeterResponse::energyFieldText_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("999999.999 fits") << 999999999 << "999999.999";
    // The expected text is the constant itself, so the mark can be changed without touching the
    // rows.
    QTest::newRow("1000000.000 does not") << 1000000000 << QString(kEnergyFieldOverflow);
    QTest::newRow("1234567.890 does not") << 1234567890 << QString(kEnergyFieldOverflow);
    // The minus sign takes one of the six places: "-12345" fills them exactly, while "-123456" in
    // the next row needs seven and becomes the mark.
    QTest::newRow("-12345.678 fits with its sign") << -12345678 << "-12345.678";
    QTest::newRow("-123456.789 does not") << -123456789 << QString(kEnergyFieldOverflow);
    QTest::newRow("-0.005 fits") << -5 << "-0.005";
}

void TestMeterResponse::energyFieldText()
{
    QFETCH(int, value);
    QFETCH(QString, text);
    QCOMPARE(EnergyFieldText(ThreeDecimalText(value)), text);
}

void TestMeterResponse::twoDigitText_data()
{
    QTest::addColumn<int>("part");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "00";
    QTest::newRow("5") << 5 << "05";
    QTest::newRow("42") << 42 << "42";
    // A part of three digits loses its last one, not its first: 112 gives "11", not "12". Only a
    // seven-bit year or minute can get this large, and the date rows with years 112 and 127 depend
    // on the same rule.
    QTest::newRow("112 keeps first two") << 112 << "11";
    QTest::newRow("127") << 127 << "12";
}

void TestMeterResponse::twoDigitText()
{
    QFETCH(int, part);
    QFETCH(QString, text);
    QCOMPARE(TwoDigitText(part), text);
}

void TestMeterResponse::dateTexts_data()
{
    QTest::addColumn<QByteArray>("bytes"); // 4 bytes: type F, 2 bytes: type G
    QTest::addColumn<QString>("text");
    QTest::newRow("F example") << QByteArray::fromHex("070d2513") << "05.03.09_13:07";
    QTest::newRow("F reserved minute bit") << QByteArray::fromHex("470d2513") << "05.03.09_13:71";
    QTest::newRow("F invalid and summer flags ignored") << QByteArray::fromHex("87ed2513") << "05.03.09_13:07";
    // The year is put together from both date bytes: the top three bits of 0x01 give 0 and the
    // high nibble of 0xE1 gives 14, so 14 * 8 + 0 = 112, shown as "11".
    QTest::newRow("F year 112") << QByteArray::fromHex("000001e1") << "01.01.11_00:00";
    // Nothing is clamped or rejected: day 0 and month 13 (0x0D) reach the text unchanged.
    QTest::newRow("F out of range shown as is") << QByteArray::fromHex("3b17000d") << "00.13.00_23:59";
    QTest::newRow("G example") << QByteArray::fromHex("311b") << "17.11.09";
    QTest::newRow("G 31.12.99") << QByteArray::fromHex("7fcc") << "31.12.99";
    QTest::newRow("G year 127") << QByteArray::fromHex("e1f1") << "01.01.12";
}

void TestMeterResponse::dateTexts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    // The length of the row picks the decoder, so a new row must hold exactly four or two bytes.
    if (bytes.size() == 4)
        QCOMPARE(DateTimeText(UnpackTypeF(bytes.constData())), text);
    else
        QCOMPARE(DateText(UnpackTypeG(bytes.constData())), text);
}

void TestMeterResponse::characteristics_data()
{
    // Expected item indexes: Ns "A1" "A2" "A3", Es "U3" "U6" "U7", Bg "K2250" "K2270".
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("ns");
    QTest::addColumn<int>("es");
    QTest::addColumn<int>("bg");
    // Bits 0-1 select the Ns item and bits 2-3 the Es item. In both, code 0 gives the middle item,
    // index 1, just as code 2 does, while codes 1 and 3 give 0 and 2. Bit 5 selects Bg the other
    // way round: set means index 0. So 0x2F has code 3 twice and bit 5 set, giving 2, 2, 0.
    QTest::newRow("00: A2 U6 K2270") << 0x00 << 1 << 1 << 1;
    QTest::newRow("2F: A3 U7 K2250") << 0x2F << 2 << 2 << 0;
    QTest::newRow("05: A1 U3 K2270") << 0x05 << 0 << 0 << 1;
    QTest::newRow("current code 1") << 0x01 << 0 << 1 << 1;
    QTest::newRow("current code 2") << 0x02 << 1 << 1 << 1;
    QTest::newRow("current code 3") << 0x03 << 2 << 1 << 1;
    QTest::newRow("voltage code 1") << 0x04 << 1 << 0 << 1;
    QTest::newRow("voltage code 2") << 0x08 << 1 << 1 << 1;
    QTest::newRow("voltage code 3") << 0x0C << 1 << 2 << 1;
    QTest::newRow("device type bit") << 0x20 << 1 << 1 << 0;
    QTest::newRow("bits 4 6 7 not read") << 0xD0 << 1 << 1 << 1;
}

void TestMeterResponse::characteristics()
{
    QFETCH(int, byte);
    QFETCH(int, ns);
    QFETCH(int, es);
    QFETCH(int, bg);
    // The parentheses around the braced value are needed: the preprocessor would otherwise take
    // its commas as separators between macro arguments.
    QCOMPARE(DecodeCharacteristics(uint8_t(byte)), (Characteristics{ns, es, bg}));
}

void TestMeterResponse::status_data()
{
    // The column is int because the hex literals in the rows are int, and Qt Test wants row values
    // of exactly the column's type. The narrowing to uint8_t happens at the call.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<bool>>("flags"); // PErr, TErr, AppErr, LErr, PhErr, DrErr
    QTest::newRow("00") << 0x00 << "00" << QList<bool>{false, false, false, false, false, false};
    QTest::newRow("FF") << 0xFF << "FF" << QList<bool>{true, true, true, true, true, true};
    QTest::newRow("05: bits 0 and 2 have no box") << 0x05 << "05" << QList<bool>{false, false, false, false, false, false};
    // 0x8A has bits 1, 3 and 7 set and raises PErr, AppErr and DrErr. The next row, 0x70, has bits
    // 4, 5 and 6 set and raises the other three.
    QTest::newRow("8A") << 0x8A << "8A" << QList<bool>{true, false, true, false, false, true};
    QTest::newRow("70") << 0x70 << "70" << QList<bool>{false, true, false, true, true, false};
}

void TestMeterResponse::status()
{
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(QList<bool>, flags);
    QCOMPARE(HexByteText(uint8_t(status)), text);
    const StatusFlags f = DecodeStatusFlags(uint8_t(status));
    // The list must keep the order given at the flags column, since the rows are matched by
    // position alone.
    QCOMPARE((QList<bool>{f.pErr, f.tErr, f.appErr, f.lErr, f.phErr, f.drErr}), flags);
}

void TestMeterResponse::identifyDevice_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("lengthField");
    QTest::addColumn<int>("type");
    QTest::newRow("0A/4D") << 0x0A << 0x4D << 1;
    QTest::newRow("00/4D") << 0x00 << 0x4D << 1;
    // The version matches while its high nibble is zero: 0x0F is the last one accepted and 0x10
    // the first refused. The length field must be exactly 0x4D, as the rows with 4C and 4E show.
    QTest::newRow("0F/4D") << 0x0F << 0x4D << 1;
    QTest::newRow("10/4D") << 0x10 << 0x4D << 0;
    QTest::newRow("F1/4D") << 0xF1 << 0x4D << 0;
    QTest::newRow("01/4C") << 0x01 << 0x4C << 0;
    QTest::newRow("01/4E") << 0x01 << 0x4E << 0;
    QTest::newRow("empty record never matches") << 0x00 << 0x00 << 0;
}

void TestMeterResponse::identifyDevice()
{
    QFETCH(int, version);
    QFETCH(int, lengthField);
    QFETCH(int, type);
    QCOMPARE(IdentifyDevice(uint8_t(version), uint8_t(lengthField)), uint16_t(type));
}

namespace {
// An answer of the known meter whose unexamined bytes hold 0xAA, so that a
// value read one position off shows up as a wrong text.
QByteArray SampleAnswer()
{
    QByteArray a(kAnswerLength, char(0xAA));
    // Overwrites as many bytes as it inserts, so the array keeps its length and the positions of
    // the later fields do not shift.
    auto put = [&a](int pos, const char *hex) {
        const QByteArray b = QByteArray::fromHex(hex);
        a.replace(pos, b.size(), b);
    };
    // Fills positions 0 to 6; the primary address 5 is the byte at position 5.
    put(0, "684d4d68080572");
    put(7, "78563412"); // ID
    put(11, "5247");    // QZR
    put(13, "01020008");
    // Dates take four bytes in type F, low byte first like the numbers below; the fabrication date
    // at 79 is the two-byte type G.
    put(21, "070d2513"); // clock 05.03.09_13:07
    put(28, "00006111"); // next due date 01.01.11_00:00
    put(34, "39300000"); // import energy 12.345
    put(40, "dc050000"); // import power 1.500
    put(46, "2a0c4112"); // last due date 01.02.10_12:42
    put(52, "10270000"); // due import energy 10.000
    put(59, "ffc99a3b"); // export energy 999999.999
    put(66, "fbffffff"); // export power -0.005
    put(73, "f4010000"); // due export energy 0.500
    put(78, "2f");       // A3, U7, K2250
    put(79, "311b");     // fabrication date 17.11.09
    // The stop byte follows from the length field: 4 start bytes and 0x4D = 77 counted bytes end
    // at position 80, the checksum takes 81, and this takes 82.
    put(82, "16");
    return a;
}
} // namespace

void TestMeterResponse::decodeMeterData()
{
    // The status passed here differs from the 08 inside the sample, so that reading the wrong one
    // would show.
    const MeterData d = DecodeMeterData(SampleAnswer(), 0x8A);
    QCOMPARE(d.importEnergy, QString("12.345"));
    QCOMPARE(d.exportEnergy, QString("999999.999"));
    QCOMPARE(d.importPower, QString("1.500"));
    QCOMPARE(d.exportPower, QString("-0.005"));
    QCOMPARE(d.dueImportEnergy, QString("10.000"));
    QCOMPARE(d.dueExportEnergy, QString("0.500"));
    QCOMPARE(d.clock, QString("05.03.09_13:07"));
    QCOMPARE(d.lastDueDate, QString("01.02.10_12:42"));
    QCOMPARE(d.nextDueDate, QString("01.01.11_00:00"));
    QCOMPARE(d.fabricationDate, QString("17.11.09"));
    QCOMPARE(d.characteristics, (Characteristics{2, 2, 0}));
    // The status comes from the header argument, not from the answer.
    QCOMPARE(d.status, QString("8A"));
    QCOMPARE(d.flags, DecodeStatusFlags(0x8A));
}

void TestMeterResponse::decodeShortAnswer()
{
    // A buffer that ends early reads as zeros instead of past its end.
    const MeterData d = DecodeMeterData(SampleAnswer().left(40), 0x00);
    // The cut at 40 leaves the import energy at 34 to 37 whole and drops everything from the
    // import power on.
    QCOMPARE(d.importEnergy, QString("12.345"));
    QCOMPARE(d.exportEnergy, QString("0.000"));
    QCOMPARE(d.fabricationDate, QString("00.00.00"));
    // These indexes are what a characteristics byte of zero decodes to, not a separate error
    // value.
    QCOMPARE(d.characteristics, (Characteristics{1, 1, 1}));
}

void TestMeterResponse::identity_data()
{
    QTest::addColumn<QByteArray>("header"); // answer positions 0-16
    QTest::addColumn<QStringList>("texts"); // Hersteller, Generation, ID, PAdr, Status
    QTest::newRow("known meter")
        << QByteArray::fromHex("684d4d6808057278563412524701020008")
        << QStringList{"QZR", "01", "12345678", "5", "08"};
    // Address 0xFA is shown in decimal as 250, while version and status are shown as two hex
    // digits.
    QTest::newRow("address 250, version 1A, status 8A")
        << QByteArray::fromHex("684d4d6808fa72785634124304" "1a02008a")
        << QStringList{"ABC", "1A", "12345678", "250", "8A"};
    QTest::newRow("invalid manufacturer, BCD nibble above 9")
        << QByteArray::fromHex("684d4d68080072" "0a000000" "0000" "00020000")
        << QStringList{"FFF", "00", "0000000A", "0", "00"};
}

void TestMeterResponse::identity()
{
    QFETCH(QByteArray, header);
    QFETCH(QStringList, texts);
    const IdentityTexts t = IdentityFromAnswer(header);
    QCOMPARE((QStringList{t.manufacturer, t.generation, t.id, t.primaryAddress, t.status}), texts);
    // The window's path: the header as the link controller extracts it.
    TMeterHeader h;
    // The header is filled from the expected texts, each parsed in the base it is shown in: 16 for
    // version and status, 10 for the address. Manufacturer and ID are texts already and go in as
    // they are.
    h.Manufacturer = texts[0];
    h.Version = uint8_t(texts[1].toUInt(nullptr, 16));
    h.Id = texts[2];
    h.PrimaryAddress = uint8_t(texts[3].toUInt());
    h.Status = uint8_t(texts[4].toUInt(nullptr, 16));
    const IdentityTexts w = IdentityFromHeader(h);
    QCOMPARE((QStringList{w.manufacturer, w.generation, w.id, w.primaryAddress, w.status}), texts);
}

void TestMeterResponse::hexLine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("line");
    // The fourth byte is the checksum, the low byte of the sum of the two before it: 0x7B + 0xFE =
    // 0x179, so 79. The space after the last byte belongs to the expected line.
    QTest::newRow("REQ_UD2 to 254") << QByteArray::fromHex("107bfe7916") << "10 7B FE 79 16 ";
    QTest::newRow("acknowledgement") << QByteArray::fromHex("e5") << "E5 ";
    QTest::newRow("nothing received") << QByteArray() << "";
    // Covers the leading zero of small bytes and values above 0x7F, which are negative where char
    // is signed.
    QTest::newRow("every nibble") << QByteArray::fromHex("000a0fa0f0ff") << "00 0A 0F A0 F0 FF ";
}

void TestMeterResponse::hexLine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, line);
    QCOMPARE(HexLine(bytes), line);
}

// Runs the tests without creating an application object. The moc include after it is required
// because the Q_OBJECT class is declared in a .cpp; without it the meta-object code would be
// missing at link time.
QTEST_APPLESS_MAIN(TestMeterResponse)
#include "tst_meter_response.moc"
