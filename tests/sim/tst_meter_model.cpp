// The simulated meter on its own, without a line: the telegrams go straight
// into the model, so what it answers and applies is seen without sockets or
// timing.
#include "mbus_frame.h"
#include "meter_model.h"
#include "meter_response.h"

#include <QtTest>

using sim::MeterModel;
using sim::MeterState;

Q_DECLARE_METATYPE(sim::MeterState)

namespace {

constexpr uint8_t kReqFcb = mbus::kCReqUd2Fcb;    // FCV and FCB set
constexpr uint8_t kReqNoFcb = mbus::kCReqUd2;     // FCV set, FCB clear
constexpr uint8_t kReqNoFcv = 0x4B;               // FCV clear: no frame count
constexpr uint8_t kSndFcb = mbus::kCSndUdFcb;
constexpr uint8_t kSndNoFcb = mbus::kCSndUd;

// The data records of one RSP_UD: behind C, A, CI and the fixed header, in
// front of the checksum.
QByteArray Records(const QByteArray &rspUd)
{
    return rspUd.mid(19, rspUd.size() - 21);
}

} // namespace

class TestMeterModel : public QObject {
    Q_OBJECT
private slots:
    void reqUd2AnswersTheState();
    void sndUdApplies_data();
    void sndUdApplies();
    void frameCountBit_data();
    void frameCountBit();
    void genericTelegramsInTurn_data();
    void genericTelegramsInTurn();
};

// The 83-byte RSP_UD carries the state where the master's decoder looks for
// it, with the access number of the moment, which then counts up.
void TestMeterModel::reqUd2AnswersTheState()
{
    MeterModel m;
    m.state.primaryAddress = 7;
    m.state.id = 0x87654321;
    m.state.accessNumber = 0x41;
    m.state.importEnergy = 123456789;
    m.state.exportPower = -5;
    m.state.clock = {59, 23, 31, 12, 99};
    m.state.fabricationDate = {0, 0, 29, 2, 24};
    m.state.characteristics = 0x15;

    QVERIFY(!m.takeReqUd2(kReqFcb));
    const QByteArray a = m.answer(false);
    QCOMPARE(a.size(), 83);
    QVERIFY(mbus::IsValidLongFrame(a));
    QCOMPARE(uint8_t(a[4]), mbus::kCRspUd);
    const TMeterHeader h = mbus::DecodeMeterHeader(reinterpret_cast<const uint8_t *>(a.constData()), int(a.size()));
    QCOMPARE(h.PrimaryAddress, uint8_t(7));
    QCOMPARE(h.Id, QStringLiteral("87654321"));
    QCOMPARE(h.Manufacturer, QStringLiteral("QZR"));
    QCOMPARE(h.AccessNumber, uint8_t(0x41));
    const meter::MeterValues v = meter::DecodeMeterValues(a);
    QCOMPARE(v.importEnergy, 123456789);
    QCOMPARE(v.exportPower, -5);
    QCOMPARE(v.clock, (meter::DateTimeParts{59, 23, 31, 12, 99}));
    QCOMPARE(v.fabricationDate, (meter::DateTimeParts{0, 0, 29, 2, 24}));
    QCOMPARE(v.characteristics, uint8_t(0x15));
    QCOMPARE(m.state.accessNumber, uint8_t(0x42));
}

