// The virtual meter seen from the line: a plain TCP peer plays the master,
// sends telegrams and looks at the bytes that come back.
#include "mbus_frame.h"
#include "mbus_records.h"
#include "mbus_types.h"
#include "meter_list.h"
#include "meter_simulator.h"
#include "secondary_address.h"

#include <QFile>

#include <QElapsedTimer>
#include <functional>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

using sim::Faults;
using sim::MeterSimulator;
using sim::MeterState;

Q_DECLARE_METATYPE(sim::Faults)
Q_DECLARE_METATYPE(sim::MeterState)

namespace {

const QByteArray kAck(1, char(0xE5));

// Runs the event loop until `done` holds. Unlike QTest::qWaitFor, which
// sleeps 10 ms between its rounds, this keeps the simulator's precise timers
// firing on time, so the byte arrival times below are the line's.
bool WaitUntil(const std::function<bool()> &done, int timeoutMs = 5000)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(1);
    loop.exec();
    return done();
}

// The master's end of the connection: collects every byte with its arrival
// time, counted from the moment of the last send.
class Peer {
public:
    explicit Peer(quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            const QByteArray bytes = socket.readAll();
            const qint64 t = clock.nsecsElapsed();
            for (int i = 0; i < bytes.size(); ++i)
                arrivalNs.append(t);
            in.append(bytes);
            chunkEnds.append(int(in.size()));
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        clock.start();
    }
    bool connected()
    {
        return WaitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    void send(const QByteArray &bytes)
    {
        clock.restart();
        socket.write(bytes);
        socket.flush();
    }
    bool waitForBytes(int count)
    {
        return WaitUntil([&] { return in.size() >= count; });
    }
    double arrivalMs(int index) const { return arrivalNs.at(index) / 1e6; }
    void clear()
    {
        in.clear();
        arrivalNs.clear();
        chunkEnds.clear();
    }

    QTcpSocket socket;
    QByteArray in;
    QList<qint64> arrivalNs;
    QList<int> chunkEnds; // stream length after each read
    QElapsedTimer clock;
};

QByteArray Hex(const char *hex)
{
    return QByteArray::fromHex(hex);
}

// Walks the data records of an RSP_UD as an EN 13757-3 reader would (DIF,
// DIFEs, VIF, VIFEs, value) and returns the position of each value.
QList<int> RecordValuePositions(const QByteArray &r, int from, int to)
{
    QList<int> positions;
    int i = from;
    while (i < to) {
        const uint8_t dif = uint8_t(r[i++]);
        if (dif == 0x0F) {
            positions.append(i);
            break;
        }
        uint8_t ext = dif;
        while (ext & 0x80)
            ext = uint8_t(r[i++]);
        do
            ext = uint8_t(r[i++]);
        while (ext & 0x80);
        positions.append(i);
        const int widths[] = {0, 1, 2, 3, 4, 4, 6, 8, 0, 1, 2, 3, 4, 0, 6, 0};
        i += widths[dif & 0x0F];
    }
    return positions;
}

// A generic meter answering with the given data records.
MeterState GenericMeter(uint8_t primary, uint32_t id, const char *manufacturer, uint8_t medium,
                        const QList<QByteArray> &telegrams)
{
    MeterState s;
    s.primaryAddress = primary;
    s.id = id;
    s.manufacturer = meter::PackManufacturer(QString::fromLatin1(manufacturer));
    s.medium = medium;
    s.telegrams = telegrams;
    return s;
}

// Sends one telegram and returns what the master got back (empty: nothing),
// once the meter has taken the telegram and finished its answer.
QByteArray Exchange(MeterSimulator &meter, Peer &peer, const QByteArray &telegram)
{
    const qsizetype received = meter.received().size();
    const qsizetype sent = meter.sent().size();
    peer.clear();
    peer.send(telegram);
    if (!WaitUntil([&] { return meter.received().size() > received && !meter.isAnswering(); }))
        return QByteArray("telegram not taken");
    const QByteArray answer = meter.sent().size() > sent ? meter.sent().last() : QByteArray();
    if (!peer.waitForBytes(int(answer.size())))
        return QByteArray("answer not delivered");
    return peer.in;
}

// The selection SND_UD of `mask`, as the session sends it.
QByteArray Select(const char *mask, bool fcb = false)
{
    const meter::SecondaryAddress address = meter::ParseSecondaryAddress(QString::fromLatin1(mask)).value();
    return mbus::BuildSndUd(fcb, meter::kAddressSelected, meter::kCiSelectSecondary, address.SelectionData());
}

QList<bool> SelectedFlags(MeterSimulator &meter)
{
    QList<bool> flags;
    for (int i = 0; i < meter.meterCount(); ++i)
        flags.append(meter.meter(i).selected);
    return flags;
}

// The ID digits in an RSP_UD's fixed header, or "" when it is no valid frame.
QString AnsweringId(const QByteArray &answer)
{
    return mbus::IsValidLongFrame(answer) && answer.size() > 10 ? meter::IdText(answer.constData() + 7) : QString();
}

// The data records of an RSP_UD: behind the 12-byte fixed header, up to the
// checksum.
QByteArray Records(const QByteArray &answer)
{
    return answer.mid(19, answer.size() - 21);
}

} // namespace

class TestMeterSimulator : public QObject {
    Q_OBJECT
private slots:
    void responseLayout();
    void exchangeCountsAccessNumber();
    void addressing_data();
    void addressing();
    void writeRecords_data();
    void writeRecords();
    void freezeMovesEnergiesToDueDate();
    void rtcCalibrationAndReset();
    void baudRateCommands_data();
    void baudRateCommands();
    void faults_data();
    void faults();
    void pauseAndDelayTiming_data();
    void pauseAndDelayTiming();
    void lineTimingPacesEveryByte();
    void newTelegramCutsOffAnswer();
    void chunkedDelivery();
    void endlessStream();
    void linkReset_data();
    void linkReset();
    void strictFrameCountBit_data();
    void strictFrameCountBit();
    void framing_data();
    void framing();
    void telegramSplitOverWrites();
    void connections();
    void program_data();
    void program();
    void combineOnLine_data();
    void combineOnLine();
    void secondarySelection();
    void sharedPrimaryAddress_data();
    void sharedPrimaryAddress();
    void multiTelegramMeter();
    void meterList();
    void meterListErrors_data();
    void meterListErrors();
    void exampleRack();
    void programBus();
};

