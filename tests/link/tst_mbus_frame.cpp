// Telegram building and long-frame checks against the reference telegrams.
#include "mbus_frame.h"

#include <QtTest>

using namespace mbus;

// Checks the pure functions of the M-Bus frame module: telegram builders, long-frame validation,
// time-outs and header decoding. Qt Test runs the slots in declaration order; before a slot with a
// matching _data slot it runs that one, then calls the test once per row. The rows hold literal
// expected values, so a changed formula or byte order shows up as a named row. No state is shared
// between tests and no port is opened.
class TestMbusFrame : public QObject {
    Q_OBJECT
private slots:
    void telegrams_data();
    void telegrams();
    void sndUdLengths();
    void longFrameChecks_data();
    void longFrameChecks();
    void timeouts_data();
    void timeouts();
    void networkInterCharTimeout_data();
    void networkInterCharTimeout();
    void manufacturerLetters_data();
    void manufacturerLetters();
    void meterHeaderBounds_data();
    void meterHeaderBounds();
};

// The checksum is the low byte of the sum from the C field on: 7B + FE = 179 gives 79. FCB is bit
// 0x20 of C, which is why the same request starts with 7B when set and 5B when clear.
void TestMbusFrame::telegrams_data()
{
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("REQ_UD2 254, FCB set") << BuildReqUd2(true, 254) << QByteArray::fromHex("107BFE7916");
    QTest::newRow("REQ_UD2 254, FCB clear") << BuildReqUd2(false, 254) << QByteArray::fromHex("105BFE5916");
    QTest::newRow("REQ_UD2 1, FCB clear") << BuildReqUd2(false, 1) << QByteArray::fromHex("105B015C16");
    QTest::newRow("REQ_UD2 255 wraps the checksum") << BuildReqUd2(true, 255) << QByteArray::fromHex("107BFF7A16");
    QTest::newRow("SND_NKE 254") << BuildSndNke(254) << QByteArray::fromHex("1040FE3E16");
    QTest::newRow("SND_NKE 1") << BuildSndNke(1) << QByteArray::fromHex("1040014116");
    QTest::newRow("application reset 254") << BuildSndUd(true, 254, kCiApplicationReset) << QByteArray::fromHex("68030368" "73FE50C116");
    // The argument is an index, not an offset added to the CI: 0 gives B8, 2 gives BD and 5 gives
    // BB.
    QTest::newRow("meter baud 9600 to 5") << BuildSndUd(false, 5, MeterBaudCi(2)) << QByteArray::fromHex("68030368" "5305BD1516");
    QTest::newRow("meter baud 300 to 0") << BuildSndUd(false, 0, MeterBaudCi(0)) << QByteArray::fromHex("68030368" "5300B80B16");
    QTest::newRow("meter baud index 5 is 2400") << BuildSndUd(false, 0, MeterBaudCi(5)) << QByteArray::fromHex("68030368" "5300BB0E16");
    QTest::newRow("freeze 255") << BuildSndUd(true, 255, kCiFreeze) << QByteArray::fromHex("68030368" "73FF54C616");
    // Without FCV the FCB is not sent either.
    QTest::newRow("REQ_UD2 253 without FCV") << BuildReqUd2(true, 253, false) << QByteArray::fromHex("104BFD4816");
    // L counts C, A, CI and the user data: 3 + 8 = 0x0B. Dropping FCV clears bit 0x10 as well as
    // the FCB, so C is 43 instead of 73.
    QTest::newRow("selection without FCV")
        << BuildSndUd(true, 253, kCiSelectSecondary, QByteArray::fromHex("78563412FFFFFFFF"), false)
        << QByteArray::fromHex("680B0B68" "43FD52" "78563412FFFFFFFF" "A216");
}

void TestMbusFrame::telegrams()
{
    QFETCH(QByteArray, built);
    QFETCH(QByteArray, expected);
    QCOMPARE(built.toHex(' '), expected.toHex(' '));
}

void TestMbusFrame::sndUdLengths()
{
    // 44 user bytes make L = 47, and start, L, L, start, checksum and stop add 6 to give 53. The
    // checksum follows the body at index 4 + 47 = 51.
    const QByteArray t44 = BuildSndUd(true, 1, kCiDataSend, QByteArray(44, '\x11'));
    QCOMPARE(t44.size(), 53);
    QCOMPARE(uint8_t(t44[1]), uint8_t(47));
    QCOMPARE(uint8_t(t44[2]), uint8_t(47));
    QCOMPARE(uint8_t(t44[51]), uint8_t(0x73 + 1 + 0x51 + 44 * 0x11));
    QCOMPARE(BuildSndUd(false, 1, kCiDataSend).size(), 9);
    // Oversized user data is cut to kMaxUserData, not refused. L is a single byte that also counts
    // C, A and CI.
    QCOMPARE(BuildSndUd(false, 1, kCiDataSend, QByteArray(300, 'x')).size(), kMaxUserData + 9);
}