// What one SND_UD does to the meter, from a default QZR meter (or a generic
// one, which acknowledges and ignores everything).
void TestMeterModel::sndUdApplies_data()
{
    QTest::addColumn<MeterState>("before");
    QTest::addColumn<int>("ci");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<MeterState>("after");
    QTest::addColumn<int>("baudAfter");

    const MeterState s;
    MeterState e;

    e = s;
    e.primaryAddress = 5;
    QTest::newRow("primary address") << s << 0x51 << QByteArray::fromHex("017A05") << e << 0;
    e = s;
    e.id = 0x21436587;
    QTest::newRow("ID") << s << 0x51 << QByteArray::fromHex("0C7987654321") << e << 0;
    e = s;
    e.clock = {30, 12, 15, 6, 24};
    e.nextDueDate = {0, 0, 1, 1, 25};
    QTest::newRow("clock and next due date")
        << s << 0x51
        << (QByteArray::fromHex("046D") + meter::PackTypeF(e.clock) + QByteArray::fromHex("446D")
            + meter::PackTypeF(e.nextDueDate))
        << e << 0;
    e = s;
    e.primaryAddress = 9;
    QTest::newRow("unknown record ends the write") << s << 0x51 << QByteArray::fromHex("017A09 0266 0102 017A03")
                                                 << e << 0;
    e = s;
    e.importEnergy = 0x01020304;
    e.characteristics = 0x11;
    e.manufacturer = 0x1234;
    QTest::newRow("manufacturer block")
        << s << 0x51 << (QByteArray::fromHex("0F") + s.writeAccess + QByteArray::fromHex("01 04030201 04 11 05 3412"))
        << e << 0;
    QByteArray wrongAccess = s.writeAccess;
    wrongAccess[0] = char(wrongAccess[0] ^ 0x01);
    QTest::newRow("manufacturer block, wrong access")
        << s << 0x51 << (QByteArray::fromHex("0F") + wrongAccess + QByteArray::fromHex("01 04030201")) << s << 0;
    e = s;
    e.dueImportEnergy = s.importEnergy;
    e.dueExportEnergy = s.exportEnergy;
    e.lastDueDate = s.clock;
    e.freezes = 1;
    QTest::newRow("freeze") << s << 0x54 << QByteArray() << e << 0;
    MeterState calibrating = s;
    calibrating.rtcCalibration = true;
    e = s;
    e.applicationResets = 1;
    QTest::newRow("application reset ends RTC calibration") << calibrating << 0x50 << QByteArray() << e << 0;
    QTest::newRow("RTC calibration") << s << 0xB3 << QByteArray() << calibrating << 0;
    QTest::newRow("baud 300 after the acknowledgement") << s << 0xB8 << QByteArray() << s << 300;
    QTest::newRow("baud 9600") << s << 0xBD << QByteArray() << s << 9600;
    MeterState generic = s;
    generic.telegrams = {QByteArray::fromHex("0403E8030000")};
    QTest::newRow("generic meter ignores") << generic << 0x51 << QByteArray::fromHex("017A05") << generic << 0;
}

void TestMeterModel::sndUdApplies()
{
    QFETCH(MeterState, before);
    QFETCH(int, ci);
    QFETCH(QByteArray, data);
    QFETCH(MeterState, after);
    QFETCH(int, baudAfter);

    MeterModel m;
    m.state = before;
    QCOMPARE(m.takeSndUd(kSndFcb, uint8_t(ci), data, false), baudAfter);
    QCOMPARE(m.state, after);
}

// Two telegrams in a row, with or without SND_NKE between: is the second a
// repetition? A repeated REQ_UD2 gets the first answer again, byte for byte,
// though the state changed in between; a repeated SND_UD is not applied.
void TestMeterModel::frameCountBit_data()
{
    QTest::addColumn<bool>("strict");
    QTest::addColumn<bool>("write");   // SND_UD (primary address 1, then 2), else REQ_UD2
    QTest::addColumn<int>("first");    // C fields
    QTest::addColumn<int>("second");
    QTest::addColumn<bool>("resetBetween");
    QTest::addColumn<bool>("repeated");

    QTest::newRow("strict, read, FCB unchanged") << true << false << int(kReqFcb) << int(kReqFcb) << false << true;
    QTest::newRow("strict, read, FCB toggled") << true << false << int(kReqFcb) << int(kReqNoFcb) << false << false;
    QTest::newRow("strict, read, SND_NKE between") << true << false << int(kReqFcb) << int(kReqFcb) << true << false;
    QTest::newRow("strict, read, FCV clear") << true << false << int(kReqNoFcv) << int(kReqNoFcv) << false << false;
    QTest::newRow("lenient, read, FCB unchanged") << false << false << int(kReqFcb) << int(kReqFcb) << false << false;
    QTest::newRow("strict, write, FCB unchanged") << true << true << int(kSndFcb) << int(kSndFcb) << false << true;
    QTest::newRow("strict, write, FCB toggled") << true << true << int(kSndFcb) << int(kSndNoFcb) << false << false;
    QTest::newRow("strict, write, SND_NKE between") << true << true << int(kSndFcb) << int(kSndFcb) << true << false;
    QTest::newRow("lenient, write, FCB unchanged") << false << true << int(kSndFcb) << int(kSndFcb) << false << false;
}