void TestMeterSimulator::responseLayout()
{
    MeterState s;
    s.primaryAddress = 42;
    s.id = 0x87654321;
    s.manufacturer = meter::PackManufacturer(QStringLiteral("ABC"));
    s.version = 0x0A;
    s.medium = 0x02;
    s.accessNumber = 0x33;
    s.status = 0xA5;
    s.clock = {7, 13, 5, 3, 9};
    s.nextDueDate = {59, 23, 31, 12, 99};
    s.lastDueDate = {1, 2, 3, 4, 5};
    s.importEnergy = 999999999;
    s.importPower = 123456;
    s.dueImportEnergy = 11;
    s.exportEnergy = 7;
    s.exportPower = -2;
    s.dueExportEnergy = 100;
    s.characteristics = 0x2F;
    s.fabricationDate = {0, 0, 17, 11, 9};

    const QByteArray r = sim::BuildResponse(s);
    const char *b = r.constData();
    QCOMPARE(r.size(), 83);
    QVERIFY(mbus::IsValidLongFrame(r));
    QCOMPARE(uint8_t(r[1]), uint8_t(0x4D));
    QCOMPARE(uint8_t(r[4]), uint8_t(0x08));
    QCOMPARE(uint8_t(r[5]), uint8_t(42));
    QCOMPARE(uint8_t(r[6]), uint8_t(0x72));
    QCOMPARE(meter::IdText(b + 7), QStringLiteral("87654321"));
    QCOMPARE(meter::ManufacturerLetters(uint16_t(uint8_t(r[11]) | uint8_t(r[12]) << 8)), QStringLiteral("ABC"));
    QCOMPARE(uint8_t(r[13]), uint8_t(0x0A));
    QCOMPARE(uint8_t(r[14]), uint8_t(0x02));
    QCOMPARE(uint8_t(r[15]), uint8_t(0x33));
    QCOMPARE(uint8_t(r[16]), uint8_t(0xA5));
    QCOMPARE(meter::UnpackTypeF(b + 21), s.clock);
    QCOMPARE(meter::UnpackTypeF(b + 28), s.nextDueDate);
    QCOMPARE(meter::UnpackInt32(b + 34), s.importEnergy);
    QCOMPARE(meter::UnpackInt32(b + 40), s.importPower);
    QCOMPARE(meter::UnpackTypeF(b + 46), s.lastDueDate);
    QCOMPARE(meter::UnpackInt32(b + 52), s.dueImportEnergy);
    QCOMPARE(meter::UnpackInt32(b + 59), s.exportEnergy);
    QCOMPARE(meter::UnpackInt32(b + 66), s.exportPower);
    QCOMPARE(meter::UnpackInt32(b + 73), s.dueExportEnergy);
    QCOMPARE(uint8_t(r[77]), uint8_t(0x0F));
    QCOMPARE(uint8_t(r[78]), uint8_t(0x2F));
    QCOMPARE(meter::UnpackTypeG(b + 79), s.fabricationDate);

    // The record headers in between are real EN 13757-3 records: a generic
    // reader lands on exactly the fixed value positions, each value a 32-bit
    // field, and on the manufacturer-specific part at 78.
    QCOMPARE(RecordValuePositions(r, 19, 81), (QList<int>{21, 28, 34, 40, 46, 52, 59, 66, 73, 78}));
}

void TestMeterSimulator::exchangeCountsAccessNumber()
{
    MeterSimulator meter;
    QVERIFY(meter.listen());
    meter.state().accessNumber = 0xFF;
    const QByteArray first = sim::BuildResponse(meter.state());
    Peer peer(meter.port());
    QVERIFY(peer.connected());

    peer.send(mbus::BuildReqUd2(true, 1));
    QVERIFY(peer.waitForBytes(83));
    peer.send(mbus::BuildReqUd2(false, 1));
    QVERIFY(peer.waitForBytes(166));

    QCOMPARE(peer.in.left(83).toHex(' '), first.toHex(' '));
    const QByteArray second = peer.in.mid(83);
    QVERIFY(mbus::IsValidLongFrame(second));
    QCOMPARE(uint8_t(second[15]), uint8_t(0x00)); // wraps
    QCOMPARE(second.left(15), first.left(15));
    QCOMPARE(second.mid(16, 65), first.mid(16, 65));
    QCOMPARE(meter.received(), (QList<QByteArray>{mbus::BuildReqUd2(true, 1), mbus::BuildReqUd2(false, 1)}));
    QCOMPARE(meter.sent(), (QList<QByteArray>{first, second}));
    meter.clearLog();
    QVERIFY(meter.received().isEmpty() && meter.sent().isEmpty());
}

void TestMeterSimulator::addressing_data()
{
    QTest::addColumn<QByteArray>("telegram");
    QTest::addColumn<QByteArray>("answerKind"); // "rsp", "ack" or empty
    QTest::addColumn<int>("resets");            // application resets applied

    const uint8_t own = 5;
    QTest::newRow("REQ_UD2 own address") << mbus::BuildReqUd2(true, own) << QByteArray("rsp") << 0;
    QTest::newRow("REQ_UD2 own address, FCB clear") << mbus::BuildReqUd2(false, own) << QByteArray("rsp") << 0;
    QTest::newRow("REQ_UD2 254") << mbus::BuildReqUd2(true, 254) << QByteArray("rsp") << 0;
    QTest::newRow("REQ_UD2 255 silent") << mbus::BuildReqUd2(true, 255) << QByteArray() << 0;
    QTest::newRow("REQ_UD2 other address") << mbus::BuildReqUd2(true, 6) << QByteArray() << 0;
    QTest::newRow("REQ_UD2 address 0") << mbus::BuildReqUd2(true, 0) << QByteArray() << 0;
    QTest::newRow("SND_UD own address") << mbus::BuildSndUd(true, own, mbus::kCiApplicationReset) << QByteArray("ack") << 1;
    QTest::newRow("SND_UD 254") << mbus::BuildSndUd(false, 254, mbus::kCiApplicationReset) << QByteArray("ack") << 1;
    QTest::newRow("SND_UD 255 applied, silent") << mbus::BuildSndUd(true, 255, mbus::kCiApplicationReset) << QByteArray() << 1;
    QTest::newRow("SND_UD other address") << mbus::BuildSndUd(true, 7, mbus::kCiApplicationReset) << QByteArray() << 0;
    // Another meter's RSP_UD on the bus is a valid long frame but no command.
    QByteArray rsp = sim::BuildResponse(MeterState{});
    rsp[5] = char(own);
    rsp[81] = char(mbus::Checksum(rsp.constData() + 4, 77));
    QTest::newRow("RSP_UD frame at own address") << rsp << QByteArray() << 0;
}

void TestMeterSimulator::addressing()
{
    QFETCH(QByteArray, telegram);
    QFETCH(QByteArray, answerKind);
    QFETCH(int, resets);

    MeterSimulator meter;
    QVERIFY(meter.listen());
    meter.state().primaryAddress = 5;
    MeterState expectedState = meter.state();
    Peer peer(meter.port());
    QVERIFY(peer.connected());

    // A read of the meter's own address behind the telegram shows whether
    // anything came back before it.
    QByteArray expected;
    if (answerKind == "rsp") {
        expected = sim::BuildResponse(expectedState);
        ++expectedState.accessNumber;
    } else if (answerKind == "ack")
        expected = kAck;
    expected += sim::BuildResponse(expectedState);

    // An 0xE5 keeps the line's timing even here: the read goes out behind
    // it, as a master's would, rather than cutting it off.
    peer.send(telegram);
    if (answerKind == "ack")
        QVERIFY(peer.waitForBytes(1));
    else
        QTRY_VERIFY(meter.received().size() == 1 && !meter.isAnswering());
    peer.send(mbus::BuildReqUd2(true, 5));
    QVERIFY(peer.waitForBytes(int(expected.size())));
    QCOMPARE(peer.in.toHex(' '), expected.toHex(' '));
    QCOMPARE(meter.state().applicationResets, resets);
    QCOMPARE(meter.received().size(), 2);
    QCOMPARE(meter.received().first(), telegram);
}

void TestMeterSimulator::writeRecords_data()
{
    QTest::addColumn<QByteArray>("writeAccess");
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<MeterState>("expected");

    const QByteArray zeros(4, '\0');
    const MeterState base;
    MeterState s;

    s = base;
    s.primaryAddress = 9;
    QTest::newRow("primary address") << zeros << Hex("017A09") << s;
    s = base;
    s.id = 0x87654321;
    QTest::newRow("identification number") << zeros << Hex("0C7921436587") << s;
    s = base;
    s.clock = {30, 22, 15, 6, 24};
    QTest::newRow("meter clock") << zeros << Hex("046D1E160F36") << s;
    s = base;
    s.nextDueDate = {0, 0, 1, 1, 10};
    QTest::newRow("next due date") << zeros << Hex("446D00004111") << s;
    s = base;
    s.primaryAddress = 5;
    s.id = 0x12345678;
    s.nextDueDate = {0, 0, 1, 1, 11};
    QTest::newRow("normal-mode write") << zeros << Hex("017A05" "0C7978563412" "446D00006111") << s;

    s = base;
    s.importEnergy = 999999999;
    s.exportEnergy = 12345;
    s.fabricationDate = {0, 0, 17, 11, 8};
    s.characteristics = 0x05;
    s.manufacturer = 0x0443; // ABC
    const QByteArray block = Hex("01FFC99A3B" "0239300000" "03111B" "0405" "054304");
    QTest::newRow("manufacturer block") << zeros << (Hex("0F00000000") + block) << s;
    QTest::newRow("manufacturer block, configured access value")
        << Hex("A1B2C3D4") << (Hex("0FA1B2C3D4") + block) << s;

    s = base;
    s.primaryAddress = 9;
    QTest::newRow("block behind a wrong access value ignored")
        << zeros << (Hex("017A09" "0F00000001") + block) << s;
    QTest::newRow("block without the access value ignored") << zeros << Hex("017A09" "0F0000") << s;
    QTest::newRow("unknown record stops the parse") << zeros << Hex("017A09" "025B1500" "0C7921436587") << s;
    QTest::newRow("record cut short stops the parse") << zeros << Hex("017A09" "0C792143") << s;

    s = base;
    s.characteristics = 0x08;
    QTest::newRow("unknown tag stops the block") << zeros << Hex("0F00000000" "0408" "0700" "01FFC99A3B") << s;
    QTest::newRow("value cut short stops the block") << zeros << Hex("0F00000000" "0408" "01FFC9") << s;
}

