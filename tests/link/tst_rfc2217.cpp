// The Telnet COM port option codec: the bytes each command puts on the wire,
// and the decoder's split of a received stream into serial data and
// commands, whatever the pieces it arrives in.
#include "rfc2217.h"

#include <QtTest>

using namespace rfc2217;

Q_DECLARE_METATYPE(QList<rfc2217::Command>)

namespace rfc2217 {
bool operator==(const Command &a, const Command &b)
{
    return a.kind == b.kind && a.verb == b.verb && a.option == b.option && a.payload == b.payload;
}
} // namespace rfc2217

namespace {
Command Neg(uint8_t verb, uint8_t option)
{
    return Command{Command::Kind::Negotiation, verb, option, {}};
}
Command Sub(uint8_t option, const QByteArray &payload)
{
    return Command{Command::Kind::Subnegotiation, 0, option, payload};
}
QByteArray Hex(const char *hex)
{
    return QByteArray::fromHex(hex);
}
} // namespace

class TestRfc2217 : public QObject {
    Q_OBJECT
private slots:
    void encoding_data();
    void encoding();
    void decoding_data();
    void decoding();
    void replies();
};

void TestRfc2217::encoding_data()
{
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("data without 0xFF") << EscapeData(Hex("107BFE7916")) << Hex("107BFE7916");
    QTest::newRow("0xFF in the data is doubled") << EscapeData(Hex("68FF16FFFF")) << Hex("68FFFF16FFFFFFFF");
    QTest::newRow("greeting") << ClientGreeting() << Hex("FFFB00" "FFFD00" "FFFD03" "FFFB2C");
    QTest::newRow("2400 baud") << SetBaudRate(2400) << Hex("FFFA2C01" "00000960" "FFF0");
    QTest::newRow("baud rate with 0xFF in its value")
        << SetBaudRate(0x0001C2FF) << Hex("FFFA2C01" "0001C2FFFF" "FFF0");
    QTest::newRow("8 data bits") << SetDataSize(8) << Hex("FFFA2C0208FFF0");
    QTest::newRow("even parity") << SetParity(kParityEven) << Hex("FFFA2C0303FFF0");
    QTest::newRow("one stop bit") << SetStopSize(kStopSizeOne) << Hex("FFFA2C0401FFF0");
    QTest::newRow("RTS on") << SetControl(kControlRtsOn) << Hex("FFFA2C050BFFF0");
    QTest::newRow("DTR on") << SetControl(kControlDtrOn) << Hex("FFFA2C0508FFF0");
    QTest::newRow("purge the server's receive buffer")
        << PurgeData(kPurgeServerReceive) << Hex("FFFA2C0C01FFF0");
}

void TestRfc2217::encoding()
{
    QFETCH(QByteArray, built);
    QFETCH(QByteArray, wire);
    QCOMPARE(built.toHex(' '), wire.toHex(' '));
}

void TestRfc2217::decoding_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QList<Command>>("commands");

    QTest::newRow("plain answer") << Hex("E5") << Hex("E5") << QList<Command>{};
    QTest::newRow("escaped 0xFF inside an answer")
        << Hex("6803036808FFFF1116") << Hex("68030368" "08FF1116") << QList<Command>{};
    QTest::newRow("negotiations between data bytes")
        << Hex("10FFFB2C" "5BFFFD00" "16") << Hex("105B16")
        << QList<Command>{Neg(kWill, kOptionComPort), Neg(kDo, kOptionBinary)};
    QTest::newRow("refusal of the COM port option")
        << Hex("FFFC2C") << QByteArray() << QList<Command>{Neg(kWont, kOptionComPort)};
    QTest::newRow("acknowledged baud rate")
        << Hex("FFFA2C65" "00000960" "FFF0") << QByteArray()
        << QList<Command>{Sub(kOptionComPort, Hex("65" "00000960"))};
    QTest::newRow("escaped 0xFF inside a subnegotiation")
        << Hex("FFFA2C65" "0001C2FFFF" "FFF0") << QByteArray()
        << QList<Command>{Sub(kOptionComPort, Hex("65" "0001C2FF"))};
    QTest::newRow("NOP and GA carry nothing") << Hex("E5FFF1FFF9E5") << Hex("E5E5") << QList<Command>{};
    QTest::newRow("a subnegotiation broken off by a negotiation")
        << Hex("FFFA2C6500" "FFFB00" "E5") << Hex("E5") << QList<Command>{Neg(kWill, kOptionBinary)};
    QTest::newRow("an overlong subnegotiation is dropped whole")
        << (Hex("FFFA2C65") + QByteArray(Decoder::kMaxSubnegotiation + 10, '\x11') + Hex("FFF0E5"))
        << Hex("E5") << QList<Command>{};
    QTest::newRow("empty subnegotiation") << Hex("FFFAFFF0E5") << Hex("E5") << QList<Command>{};
}

void TestRfc2217::decoding()
{
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, data);
    QFETCH(QList<Command>, commands);

    // Whole, and cut at every position: a gateway's packets end anywhere.
    for (int cut = 0; cut <= wire.size(); ++cut) {
        Decoder decoder;
        QByteArray gotData;
        QList<Command> gotCommands;
        decoder.Feed(QByteArrayView(wire).first(cut), gotData, gotCommands);
        decoder.Feed(QByteArrayView(wire).sliced(cut), gotData, gotCommands);
        QVERIFY2(gotData == data, qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(QString::fromLatin1(gotData.toHex(' ')))));
        QVERIFY2(gotCommands == commands, qPrintable(QStringLiteral("cut at %1").arg(cut)));
        QVERIFY(!decoder.InCommand());
    }
}

void TestRfc2217::replies()
{
    // A server's acknowledgement names the command plus 100 and the value.
    const Command ack = Sub(kOptionComPort, Hex("65" "00002580"));
    const auto reply = ComPort(ack);
    QVERIFY(reply);
    QCOMPARE(reply->command, uint8_t(kSetBaudRate + kServerOffset));
    QCOMPARE(BaudRateValue(reply->value), std::optional<uint32_t>(9600));

    QVERIFY(!ComPort(Neg(kWill, kOptionComPort)));
    QVERIFY(!ComPort(Sub(kOptionBinary, Hex("65"))));
    QVERIFY(!BaudRateValue(Hex("002580")));
}

QTEST_APPLESS_MAIN(TestRfc2217)
#include "tst_rfc2217.moc"