void TestMeterModel::frameCountBit()
{
    QFETCH(bool, strict);
    QFETCH(bool, write);
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(bool, resetBetween);
    QFETCH(bool, repeated);

    MeterModel m;
    m.state.strictFcb = strict;
    if (write) {
        QCOMPARE(m.takeSndUd(uint8_t(first), mbus::kCiDataSend, QByteArray::fromHex("017A01"), false), 0);
        if (resetBetween)
            m.linkReset(false);
        m.takeSndUd(uint8_t(second), mbus::kCiDataSend, QByteArray::fromHex("017A02"), false);
        QCOMPARE(m.state.primaryAddress, uint8_t(repeated ? 1 : 2));
        return;
    }
    QVERIFY(!m.takeReqUd2(uint8_t(first)));
    const QByteArray firstAnswer = m.answer(false);
    m.state.importEnergy += 1000;
    if (resetBetween)
        m.linkReset(false);
    const bool isRepetition = m.takeReqUd2(uint8_t(second));
    QCOMPARE(isRepetition, repeated);
    const QByteArray secondAnswer = m.answer(isRepetition);
    QCOMPARE(secondAnswer == firstAnswer, repeated);
    QCOMPARE(m.state.accessNumber, uint8_t(repeated ? 1 : 2));
    QCOMPARE(m.state.linkResets, resetBetween ? 1 : 0);
}

// A generic meter with three telegrams, read by a sequence of link telegrams:
// "T" a REQ_UD2 with FCB set, "t" with FCB clear, "N" SND_NKE, "S" a
// matching selection. Expected: the number of the telegram each read gets.
void TestMeterModel::genericTelegramsInTurn_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QList<int>>("telegrams");

    QTest::newRow("toggling FCB walks and wraps") << "TtTtT" << QList<int>{0, 1, 2, 0, 1};
    QTest::newRow("unchanged FCB repeats") << "TttT" << QList<int>{0, 1, 1, 2};
    QTest::newRow("first read repeats nothing") << "t" << QList<int>{0};
    QTest::newRow("SND_NKE starts afresh") << "TtNT" << QList<int>{0, 1, 0};
    QTest::newRow("selection starts afresh") << "TtSt" << QList<int>{0, 1, 0};
}

void TestMeterModel::genericTelegramsInTurn()
{
    QFETCH(QString, steps);
    QFETCH(QList<int>, telegrams);

    MeterModel m;
    m.state.telegrams = {QByteArray::fromHex("0403E80300001F"), QByteArray::fromHex("04831E0A0000001F"),
                         QByteArray::fromHex("02FD1700")};
    // Selection: ID, manufacturer, version and medium of the meter itself.
    const QByteArray selection = meter::PackBcdId(m.state.id) + QByteArray::fromHex("5247") + char(m.state.version)
                                 + char(m.state.medium);
    QList<int> got;
    for (const QChar step : steps) {
        switch (step.toLatin1()) {
        case 'N':
            m.linkReset(false);
            break;
        case 'S':
            QVERIFY(m.select(selection));
            break;
        default: {
            const bool repeated = m.takeReqUd2(step == u'T' ? kReqFcb : kReqNoFcb);
            const QByteArray records = Records(m.answer(repeated));
            got.append(int(m.state.telegrams.indexOf(records)));
        }
        }
    }
    QCOMPARE(got, telegrams);
}

QTEST_GUILESS_MAIN(TestMeterModel)
#include "tst_meter_model.moc"