void TestMeterSimulator::writeRecords()
{
    QFETCH(QByteArray, writeAccess);
    QFETCH(QByteArray, records);
    QFETCH(MeterState, expected);

    MeterSimulator meter;
    QVERIFY(meter.listen());
    meter.state().writeAccess = writeAccess;
    Peer peer(meter.port());
    QVERIFY(peer.connected());

    peer.send(mbus::BuildSndUd(true, 254, mbus::kCiDataSend, records));
    QVERIFY(peer.waitForBytes(1));
    QCOMPARE(peer.in, kAck);
    // Every field a write can reach shows in the meter's answer.
    QCOMPARE(sim::BuildResponse(meter.state()).toHex(' '), sim::BuildResponse(expected).toHex(' '));
}

void TestMeterSimulator::freezeMovesEnergiesToDueDate()
{
    MeterSimulator meter;
    QVERIFY(meter.listen());
    meter.state().importEnergy = 5000;
    meter.state().exportEnergy = 600;
    meter.state().clock = {45, 8, 20, 2, 12};
    Peer peer(meter.port());
    QVERIFY(peer.connected());

    // Freeze as a broadcast: applied, not acknowledged; the read behind it
    // is the first thing that comes back.
    peer.send(Hex("68030368" "73FF54C616") + mbus::BuildReqUd2(true, 1));
    QVERIFY(peer.waitForBytes(83));
    const QByteArray r = peer.in;
    QCOMPARE(r.size(), 83);
    QCOMPARE(meter::UnpackTypeF(r.constData() + 46), (meter::DateTimeParts{45, 8, 20, 2, 12}));
    QCOMPARE(meter::UnpackInt32(r.constData() + 52), 5000);
    QCOMPARE(meter::UnpackInt32(r.constData() + 73), 600);
    QCOMPARE(meter::UnpackInt32(r.constData() + 34), 5000);
    QCOMPARE(meter.state().freezes, 1);

    // Addressed to the meter itself it is acknowledged.
    peer.clear();
    peer.send(mbus::BuildSndUd(false, 1, mbus::kCiFreeze));
    QVERIFY(peer.waitForBytes(1));
    QCOMPARE(peer.in, kAck);
    QCOMPARE(meter.state().freezes, 2);
}

void TestMeterSimulator::rtcCalibrationAndReset()
{
    MeterSimulator meter;
    QVERIFY(meter.listen());
    Peer peer(meter.port());
    QVERIFY(peer.connected());

    peer.send(mbus::BuildSndUd(true, 1, mbus::kCiRtcCalibrationOn));
    QVERIFY(peer.waitForBytes(1));
    QVERIFY(meter.state().rtcCalibration);
    QCOMPARE(meter.state().applicationResets, 0);

    peer.send(mbus::BuildSndUd(false, 1, mbus::kCiApplicationReset));
    QVERIFY(peer.waitForBytes(2));
    QCOMPARE(peer.in, kAck + kAck);
    QVERIFY(!meter.state().rtcCalibration);
    QCOMPARE(meter.state().applicationResets, 1);
}

void TestMeterSimulator::baudRateCommands_data()
{
    QTest::addColumn<uint8_t>("ci");
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("lineTiming");
    QTest::newRow("300, line timing") << mbus::kCiBaud300 << 300 << true;
    QTest::newRow("9600, line timing") << mbus::kCiBaud9600 << 9600 << true;
    QTest::newRow("2400 from 9600") << mbus::kCiBaud2400 << 2400 << false;
    QTest::newRow("9600") << mbus::kCiBaud9600 << 9600 << false;
}

void TestMeterSimulator::baudRateCommands()
{
    QFETCH(uint8_t, ci);
    QFETCH(int, baud);
    QFETCH(bool, lineTiming);

    MeterSimulator meter;
    QVERIFY(meter.listen());
    const int oldBaud = baud == 2400 ? 9600 : 2400;
    meter.state().baudRate = oldBaud;
    meter.faults().lineBaud = lineTiming ? oldBaud : 0;
    QList<int> baudWhileAcknowledging;
    connect(&meter, &MeterSimulator::answerSent, this, [&] {
        baudWhileAcknowledging << meter.state().baudRate << meter.faults().lineBaud;
    });
    Peer peer(meter.port());
    QVERIFY(peer.connected());

    peer.send(mbus::BuildSndUd(true, 1, ci));
    QVERIFY(peer.waitForBytes(1));
    QCOMPARE(peer.in, kAck);
    // The acknowledgement still goes out at the old rate, then the meter
    // (and with line timing the line) runs at the new one.
    QCOMPARE(baudWhileAcknowledging, (QList<int>{oldBaud, lineTiming ? oldBaud : 0}));
    QCOMPARE(meter.state().baudRate, baud);
    QCOMPARE(meter.faults().lineBaud, lineTiming ? baud : 0);
}

void TestMeterSimulator::faults_data()
{
    QTest::addColumn<Faults>("faults");
    QTest::addColumn<QByteArray>("telegram");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("alteredPosition"); // must differ from `expected` there

    const QByteArray req = mbus::BuildReqUd2(true, 1);
    const QByteArray reset = mbus::BuildSndUd(true, 1, mbus::kCiApplicationReset);
    const QByteArray good = sim::BuildResponse(MeterState{});
    const auto row = [&](const char *name, auto setUp, const QByteArray &telegram, const QByteArray &expected,
                         int altered = -1) {
        Faults f;
        f.faultyAnswers = 1;
        setUp(f);
        QTest::newRow(name) << f << telegram << expected << altered;
    };

    row("echo, then RSP_UD", [](Faults &f) { f.echo = true; }, req, req + good);
    row("echo, then ack", [](Faults &f) { f.echo = true; }, reset, reset + kAck);
    row("silent to REQ_UD2", [](Faults &f) { f.silent = true; }, req, QByteArray());
    row("silent to SND_UD", [](Faults &f) { f.silent = true; }, reset, QByteArray());
    row("wrong checksum", [](Faults &f) { f.wrongChecksum = true; }, req, good, 81);
    row("differing L bytes", [](Faults &f) { f.differingL = true; }, req, good, 2);
    row("missing second 0x68", [](Faults &f) { f.missingSecondStart = true; }, req, good, 3);
    row("wrong stop byte", [](Faults &f) { f.wrongStop = true; }, req, good, 82);
    row("frame faults leave the ack alone", [](Faults &f) { f.wrongChecksum = f.wrongStop = f.differingL = true; },
        reset, kAck);
    row("truncated", [](Faults &f) { f.truncateTo = 40; }, req, good.left(40));
    row("truncated to nothing", [](Faults &f) { f.truncateTo = 0; }, req, QByteArray());
    row("0xE5 to REQ_UD2", [](Faults &f) { f.wrongKind = true; }, req, kAck);
    row("RSP_UD to SND_UD", [](Faults &f) { f.wrongKind = true; }, reset, good);
    row("garbage before", [](Faults &f) { f.garbageBefore = Hex("00E568"); }, req, Hex("00E568") + good);
    row("garbage before, truncated", [](Faults &f) {
            f.garbageBefore = Hex("FF");
            f.truncateTo = 4;
        }, req,
        Hex("FF") + good.left(4));
    row("pause", [](Faults &f) {
            f.pauseAfterByte = 10;
            f.pauseMs = 20;
        }, req, good);
    row("answer delay", [](Faults &f) { f.answerDelayMs = 20; }, reset, kAck);
}

