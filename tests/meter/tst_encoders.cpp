// Input encoders: masked-field texts to the values of a write telegram.
// In the tables a field text is written as the window returns it, with a
// blank for each empty position.
#include "encoders.h"

#include <QtTest>

using namespace meter;

// Checks the encoders that turn masked-field texts into telegram values, with one table for each
// encoder. Qt Test calls a slot once for every row its _data partner adds, and the slot fetches
// the row's columns by name, so a column name has to match in both. The expected bytes and numbers
// are written out by hand rather than computed, which keeps an error in an encoder from hiding in
// its own test.
class TestEncoders : public QObject {
    Q_OBJECT
private slots:
    void readNumber_data();
    void readNumber();
    void encodeDateTime_data();
    void encodeDateTime();
    void encodeManufacturer_data();
    void encodeManufacturer();
    void encodeEnergy_data();
    void encodeEnergy();
    void encodeId_data();
    void encodeId();
};

void TestEncoders::readNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<bool>("ok");
    // A blank is skipped only ahead of the first digit. After a digit it ends the reading and
    // makes it not ok.
    QTest::newRow("blank then digit") << " 5" << qint64(5) << true;
    QTest::newRow("digit then blank") << "5 " << qint64(5) << false;
    QTest::newRow("two blanks") << "  " << qint64(0) << false;
    QTest::newRow("empty") << "" << qint64(0) << false;
    // Reading stops at the blank, so the value is the 1 read so far. The value is compared for
    // refused texts too, which pins down this partial result.
    QTest::newRow("1 blank 2") << "1 2" << qint64(1) << false;
    QTest::newRow("leading zeros") << "007" << qint64(7) << true;
    QTest::newRow("stops at a letter") << "12a" << qint64(12) << false;
    // U+0663 is the Arabic-Indic digit three. Unicode counts it as a decimal digit, so a test by
    // QChar::isDigit() would let it through; only 0 to 9 may count here.
    QTest::newRow("non-ASCII digit is no digit") << QString::fromUtf16(u"1\u0663") << qint64(1) << false;
    // Overflow is no refusal: the value stays at the largest qint64 and ok remains true.
    QTest::newRow("overlong saturates") << "123456789012345678901234567890"
                                        << std::numeric_limits<qint64>::max() << true;
}

void TestEncoders::readNumber()
{
    QFETCH(QString, text);
    QFETCH(qint64, value);
    QFETCH(bool, ok);
    const NumberReading r = ReadNumber(text);
    QCOMPARE(r.value, value);
    QCOMPARE(r.ok, ok);
}

void TestEncoders::encodeDateTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes"); // hex; empty: refused
    // Type G (8 characters): day + 32 * (year mod 8), month + 16 * (year div 8).
    QTest::newRow("31.12.99") << "31.12.99" << QByteArray("7fcc");
    QTest::newRow("29.02. in a leap year") << "29.02.08" << QByteArray("1d12");
    QTest::newRow("29.02.00: 2000 is a leap year") << "29.02.00" << QByteArray("1d02");
    QTest::newRow("day 31 in February") << "31.02.08" << QByteArray();
    QTest::newRow("29.02. outside a leap year") << "29.02.23" << QByteArray();
    QTest::newRow("31 in a 30-day month") << "31.04.24" << QByteArray();
    QTest::newRow("30.04. exists") << "30.04.24" << QByteArray("1e34");
    QTest::newRow("impossible date with a time") << "31.02.23_12:00" << QByteArray();
    QTest::newRow("blank before day digit") << " 5.05.10" << QByteArray("4515");
    QTest::newRow("day 0") << "00.05.10" << QByteArray();
    QTest::newRow("month 13") << "05.13.10" << QByteArray();
    QTest::newRow("month 0") << "05.00.10" << QByteArray();
    QTest::newRow("blank after day digit") << "5 .05.10" << QByteArray();
    QTest::newRow("untouched date field") << "  .  .  " << QByteArray();
    QTest::newRow("year missing") << "05.05.  " << QByteArray();
    // Type F (exactly 14 characters): minute, hour, day byte, month byte.
    QTest::newRow("01.01.00_00:00") << "01.01.00_00:00" << QByteArray("00000101");
    // 59 is 3b and 23 is 17. Year 10 is 1 * 8 + 2, giving 5 + 32 * 2 = 69 (45) and 5 + 16 * 1 = 21
    // (15).
    QTest::newRow("23:59") << "05.05.10_23:59" << QByteArray("3b174515");
    QTest::newRow("next due date") << "01.01.11_00:00" << QByteArray("00006111");
    QTest::newRow("separators not examined") << "01-01-11 00-00" << QByteArray("00006111");
    QTest::newRow("single-digit time parts") << "05.05.10_ 9: 5" << QByteArray("05094515");
    QTest::newRow("hour 24") << "05.05.10_24:00" << QByteArray();
    QTest::newRow("minute 60") << "05.05.10_23:60" << QByteArray();
    QTest::newRow("empty time refuses the whole") << "05.05.10_  :  " << QByteArray();
    QTest::newRow("minute digit then blank") << "05.05.10_23:5 " << QByteArray();
    QTest::newRow("untouched date-time field") << "  .  .  _  :  " << QByteArray();
}

