// EN 13757-3 data types: the bit layouts both ways.
#include "mbus_types.h"

#include <QtTest>

using namespace meter;

// Pins the bytes of the M-Bus dates, integers, IDs and manufacturer codes, so that packing and
// unpacking must each match fixed values and not merely each other. Qt Test runs the private slots
// in order; manufacturer_data() fills a table, and manufacturer() then runs once per row of it.
class TestMbusTypes : public QObject {
    Q_OBJECT
private slots:
    void typeF();
    void typeG();
    void manufacturer_data();
    void manufacturer();
    void integersAndIds();
};

void TestMbusTypes::typeF()
{
    const DateTimeParts t{7, 13, 5, 3, 9};
    // Year 9 is split: its low three bits (1) sit above day 5, giving 0x25, and the rest (1) sits
    // above month 3, giving 0x13.
    QCOMPARE(PackTypeF(t).toHex(), QByteArray("070d2513"));
    QCOMPARE(UnpackTypeF("\x07\x0D\x25\x13"), t);
    // The reserved minute bit is read as part of the minute; flag bits are ignored.
    const DateTimeParts r = UnpackTypeF("\xC7\xED\x25\x13");
    QCOMPARE(r.minute, 71);
    QCOMPARE(r.hour, 13);
    // Seven-bit year: 127 at most.
    QCOMPARE(UnpackTypeF("\x00\x00\xE1\xF1").year, 127);
}

void TestMbusTypes::typeG()
{
    const DateTimeParts d{0, 0, 17, 11, 9};
    QCOMPARE(PackTypeG(d).toHex(), QByteArray("311b"));
    QCOMPARE(UnpackTypeG("\x31\x1B"), d);
    QCOMPARE(PackTypeG({0, 0, 31, 12, 99}).toHex(), QByteArray("7fcc"));
}

void TestMbusTypes::manufacturer_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("letters");
    QTest::newRow("ABC") << QByteArray::fromHex("4304") << "ABC";
    QTest::newRow("zero") << QByteArray::fromHex("0000") << "FFF";
    QTest::newRow("bit 15 set") << QByteArray::fromHex("4384") << "FFF";
    // 0x4752 holds five bits per letter, with A as 1: 17, 26, 18.
    QTest::newRow("QZR") << QByteArray::fromHex("5247") << "QZR";
}

void TestMbusTypes::manufacturer()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, letters);
    const uint16_t code = uint16_t(uint8_t(bytes[0]) | (uint8_t(bytes[1]) << 8));
    QCOMPARE(ManufacturerLetters(code), letters);
    // FFF is the text for both 0x0000 and 0x8443, so it cannot be packed back into one code.
    if (letters != "FFF") {
        QCOMPARE(PackManufacturer(letters), code);
        QCOMPARE(PackManufacturer(letters.toLower()), code);
    }
}

void TestMbusTypes::integersAndIds()
{
    QCOMPARE(UnpackInt32("\x39\x30\x00\x00"), 12345);
    QCOMPARE(UnpackInt32("\xFF\xC9\x9A\x3B"), 999999999);
    QCOMPARE(UnpackInt32("\xFF\xFF\xFF\xFF"), -1);
    QCOMPARE(PackInt32(999999999).toHex(), QByteArray("ffc99a3b"));
    QCOMPARE(IdText("\x78\x56\x34\x12"), QString("12345678"));
    // The low byte comes first, and a nibble above 9 shows as its hex digit.
    QCOMPARE(IdText("\x0A\x00\x00\x00"), QString("0000000A"));
    QCOMPARE(PackBcdId(0x12345678).toHex(), QByteArray("78563412"));
}

QTEST_APPLESS_MAIN(TestMbusTypes)
#include "tst_mbus_types.moc"