void TestMeterSimulator::faults()
{
    QFETCH(Faults, faults);
    QFETCH(QByteArray, telegram);
    QFETCH(QByteArray, expected);
    QFETCH(int, alteredPosition);

    MeterSimulator meter;
    QVERIFY(meter.listen());
    meter.faults() = faults;
    QSignalSpy received(&meter, &MeterSimulator::telegramReceived);
    Peer peer(meter.port());
    QVERIFY(peer.connected());

    peer.send(telegram);
    QTRY_COMPARE(received.size(), 1);
    QVERIFY(peer.waitForBytes(int(expected.size())));
    QTRY_VERIFY(!meter.isAnswering());
    const QByteArray firstStream = peer.in;
    QCOMPARE(meter.faults().faultyAnswers, 0);

    // The faults applied to one answer only: the next read is answered right.
    const QByteArray next = sim::BuildResponse(meter.state());
    peer.send(mbus::BuildReqUd2(false, 1));
    QVERIFY(peer.waitForBytes(int(expected.size() + next.size())));
    QCOMPARE(peer.in.mid(firstStream.size()).toHex(' '), next.toHex(' '));

    QCOMPARE(firstStream.size(), expected.size());
    if (alteredPosition >= 0) {
        QVERIFY(firstStream[alteredPosition] != expected[alteredPosition]);
        QVERIFY(!mbus::IsValidLongFrame(firstStream));
        expected[alteredPosition] = firstStream[alteredPosition];
    }
    QCOMPARE(firstStream.toHex(' '), expected.toHex(' '));
}

void TestMeterSimulator::pauseAndDelayTiming_data()
{
    QTest::addColumn<int>("pauseAfter");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QByteArray>("garbage");
    QTest::newRow("pause after 10 bytes") << 10 << 200 << 0 << QByteArray();
    QTest::newRow("delay") << -1 << 0 << 150 << QByteArray();
    QTest::newRow("delay and pause") << 30 << 100 << 100 << QByteArray();
    QTest::newRow("pause counts answer bytes, not garbage") << 5 << 150 << 0 << Hex("0000");
}

void TestMeterSimulator::pauseAndDelayTiming()
{
    QFETCH(int, pauseAfter);
    QFETCH(int, pauseMs);
    QFETCH(int, delayMs);
    QFETCH(QByteArray, garbage);

    MeterSimulator meter;
    QVERIFY(meter.listen());
    meter.faults().garbageBefore = garbage;
    meter.faults().pauseAfterByte = pauseAfter;
    meter.faults().pauseMs = pauseMs;
    meter.faults().answerDelayMs = delayMs;
    Peer peer(meter.port());
    QVERIFY(peer.connected());

    peer.send(mbus::BuildReqUd2(true, 1));
    QVERIFY(peer.waitForBytes(int(garbage.size()) + 83));
    QCOMPARE(peer.in, garbage + sim::BuildResponse(MeterState{}));
    // Never early: the first byte after the delay, the byte behind the pause
    // after delay and pause; the bytes before the pause came before it.
    QVERIFY2(peer.arrivalMs(0) >= delayMs, qPrintable(QString::number(peer.arrivalMs(0))));
    if (pauseAfter >= 0) {
        const int behindPause = int(garbage.size()) + pauseAfter;
        QVERIFY(peer.chunkEnds.contains(behindPause));
        QVERIFY2(peer.arrivalMs(behindPause) >= delayMs + pauseMs,
                 qPrintable(QString::number(peer.arrivalMs(behindPause))));
    }
}

void TestMeterSimulator::lineTimingPacesEveryByte()
{
    MeterSimulator meter;
    QVERIFY(meter.listen());
    meter.faults().lineBaud = 9600;
    Peer peer(meter.port());
    QVERIFY(peer.connected());

    const QByteArray req = mbus::BuildReqUd2(true, 1);
    peer.send(req);
    QVERIFY(peer.waitForBytes(83));
    QCOMPARE(peer.in, sim::BuildResponse(MeterState{}));
    // 11 bit times per byte: the request crosses the line first, then byte i
    // of the answer is complete no earlier than (5 + i + 1) byte times after
    // the request was written. The bytes come spread out, not in one burst.
    const double byteMs = 11000.0 / 9600;
    for (int i = 0; i < 83; ++i)
        QVERIFY2(peer.arrivalMs(i) >= (req.size() + i + 1) * byteMs - 0.01,
                 qPrintable(QStringLiteral("byte %1 at %2 ms").arg(i).arg(peer.arrivalMs(i))));
    QVERIFY(peer.chunkEnds.size() > 1);
    QVERIFY(peer.arrivalMs(82) < 88 * byteMs + 2000); // generous: the schedule does not drift far
}

void TestMeterSimulator::newTelegramCutsOffAnswer()
{
    // The master gives up on an answer stalled mid-way and asks again: the
    // meter stops the old answer and gives the new one whole.
    MeterSimulator meter;
    QVERIFY(meter.listen());
    meter.faults().faultyAnswers = 1;
    meter.faults().pauseAfterByte = 10;
    meter.faults().pauseMs = 60000;
    Peer peer(meter.port());
    QVERIFY(peer.connected());

    MeterState s = meter.state();
    const QByteArray first = sim::BuildResponse(s);
    ++s.accessNumber;
    const QByteArray second = sim::BuildResponse(s);

    peer.send(mbus::BuildReqUd2(true, 1));
    QVERIFY(peer.waitForBytes(10));
    QVERIFY(meter.isAnswering());
    peer.send(mbus::BuildReqUd2(true, 1));
    QVERIFY(peer.waitForBytes(10 + 83));
    QTRY_VERIFY(!meter.isAnswering());
    QCOMPARE(peer.in.toHex(' '), (first.left(10) + second).toHex(' '));
    QCOMPARE(meter.sent(), (QByteArrayList{first.left(10), second}));
}

void TestMeterSimulator::chunkedDelivery()
{
    // Pieces of 14 bytes every 16 ms at 9600 baud, as an FTDI adapter at its
    // default latency hands them over: never a piece before its time, and the
    // answer itself unchanged.
    MeterSimulator meter;
    QVERIFY(meter.listen());
    meter.faults().lineBaud = 9600;
    meter.faults().chunkBytes = 14;
    meter.faults().chunkMs = 16;
    Peer peer(meter.port());
    QVERIFY(peer.connected());

    peer.send(mbus::BuildReqUd2(true, 1));
    QVERIFY(peer.waitForBytes(83));
    QCOMPARE(peer.in, sim::BuildResponse(MeterState{}));
    const double byteMs = 11000.0 / 9600;
    for (int first = 0; first < 83; first += 14) {
        const int last = std::min(83, first + 14) - 1;
        // The whole piece comes at once, once its last byte is on the line.
        QCOMPARE(peer.arrivalNs.at(first), peer.arrivalNs.at(last));
        QVERIFY2(peer.arrivalMs(first) >= std::max((5 + last + 1) * byteMs, first / 14 * 16.0) - 0.01,
                 qPrintable(QStringLiteral("piece at %1: %2 ms").arg(first).arg(peer.arrivalMs(first))));
    }
    QVERIFY(peer.chunkEnds.size() >= 6);
}