// Wraps l equal bytes as a long frame of l + 6 bytes. Keep l within 0 to 255, as each L field is
// one byte.
static QByteArray LongFrame(int l, uint8_t fill)
{
    QByteArray body(l, char(fill));
    QByteArray f;
    f.append(char(0x68)).append(char(l)).append(char(l)).append(char(0x68)).append(body);
    f.append(char(Checksum(body))).append(char(0x16));
    return f;
}

void TestMbusFrame::longFrameChecks_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("valid");
    const QByteArray good = LongFrame(77, 0x5A);
    QTest::newRow("good 83 bytes") << good << true;
    // Bytes of 0xFF are negative where char is signed, so this row also catches a length or
    // checksum computed without conversion to unsigned.
    QTest::newRow("L = 255, 261 bytes") << LongFrame(255, 0xFF) << true;
    // Each bad row starts again from the good frame and breaks one thing. With L = 77 (0x4D) the
    // checksum is at index 81 and the stop at 82.
    QByteArray bad = good; bad[2] = char(0x4C);
    QTest::newRow("differing L") << bad << false;
    bad = good; bad[3] = char(0x67);
    QTest::newRow("second start missing") << bad << false;
    bad = good; bad[82] = char(0x17);
    QTest::newRow("wrong stop") << bad << false;
    bad = good; bad[81] = char(uint8_t(bad[81]) + 1);
    QTest::newRow("wrong checksum") << bad << false;
    QTest::newRow("truncated") << good.left(82) << false;
    // Both L fields agree, and the checksum of an empty body is 0, so the zero length itself has
    // to cause the refusal.
    QTest::newRow("L = 0") << QByteArray::fromHex("680000680016") << false;
}

void TestMbusFrame::longFrameChecks()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, valid);
    QCOMPARE(IsValidLongFrame(frame), valid);
}

void TestMbusFrame::timeouts_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("response");
    QTest::addColumn<int>("interChar");
    QTest::addColumn<int>("longestFrame");
    // A character takes 11 bits. The response values fit 500 ms plus 330 bit times plus the
    // telegram's own line time, rounded down: 500 + 1100 + 183 = 1783. The inter-character value
    // is ten characters (366 ms) and the longest frame 261 characters (9570 ms).
    QTest::newRow("REQ_UD2 300") << 5 << 300 << 1783 << 366 << 9570;
    QTest::newRow("SND_UD 300") << 9 << 300 << 1930 << 366 << 9570;
    QTest::newRow("REQ_UD2 2400") << 5 << 2400 << 660 << 45 << 1196;
    QTest::newRow("SND_UD 2400") << 9 << 2400 << 678 << 45 << 1196;
    QTest::newRow("REQ_UD2 9600") << 5 << 9600 << 540 << 11 << 299;
    QTest::newRow("SND_UD 9600") << 9 << 9600 << 544 << 11 << 299;
}

void TestMbusFrame::timeouts()
{
    QFETCH(int, length);
    QFETCH(int, baud);
    QFETCH(int, response);
    QFETCH(int, interChar);
    QFETCH(int, longestFrame);
    QCOMPARE(ResponseTimeoutMs(length, uint16_t(baud)), response);
    QCOMPARE(InterCharTimeoutMs(uint16_t(baud)), interChar);
    QCOMPARE(LongestFrameLineMs(uint16_t(baud)), longestFrame);
}

void TestMbusFrame::networkInterCharTimeout_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<int>("timeout");
    // The longer of the gateway's packing time and the line time of 32
    // characters, half as much again.
    QTest::newRow("300: 32 characters take 1174 ms") << 300 << 250 << 1761;
    // At 2400 baud 32 characters take about 147 ms, less than the gap, so 250 * 1.5 = 375 applies.
    QTest::newRow("2400: the 250 ms gap") << 2400 << 250 << 375;
    QTest::newRow("9600") << 9600 << 250 << 375;
    QTest::newRow("38400") << 38400 << 250 << 375;
    QTest::newRow("2400, gap=1000 from the port") << 2400 << 1000 << 1500;
    QTest::newRow("300, gap=1: the 32 characters still count") << 300 << 1 << 1761;
}