void TestEncoders::encodeDateTime()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    // As a write puts a date field (8 characters) or a date-time field (14)
    // into its telegram: read, checked, packed as type G or F.
    QByteArray packed;
    // The length alone picks the path, so a text of any size but 14 is read as a date.
    if (text.size() == 14) {
        const std::optional<DateTimeParts> t = ReadDateTimeText(text);
        // The optional is tested before it is dereferenced. A text that can't be read and a date
        // that doesn't exist both end as empty bytes, so the table doesn't tell the two refusals
        // apart.
        packed = t && IsValidDateTime(*t) ? PackTypeF(*t) : QByteArray();
    } else {
        const std::optional<DateTimeParts> d = ReadDateText(text);
        packed = d && IsValidDate(*d) ? PackTypeG(*d) : QByteArray();
    }
    QCOMPARE(packed.toHex(), bytes);
}

void TestEncoders::encodeManufacturer_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code");
    // Five bits a letter, A = 1, first letter highest: 1 * 1024 + 2 * 32 + 3 = 1091 = 0x0443.
    QTest::newRow("ABC") << "ABC" << 0x0443;
    QTest::newRow("abc") << "abc" << 0x0443;
    QTest::newRow("QZR") << "QZR" << 0x4752;
    QTest::newRow("mixed case") << "qZr" << 0x4752;
    QTest::newRow("first three only") << "ABCD" << 0x0443;
}

void TestEncoders::encodeManufacturer()
{
    QFETCH(QString, text);
    QFETCH(int, code);
    QCOMPARE(int(EncodeManufacturer(text)), code);
}

void TestEncoders::encodeEnergy_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("value");
    // The value counts thousandths of the field's unit: 123.4 gives 123400. Digits missing after
    // the point count as zeros.
    QTest::newRow("123.4") << "   123.4  " << qint64(123400);
    QTest::newRow("largest") << "999999.999" << qint64(999999999);
    QTest::newRow(".5") << "      .5  " << qint64(500);
    QTest::newRow(".001") << "      .001" << qint64(1);
    QTest::newRow("empty field") << "      .   " << qint64(0);
    QTest::newRow("zero") << "     0.000" << qint64(0);
    // Blanks drop out before the places are counted, so this reads as 123.45 and gives 123450.
    QTest::newRow("blanks between digits squeezed") << "1 2 3.4 5 " << qint64(123450);
    QTest::newRow("no point: whole kWh") << "12" << qint64(12000);
}

void TestEncoders::encodeEnergy()
{
    QFETCH(QString, text);
    QFETCH(qint64, value);
    QCOMPARE(EncodeEnergy(text), value);
}

void TestEncoders::encodeId_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    // Two digits go into a byte, the last pair first.
    QTest::newRow("12345678") << "12345678" << QByteArray("78563412");
    QTest::newRow("left-aligned") << "1234    " << QByteArray("34120000");
    QTest::newRow("right-aligned") << "    1234" << QByteArray("34120000");
    // The blank is removed and the digits move right: 1234 678 becomes 01234678, sent as 78 46 23
    // 01. That is why the left-aligned and right-aligned 1234 give the same bytes.
    QTest::newRow("blank inside") << "1234 678" << QByteArray("78462301");
    QTest::newRow("last digit only") << "       1" << QByteArray("01000000");
    QTest::newRow("hex nibble as read back") << "0000000A" << QByteArray("0a000000");
}

void TestEncoders::encodeId()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(EncodeId(text).toHex(), bytes);
}

QTEST_APPLESS_MAIN(TestEncoders)
#include "tst_encoders.moc"