void TestMeterSimulator::endlessStream()
{
    // The RSP_UD with a wrong checksum, back to back, until the master talks:
    // then the meter stops and answers the new telegram.
    MeterSimulator meter;
    QVERIFY(meter.listen());
    meter.faults().faultyAnswers = 1;
    meter.faults().endlessStream = true;
    Peer peer(meter.port());
    QVERIFY(peer.connected());

    QByteArray broken = sim::BuildResponse(MeterState{});
    broken[81] = char(uint8_t(broken[81]) + 1);
    peer.send(mbus::BuildReqUd2(true, 1));
    QVERIFY(peer.waitForBytes(4 * 83));
    QVERIFY(meter.isAnswering());
    QCOMPARE(peer.in.left(4 * 83), broken.repeated(4));
    // Paced at 9600 baud without a line baud of its own: not a flood.
    QVERIFY2(peer.arrivalMs(4 * 83 - 1) >= 4 * 83 * 11000.0 / 9600 - 0.01,
             qPrintable(QString::number(peer.arrivalMs(4 * 83 - 1))));

    // Noise goes out at once, in the middle of it all.
    meter.sendNoise(Hex("00FF"));
    QVERIFY(WaitUntil([&] { return peer.in.contains(Hex("00FF")); }));
    peer.send(mbus::BuildReqUd2(false, 1));
    QTRY_COMPARE(meter.sent().size(), 2);
    QVERIFY(meter.sent().first().startsWith(broken.repeated(4)));
    MeterState s = meter.state();
    --s.accessNumber;
    QCOMPARE(meter.sent().last(), sim::BuildResponse(s));
    QVERIFY(peer.in.endsWith(meter.sent().last()));
}

void TestMeterSimulator::linkReset_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<bool>("acknowledged");
    QTest::newRow("own address") << 5 << false << true;
    QTest::newRow("254") << 254 << false << true;
    QTest::newRow("255: taken, not acknowledged") << 255 << false << false;
    QTest::newRow("other address") << 6 << false << false;
    QTest::newRow("silent meter") << 5 << true << false;
}

void TestMeterSimulator::linkReset()
{
    // SND_NKE (10 40 A CS 16): every meter acknowledges it with 0xE5; it is
    // not an answer the faults count.
    QFETCH(int, address);
    QFETCH(bool, silent);
    QFETCH(bool, acknowledged);
    MeterSimulator meter;
    QVERIFY(meter.listen());
    meter.state().primaryAddress = 5;
    meter.faults().faultyAnswers = 1;
    meter.faults().silent = silent;
    meter.faults().wrongChecksum = true;
    Peer peer(meter.port());
    QVERIFY(peer.connected());

    const auto a = uint8_t(address);
    const QByteArray nke = QByteArray::fromHex("1040") + char(a) + char(uint8_t(0x40 + a)) + char(0x16);
    // The read goes out behind the reset's 0xE5, which keeps the line's
    // timing.
    peer.send(nke);
    if (acknowledged)
        QVERIFY(peer.waitForBytes(1));
    else
        QTRY_VERIFY(meter.received().size() == 1 && !meter.isAnswering());
    peer.send(mbus::BuildReqUd2(true, 5));
    const QByteArray expected = (acknowledged ? kAck : QByteArray())
        + (silent ? QByteArray() : sim::BuildResponse(meter.state()));
    QTRY_COMPARE(meter.received().size(), 2);
    QVERIFY(peer.waitForBytes(int(expected.size())));
    QTRY_VERIFY(!meter.isAnswering());
    // The fault went to the read behind it.
    QCOMPARE(peer.in.size(), expected.size());
    QCOMPARE(peer.in.left(acknowledged ? 1 : 0), expected.left(acknowledged ? 1 : 0));
    if (!silent)
        QVERIFY(!mbus::IsValidLongFrame(peer.in.right(83)));
    QCOMPARE(meter.faults().faultyAnswers, 0);
    QCOMPARE(meter.state().linkResets, address == 6 ? 0 : 1);
}

void TestMeterSimulator::strictFrameCountBit_data()
{
    QTest::addColumn<bool>("strict");
    QTest::newRow("strict") << true;
    QTest::newRow("lenient: every telegram is new") << false;
}

void TestMeterSimulator::strictFrameCountBit()
{
    QFETCH(bool, strict);
    MeterSimulator meter;
    QVERIFY(meter.listen());
    meter.state().strictFcb = strict;
    Peer peer(meter.port());
    QVERIFY(peer.connected());
    const auto exchange = [&](const QByteArray &telegram, int answerSize) {
        peer.clear();
        peer.send(telegram);
        return peer.waitForBytes(answerSize) ? peer.in : QByteArray();
    };
    const auto writeId = [](bool fcb, const char *bcd) {
        return mbus::BuildSndUd(fcb, 1, mbus::kCiDataSend, Hex("0C79") + Hex(bcd));
    };
    const QByteArray nke = Hex("1040014116");

    // After power-up the meter expects FCB set.
    const QByteArray first = exchange(mbus::BuildReqUd2(true, 1), 83);
    QCOMPARE(uint8_t(first[15]), uint8_t(0));
    // The same FCB again: a repetition, the answer repeated unchanged.
    const QByteArray second = exchange(mbus::BuildReqUd2(true, 1), 83);
    QCOMPARE(second == first, strict);
    // Toggled: a new answer.
    QCOMPARE(uint8_t(exchange(mbus::BuildReqUd2(false, 1), 83)[15]), uint8_t(strict ? 1 : 2));

    // A write with the FCB toggled is applied; sent again unchanged it is only
    // acknowledged.
    QCOMPARE(exchange(writeId(true, "11111111"), 1), kAck);
    QCOMPARE(meter.state().id, 0x11111111u);
    QCOMPARE(exchange(writeId(true, "22222222"), 1), kAck);
    QCOMPARE(meter.state().id, strict ? 0x11111111u : 0x22222222u);

    // SND_NKE clears the FCB: the next telegram with FCB set is new.
    QCOMPARE(exchange(nke, 1), kAck);
    QCOMPARE(exchange(writeId(true, "33333333"), 1), kAck);
    QCOMPARE(meter.state().id, 0x33333333u);
    QCOMPARE(meter.state().linkResets, 1);
}

void TestMeterSimulator::framing_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("answers");
    QTest::addColumn<QByteArrayList>("telegrams");

    const QByteArray req = mbus::BuildReqUd2(true, 1);
    QTest::newRow("noise and broken frames before a request")
        << (Hex("00FF16E5") + Hex("107B010016") + Hex("107B017C17") + Hex("68030368" "7301500016")
            + Hex("6803046873015000C516") + req)
        << 1 << QByteArrayList{req};
    QTest::newRow("two requests in one write") << (req + mbus::BuildReqUd2(false, 254)) << 2
                                               << QByteArrayList{req, mbus::BuildReqUd2(false, 254)};
    // A long-frame header that never completes is given up after a gap, and
    // the request behind it is found.
    QTest::newRow("stalled frame header") << (Hex("68202068") + req) << 1 << QByteArrayList{req};
}

void TestMeterSimulator::framing()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, answers);
    QFETCH(QByteArrayList, telegrams);

    MeterSimulator meter;
    QVERIFY(meter.listen());
    Peer peer(meter.port());
    QVERIFY(peer.connected());

    peer.send(stream);
    QVERIFY(peer.waitForBytes(83 * answers));
    QCOMPARE(peer.in.size(), 83 * answers);
    for (int i = 0; i < answers; ++i)
        QVERIFY(mbus::IsValidLongFrame(peer.in.mid(83 * i, 83)));
    QCOMPARE(meter.received(), telegrams);
}