void TestMbusFrame::networkInterCharTimeout()
{
    QFETCH(int, baud);
    QFETCH(int, gapMs);
    QFETCH(int, timeout);
    QCOMPARE(NetworkInterCharTimeoutMs(uint16_t(baud), gapMs), timeout);
    // Behind a gateway the permitted pause must not be shorter than on the direct line, whatever
    // gap is configured.
    QVERIFY(NetworkInterCharTimeoutMs(uint16_t(baud), gapMs) >= InterCharTimeoutMs(uint16_t(baud)));
}

void TestMbusFrame::manufacturerLetters_data()
{
    QTest::addColumn<uint16_t>("code");
    QTest::addColumn<QString>("letters");
    // Three 5-bit values, first letter highest, each added to 0x40: 0x0443 splits into 1, 2, 3.
    // The uint16_t cast is needed because Qt Test requires the value's type to match the column's.
    QTest::newRow("ABC") << uint16_t(0x0443) << "ABC";
    QTest::newRow("AAA, lowest") << uint16_t(0x0421) << "AAA";
    QTest::newRow("ZZZ, highest") << uint16_t(0x6B5A) << "ZZZ";
    // One value outside 1 to 26, or a set bit 15, turns the whole result into "FFF"; valid letters
    // beside it are not kept.
    QTest::newRow("0: three '@'") << uint16_t(0x0000) << "FFF";
    QTest::newRow("one letter 0") << uint16_t(0x0401) << "FFF";
    QTest::newRow("5-bit value 27 is past Z") << uint16_t(0x047B) << "FFF";
    QTest::newRow("bit 15 set, low letters valid") << uint16_t(0x8443) << "FFF";
}

void TestMbusFrame::manufacturerLetters()
{
    QFETCH(uint16_t, code);
    QFETCH(QString, letters);
    QCOMPARE(ManufacturerLetters(code), letters);
}

void TestMbusFrame::meterHeaderBounds_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("manufacturer");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("accessNumber");
    QTest::addColumn<int>("status");
    // Positions: A 5, id 7-10, manufacturer 11-12, version 13, medium 14,
    // access number 15, status 16. Bytes at or past the length read 0.
    QTest::newRow("whole header") << 17 << "12345678" << "ABC" << 0x2A << 0x3C << 0x85;
    QTest::newRow("status missing") << 16 << "12345678" << "ABC" << 0x2A << 0x3C << 0;
    // The id is stored lowest byte first, so the two bytes present, 78 56, become the last four
    // digits. The manufacturer reads as 0 and therefore gives "FFF".
    QTest::newRow("id cut after two bytes") << 9 << "00005678" << "FFF" << 0x2A << 0 << 0;
    QTest::newRow("empty") << 0 << "00000000" << "FFF" << 0 << 0 << 0;
}

void TestMbusFrame::meterHeaderBounds()
{
    QFETCH(int, length);
    QFETCH(QString, id);
    QFETCH(QString, manufacturer);
    QFETCH(int, address);
    QFETCH(int, accessNumber);
    QFETCH(int, status);
    // An RSP_UD head: 68 L L 68 C A CI, id 78 56 34 12, ABC, version, medium,
    // access number, status; followed by bytes that must never be read.
    const QByteArray frame = QByteArray::fromHex("684D4D68" "082A72" "78563412" "4304" "1702" "3C85")
                             + QByteArray(8, '\x77');
    // The buffer stays complete in every row and just the length shrinks, so a decoder ignoring
    // the length would return real header bytes where 0 is expected.
    const TMeterHeader h = DecodeMeterHeader(reinterpret_cast<const uint8_t *>(frame.constData()), length);
    QCOMPARE(h.Id, id);
    QCOMPARE(h.Manufacturer, manufacturer);
    QCOMPARE(int(h.PrimaryAddress), address);
    QCOMPARE(int(h.AccessNumber), accessNumber);
    QCOMPARE(int(h.Status), status);
    QCOMPARE(int(h.Version), length > 13 ? 0x17 : 0);
    QCOMPARE(int(h.Medium), length > 14 ? 0x02 : 0);
}

// No application object is created, as nothing here needs an event loop. The .moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_APPLESS_MAIN(TestMbusFrame)
#include "tst_mbus_frame.moc"