void TestMeterSimulator::telegramSplitOverWrites()
{
    MeterSimulator meter;
    QVERIFY(meter.listen());
    meter.faults().echo = true; // the echo shows when the meter has taken each part
    Peer peer(meter.port());
    QVERIFY(peer.connected());

    const QByteArray reset = mbus::BuildSndUd(true, 1, mbus::kCiApplicationReset);
    peer.send(reset.left(3));
    QVERIFY(peer.waitForBytes(3));
    peer.send(reset.mid(3, 4));
    QVERIFY(peer.waitForBytes(7));
    QVERIFY(meter.received().isEmpty());
    peer.send(reset.mid(7));
    QVERIFY(peer.waitForBytes(10));
    QCOMPARE(peer.in, reset + kAck);
    QCOMPARE(meter.received(), QByteArrayList{reset});
}

void TestMeterSimulator::connections()
{
    MeterSimulator meter;
    QVERIFY(meter.listen());
    QCOMPARE(meter.deviceName(), QStringLiteral("tcp://127.0.0.1:%1").arg(meter.port()));
    QSignalSpy connected(&meter, &MeterSimulator::masterConnected);
    QSignalSpy disconnected(&meter, &MeterSimulator::masterDisconnected);

    Peer first(meter.port());
    QVERIFY(first.connected());
    QTRY_COMPARE(connected.size(), 1);

    // A second master takes the meter over; the first is cut off.
    Peer second(meter.port());
    QVERIFY(second.connected());
    QTRY_COMPARE(connected.size(), 2);
    QTRY_COMPARE(first.socket.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(disconnected.size(), 1);
    second.send(mbus::BuildReqUd2(true, 1));
    QVERIFY(second.waitForBytes(83));

    meter.dropConnection();
    QCOMPARE(disconnected.size(), 2);
    QTRY_COMPARE(second.socket.state(), QAbstractSocket::UnconnectedState);

    Peer third(meter.port());
    QVERIFY(third.connected());
    third.send(mbus::BuildReqUd2(true, 1));
    QVERIFY(third.waitForBytes(83));
    QVERIFY(mbus::IsValidLongFrame(third.in));
}

void TestMeterSimulator::program_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode"); // -1: runs and answers
    QTest::newRow("answers a read") << QStringList{"--port", "0", "--address", "7", "--id", "87654321"} << -1;
    QTest::newRow("address out of range") << QStringList{"--port", "0", "--address", "251"} << 2;
    QTest::newRow("write access of 3 bytes") << QStringList{"--port", "0", "--write-access", "010203"} << 2;
    QTest::newRow("meter line with a short ID") << QStringList{"--port", "0", "--meter", "1 1234 QZR 01 02 qzr"} << 2;
    QTest::newRow("meter list missing") << QStringList{"--port", "0", "--meters", "/nonexistent/rack.meters"} << 2;
    QTest::newRow("meter list without a meter") << QStringList{"--port", "0", "--meter", "# none"} << 2;
    QTest::newRow("address beside a meter list")
        << QStringList{"--port", "0", "--address", "3", "--meter", "1 12345678 QZR 01 02 qzr"} << 2;
}

void TestMeterSimulator::program()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);

    QProcess process;
    process.start(QStringLiteral(QZR_SIM_EXE), arguments);
    QVERIFY(process.waitForStarted());
    if (exitCode >= 0) {
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), exitCode);
        QVERIFY(!process.readAllStandardError().isEmpty());
        return;
    }

    // The first line says where the meter listens.
    QByteArray out;
    while (!out.contains('\n') && process.waitForReadyRead(10000))
        out += process.readAllStandardOutput();
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("tcp://127\\.0\\.0\\.1:(\\d+)"))
                                          .match(QString::fromUtf8(out));
    QVERIFY2(m.hasMatch(), out.constData());

    Peer peer(quint16(m.captured(1).toUInt()));
    QVERIFY(peer.connected());
    peer.send(mbus::BuildReqUd2(true, 7));
    QVERIFY(peer.waitForBytes(83));
    QVERIFY(mbus::IsValidLongFrame(peer.in));
    QCOMPARE(uint8_t(peer.in[5]), uint8_t(7));
    QCOMPARE(meter::IdText(peer.in.constData() + 7), QStringLiteral("87654321"));

    // Every telegram and answer is printed as a hex line as it happens.
    QVERIFY(WaitUntil([&] {
        out += process.readAllStandardOutput();
        return out.contains("TX 68 4D 4D 68");
    }));
    QVERIFY(out.contains("RX 10 7B 07 82 16"));

    process.kill();
    QVERIFY(process.waitForFinished(5000));
}

void TestMeterSimulator::combineOnLine_data()
{
    QTest::addColumn<QByteArrayList>("answers");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("one answer passes unchanged") << QByteArrayList{Hex("68 03 03 68 08 01 72")} << Hex("68030368080172");
    QTest::newRow("equal acknowledgements merge") << QByteArrayList{kAck, kAck, kAck} << kAck;
    QTest::newRow("differing characters are lost") << QByteArrayList{Hex("03F0E5"), Hex("0CF0E5")} << Hex("F0E5");
    QTest::newRow("the longer one runs on alone") << QByteArrayList{Hex("E5"), Hex("E51234")} << Hex("E51234");
    // Two answers of meters whose IDs differ only in the last digit: the
    // ID byte and the checksum are lost, whatever their bits.
    QTest::newRow("IDs one digit apart") << QByteArrayList{Hex("68 03 03 68 60 2C 16"), Hex("68 03 03 68 61 2E 16")}
                                         << Hex("68 03 03 68 16");
}

void TestMeterSimulator::combineOnLine()
{
    QFETCH(QByteArrayList, answers);
    QFETCH(QByteArray, line);
    QCOMPARE(MeterSimulator::CombineOnLine(answers).toHex(' '), line.toHex(' '));
}

void TestMeterSimulator::secondarySelection()
{
    // Two QZR meters at primary address 0 whose IDs differ in the last digit,
    // and a water meter at 5.
    MeterSimulator meter;
    QVERIFY(meter.listen());
    meter.state().primaryAddress = 0;
    meter.state().id = 0x12345670;
    MeterState second = meter.state();
    second.id = 0x12345671;
    QCOMPARE(meter.addMeter(second), 1);
    QCOMPARE(meter.addMeter(GenericMeter(5, 0x87654321, "ABC", 0x07, {Hex("0413B88F0800")})), 2);
    QCOMPARE(meter.meterCount(), 3);
    Peer peer(meter.port());
    QVERIFY(peer.connected());
    const auto exchange = [&](const QByteArray &telegram) { return Exchange(meter, peer, telegram); };
    using Flags = QList<bool>;

    // All digits given, the rest any: one meter.
    QCOMPARE(exchange(Select("12345670")), kAck);
    QCOMPARE(SelectedFlags(meter), (Flags{true, false, false}));
    QCOMPARE(AnsweringId(exchange(mbus::BuildReqUd2(true, 253))), QStringLiteral("12345670"));

    // A wildcard digit: both at 0 take it; their acknowledgements merge.
    QCOMPARE(exchange(Select("1234567F")), kAck);
    QCOMPARE(SelectedFlags(meter), (Flags{true, true, false}));

    // Any ID of medium 07: the water meter; a selection that does not match
    // deselects the two others.
    QCOMPARE(exchange(Select("FFFFFFFFFFFFFF07")), kAck);
    QCOMPARE(SelectedFlags(meter), (Flags{false, false, true}));
    QCOMPARE(AnsweringId(exchange(mbus::BuildReqUd2(false, 253))), QStringLiteral("87654321"));
    // The primary address still reaches it.
    QCOMPARE(AnsweringId(exchange(mbus::BuildReqUd2(true, 5))), QStringLiteral("87654321"));

    // The QZR manufacturer code with the water medium: nobody; silence, and
    // nobody answers at 253 any more.
    QCOMPARE(exchange(Select("FFFFFFFF4752FF07")), QByteArray());
    QCOMPARE(SelectedFlags(meter), (Flags{false, false, false}));
    QCOMPARE(exchange(mbus::BuildReqUd2(true, 253)), QByteArray());

    // Wildcards in front, the last two digits given: the second meter. A command
    // at 253 reaches it alone.
    QCOMPARE(exchange(Select("FFFFFF71")), kAck);
    QCOMPARE(SelectedFlags(meter), (Flags{false, true, false}));
    QCOMPARE(exchange(mbus::BuildSndUd(true, 253, mbus::kCiApplicationReset)), kAck);
    QCOMPARE(meter.meter(1).applicationResets, 1);
    QCOMPARE(meter.meter(0).applicationResets, 0);

    // SND_NKE to 253: acknowledged by the selected meter, which then lets go.
    QCOMPARE(exchange(mbus::BuildSndNke(253)), kAck);
    QCOMPARE(SelectedFlags(meter), (Flags{false, false, false}));
    QCOMPARE(meter.meter(1).linkResets, 1);
    QCOMPARE(meter.meter(0).linkResets, 0);
    QCOMPARE(exchange(mbus::BuildReqUd2(false, 253)), QByteArray());
    QCOMPARE(exchange(mbus::BuildSndNke(253)), QByteArray());
}

void TestMeterSimulator::sharedPrimaryAddress_data()
{
    QTest::addColumn<MeterState>("other");
    MeterState twin;
    twin.primaryAddress = 0;
    twin.id = 0x12345671;
    QTest::newRow("two QZR meters, IDs differing in the last digit") << twin;
    QTest::newRow("QZR meter and a heat meter")
        << GenericMeter(0, 0x12345679, "KAM", 0x04, {Hex("0406E7910000" "0413B88F0800")});
}

void TestMeterSimulator::sharedPrimaryAddress()
{
    QFETCH(MeterState, other);
    MeterSimulator meter;
    QVERIFY(meter.listen());
    meter.state().primaryAddress = 0;
    meter.state().id = 0x12345670;
    meter.addMeter(other);
    Peer peer(meter.port());
    QVERIFY(peer.connected());

    // Both answer a read at 0 (and at 254) at once: a garbled frame that is
    // neither of the two answers.
    for (const uint8_t address : {uint8_t(0), uint8_t(254)}) {
        const QByteArray own = sim::BuildResponse(meter.meter(0));
        const QByteArray others = sim::BuildResponse(meter.meter(1));
        const QByteArray line = Exchange(meter, peer, mbus::BuildReqUd2(true, address));
        QVERIFY(!line.isEmpty());
        QVERIFY2(!mbus::IsValidLongFrame(line), line.toHex(' ').constData());
        QVERIFY(line != own && line != others);
        QCOMPARE(meter.meter(0).accessNumber, own[15] + 1);
    }
    // Acknowledgements of both merge into one clean 0xE5.
    QCOMPARE(Exchange(meter, peer, mbus::BuildSndUd(false, 0, mbus::kCiApplicationReset)), kAck);
    QCOMPARE(Exchange(meter, peer, mbus::BuildSndNke(0)), kAck);
    QCOMPARE(meter.meter(0).linkResets, 1);
    QCOMPARE(meter.meter(1).linkResets, 1);
    // Another address reaches neither.
    QCOMPARE(Exchange(meter, peer, mbus::BuildReqUd2(true, 1)), QByteArray());
}

void TestMeterSimulator::multiTelegramMeter()
{
    // A heat meter with three telegrams; the first two end with DIF 0x1F.
    const QByteArrayList telegrams = {Hex("0406E7910000" "1F"), Hex("0413B88F0800" "1F"), Hex("02596527")};
    MeterSimulator meter;
    QVERIFY(meter.listen());
    meter.state() = GenericMeter(3, 0x70000201, "KAM", 0x04, telegrams);
    meter.state().version = 0x1B;
    Peer peer(meter.port());
    QVERIFY(peer.connected());
    // Each read gives the telegram number and the access number it carried.
    const auto read = [&](bool fcb, uint8_t address = 3) -> QPair<int, int> {
        const QByteArray a = Exchange(meter, peer, mbus::BuildReqUd2(fcb, address));
        if (!mbus::IsValidLongFrame(a))
            return {-1, -1};
        return {int(telegrams.indexOf(Records(a))), int(uint8_t(a[15]))};
    };
    using Answer = QPair<int, int>;

    // The frame around the records: the fixed header from the meter's state.
    const QByteArray first = Exchange(meter, peer, mbus::BuildReqUd2(true, 3));
    const meter::VariableData decoded = meter::DecodeVariableData(first);
    QCOMPARE(uint8_t(first[4]), uint8_t(0x08));
    QCOMPARE(uint8_t(first[5]), uint8_t(3));
    QCOMPARE(decoded.header.ci, uint8_t(0x72));
    QCOMPARE(decoded.header.id, QStringLiteral("70000201"));
    QCOMPARE(decoded.header.manufacturer, QStringLiteral("KAM"));
    QCOMPARE(decoded.header.version, uint8_t(0x1B));
    QCOMPARE(decoded.header.medium, uint8_t(0x04));
    QCOMPARE(decoded.header.signature, uint16_t(0));
    QCOMPARE(decoded.records.size(), 2); // the energy and the closing 0x1F
    QCOMPARE(decoded.records.first().value, 37351000.0);
    QVERIFY(decoded.moreRecordsFollow);
    QCOMPARE(Records(first), telegrams[0]);

    // FCB unchanged: the same answer again, access number included.
    QCOMPARE(read(true), (Answer{0, 0}));
    // Toggled: the next telegram, each new answer counting up.
    QCOMPARE(read(false), (Answer{1, 1}));
    QCOMPARE(read(false), (Answer{1, 1}));
    QCOMPARE(read(true), (Answer{2, 2}));
    // After the last one it starts over.
    QCOMPARE(read(false), (Answer{0, 3}));
    QCOMPARE(read(true), (Answer{1, 4}));
    // A write is acknowledged and ignored; the sequence goes on.
    QCOMPARE(Exchange(meter, peer, mbus::BuildSndUd(false, 3, mbus::kCiDataSend, Hex("017A09"))), kAck);
    QCOMPARE(meter.state().primaryAddress, uint8_t(3));
    QCOMPARE(read(false), (Answer{2, 5}));
    // SND_NKE: the first telegram again, whatever the FCB.
    QCOMPARE(Exchange(meter, peer, mbus::BuildSndNke(3)), kAck);
    QCOMPARE(read(false), (Answer{0, 6}));
    QCOMPARE(read(false), (Answer{0, 6}));
    QCOMPARE(read(true), (Answer{1, 7}));
    // A selection by secondary address starts a read of its own: the first
    // telegram again, whatever the FCB, then on in turn at 253.
    QCOMPARE(Exchange(meter, peer, Select("70000201", true)), kAck);
    QCOMPARE(read(true, meter::kAddressSelected), (Answer{0, 8}));
    QCOMPARE(read(false, meter::kAddressSelected), (Answer{1, 9}));
}

void TestMeterSimulator::meterList()
{
    const QString text = QStringLiteral("# rack\n"
                                        "\n"
                                        "0 12345670 QZR 01 02 qzr   # first\r\n"
                                        "  250\t87654321 abc 0a 07 04 13 B8 8F 08 00 1F | 02 5b 65 00|0F baud=9600\n"
                                        "7 00000001 XYZ FF FF QZR BAUD=300\n");
    QString error;
    const std::optional<QList<MeterState>> meters = sim::ParseMeterList(text, &error);
    QVERIFY2(meters, qPrintable(error));
    QCOMPARE(meters->size(), 3);

    const MeterState &qzr = meters->at(0);
    QCOMPARE(qzr.primaryAddress, uint8_t(0));
    QCOMPARE(qzr.id, 0x12345670u);
    QCOMPARE(qzr.manufacturer, meter::PackManufacturer(QStringLiteral("QZR")));
    QCOMPARE(qzr.version, uint8_t(0x01));
    QCOMPARE(qzr.medium, uint8_t(0x02));
    QVERIFY(qzr.telegrams.isEmpty());
    QCOMPARE(sim::BuildResponse(qzr).size(), 83);
    QCOMPARE(qzr.baudRate, 2400);

    const MeterState &generic = meters->at(1);
    QCOMPARE(generic.primaryAddress, uint8_t(250));
    QCOMPARE(generic.id, 0x87654321u);
    QCOMPARE(generic.manufacturer, meter::PackManufacturer(QStringLiteral("ABC")));
    QCOMPARE(generic.version, uint8_t(0x0A));
    QCOMPARE(generic.medium, uint8_t(0x07));
    QCOMPARE(generic.telegrams, (QByteArrayList{Hex("0413B88F08001F"), Hex("025B6500"), Hex("0F")}));
    QCOMPARE(generic.baudRate, 9600);

    QCOMPARE(meters->at(2).id, 0x00000001u);
    QCOMPARE(meters->at(2).medium, uint8_t(0xFF));
    QVERIFY(meters->at(2).telegrams.isEmpty());
    QCOMPARE(meters->at(2).baudRate, 300);

    QVERIFY(sim::ParseMeterList(QStringLiteral("# nothing\n\n"), &error)->isEmpty());
}

void TestMeterSimulator::meterListErrors_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    const QString good = QStringLiteral("1 12345678 QZR 01 02 qzr\n");
    QTest::newRow("too few fields") << QStringLiteral("1 12345678 QZR 01 02") << QStringLiteral("Zeile 1: Zu wenige Angaben");
    QTest::newRow("address above 250") << good + QStringLiteral("251 12345678 QZR 01 02 qzr")
                                       << QStringLiteral("Zeile 2: Ungültige Primäradresse: 251");
    QTest::newRow("address not a number") << QStringLiteral("#\n\n-1 12345678 QZR 01 02 qzr")
                                          << QStringLiteral("Zeile 3: Ungültige Primäradresse: -1");
    QTest::newRow("ID of seven digits") << QStringLiteral("1 1234567 QZR 01 02 qzr")
                                        << QStringLiteral("Zeile 1: Ungültige Identnummer: 1234567");
    QTest::newRow("ID with a hex letter") << QStringLiteral("1 1234567A QZR 01 02 qzr")
                                          << QStringLiteral("Zeile 1: Ungültige Identnummer: 1234567A");
    QTest::newRow("manufacturer of two letters") << QStringLiteral("1 12345678 QZ 01 02 qzr")
                                                 << QStringLiteral("Zeile 1: Ungültiges Herstellerkürzel: QZ");
    QTest::newRow("manufacturer with a digit") << QStringLiteral("1 12345678 Q1R 01 02 qzr")
                                               << QStringLiteral("Zeile 1: Ungültiges Herstellerkürzel: Q1R");
    QTest::newRow("version of three digits") << QStringLiteral("1 12345678 QZR 001 02 qzr")
                                             << QStringLiteral("Zeile 1: Ungültige Version: 001");
    QTest::newRow("medium not hex") << QStringLiteral("1 12345678 QZR 01 0G qzr")
                                    << QStringLiteral("Zeile 1: Ungültiges Medium: 0G");
    QTest::newRow("neither qzr nor hex") << QStringLiteral("1 12345678 QZR 01 02 qzx")
                                         << QStringLiteral("Zeile 1: Ungültige Hex-Bytes in Telegramm 1: qzx");
    QTest::newRow("odd number of hex digits") << QStringLiteral("1 12345678 QZR 01 02 04 1")
                                              << QStringLiteral("Zeile 1: Ungültige Hex-Bytes in Telegramm 1: 041");
    QTest::newRow("empty telegram") << good + QStringLiteral("1 12345678 QZR 01 02 0413 | ")
                                    << QStringLiteral("Zeile 2: Telegramm 2 ist leer");
    QTest::newRow("a rate no M-Bus meter runs at") << QStringLiteral("1 12345678 QZR 01 02 qzr baud=2401")
        << QStringLiteral("Zeile 1: Ungültige Baudrate: 2401");
    QTest::newRow("telegram longer than a frame holds")
        << QStringLiteral("1 12345678 QZR 01 02 2F | ") + QString(2 * 241, QLatin1Char('2'))
        << QStringLiteral("Zeile 1: Telegramm 2 hat 241 Bytes Datensätze, höchstens 240");
}

void TestMeterSimulator::meterListErrors()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    QString message;
    QVERIFY(!sim::ParseMeterList(text, &message));
    QVERIFY2(message.startsWith(error), qPrintable(message));
}

void TestMeterSimulator::exampleRack()
{
    // The rack the documentation ships: sixteen meters, two fresh ones at
    // primary address 0 whose IDs differ only in the last digit, and a heat,
    // a water and a gas meter whose records decode cleanly.
    QFile file(QStringLiteral(QZR_SIM_EXAMPLE));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString error;
    const auto meters = sim::ParseMeterList(QString::fromUtf8(file.readAll()), &error);
    QVERIFY2(meters, qPrintable(error));
    QCOMPARE(meters->size(), 16);
    QList<uint32_t> atZero;
    QList<uint8_t> genericMedia;
    int multiTelegram = 0;
    for (const MeterState &s : *meters) {
        if (s.primaryAddress == 0)
            atZero.append(s.id);
        if (s.telegrams.isEmpty())
            continue;
        genericMedia.append(s.medium);
        multiTelegram += s.telegrams.size() > 1 ? 1 : 0;
        for (int t = 0; t < s.telegrams.size(); ++t) {
            const meter::VariableData d = meter::DecodeVariableData(sim::BuildResponse(s, t));
            QCOMPARE(d.error, meter::StructureError::None);
            QCOMPARE(d.moreRecordsFollow, t + 1 < s.telegrams.size());
            for (const meter::DataRecord &r : d.records)
                QVERIFY2(r.error == meter::RecordError::None && r.quantity != QStringLiteral("unknown"),
                         qPrintable(QStringLiteral("%1 telegram %2 at %3").arg(s.id, 8, 16).arg(t).arg(r.offset)));
        }
    }
    QCOMPARE(atZero.size(), 2);
    QCOMPARE(atZero[0] >> 4, atZero[1] >> 4);
    QVERIFY(atZero[0] != atZero[1]);
    QCOMPARE(genericMedia, (QList<uint8_t>{0x04, 0x07, 0x03}));
    QVERIFY(multiTelegram >= 1);
}

void TestMeterSimulator::programBus()
{
    // The example rack and one more meter from the command line: the start
    // lists every meter, and a meter sharing address 0 is reached by its
    // secondary address.
    QProcess process;
    process.start(QStringLiteral(QZR_SIM_EXE),
                  {"--port", "0", "--meters", QStringLiteral(QZR_SIM_EXAMPLE), "--meter",
                   "30 99000001 ABC 01 07 0C13 56341200"});
    QVERIFY(process.waitForStarted());
    QByteArray out;
    QVERIFY(WaitUntil([&] {
        out += process.readAllStandardOutput();
        return out.count('\n') >= 18;
    }, 10000));
    const QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("tcp://127\\.0\\.0\\.1:(\\d+)")).match(lines[0]);
    QVERIFY2(m.hasMatch(), out.constData());
    QVERIFY(lines[0].contains(QStringLiteral("17 Zähler")));
    QVERIFY(lines[1].contains(QStringLiteral("25000010")));
    QVERIFY(lines[17].contains(QStringLiteral("99000001")));

    Peer peer(quint16(m.captured(1).toUInt()));
    QVERIFY(peer.connected());
    peer.send(Select("25000011"));
    QVERIFY(peer.waitForBytes(1));
    QCOMPARE(peer.in, kAck);
    peer.clear();
    peer.send(mbus::BuildReqUd2(true, 253));
    QVERIFY(peer.waitForBytes(83));
    QCOMPARE(AnsweringId(peer.in), QStringLiteral("25000011"));
    QCOMPARE(uint8_t(peer.in[5]), uint8_t(0));

    process.kill();
    QVERIFY(process.waitForFinished(5000));
}

QTEST_GUILESS_MAIN(TestMeterSimulator)
#include "tst_meter_simulator.moc"
