// Decoded EN 13757-3 records as the front ends give them: the German log
// lines of the window and the CLI (a line per record, the header's identity,
// what the structure could not give) and the records' JSON objects.
#include "mbus_frame.h"
#include "mbus_records.h"
#include "mbus_types.h"
#include "output_csv.h"
#include "output_json.h"
#include "output_text.h"

#include "../rsp_ud_frame.h"

#include <QtTest>

using namespace meter;
using output::DataRecordsJson;
using output::RecordLogLine;
using output::RecordLogLines;

namespace {

// fromHex skips characters that are not hex digits, so the spaces in the literals are for reading
// and do not reach the decoder.
QByteArray Hex(const char *hex) { return QByteArray::fromHex(hex); }

// Records behind CI 0x78 (no header): the record bytes exactly as given.
VariableData Records(const QByteArray &records) { return DecodeUserData(Hex("78") + records); }

} // namespace

// logLines takes its rows from logLines_data; the other slots build their bytes in place. The
// expected texts are exact, so a changed unit, decimal count or word in the output shows up here.
class TestOutputRecords : public QObject {
    Q_OBJECT
private slots:
    void knownMeterAnswer();
    void logLines_data();
    void logLines();
    void headerAndMoreLines();
    void json();
    void csvFields();
};

// The known meter's answer is itself a variable data structure.
void TestOutputRecords::knownMeterAnswer()
{
    // Fields of several bytes come low byte first: 5A 6B is 0x6B5A, three five-bit letters of
    // value 26, hence ZZZ.
    QByteArray u = Hex("72") + PackBcdId(0x12345678) + Hex("5A 6B 01 02 2A 00 00 00");
    // The braces give minute, hour, day, month and years since 2000: {7, 13, 5, 3, 9} is
    // 05.03.2009 13:07.
    u += Hex("04 6D") + PackTypeF({7, 13, 5, 3, 9});
    u += Hex("04 ED 7E") + PackTypeF({0, 0, 1, 1, 10});
    // VIF 03 counts in Wh and 2B in W; the log lines show thousands of them with three decimals,
    // so 37351000 becomes 37351,000 kWh.
    u += Hex("04 03") + PackInt32(37351000);
    u += Hex("04 2B") + PackInt32(1500);
    // DIF 44 is 04 with the lowest storage bit set, which the line shows as Speicher 1.
    u += Hex("44 6D") + PackTypeF({0, 0, 31, 12, 9});
    u += Hex("44 03") + PackInt32(30000000);
    u += Hex("04 83 3C") + PackInt32(1234);
    u += Hex("04 AB 3C") + PackInt32(0);
    u += Hex("44 83 3C") + PackInt32(1000);
    // DIF 0F makes the rest of the telegram manufacturer data, so the packed date is not decoded
    // but shown as raw hex: 2F, then 11 1B for 17.11.2008.
    u += Hex("0F 2F") + PackTypeG({0, 0, 17, 11, 8});
    const VariableData d = DecodeVariableData(RspUd(u));
    QCOMPARE(d.error, StructureError::None);
    QCOMPARE(d.header.id, QStringLiteral("12345678"));
    QCOMPARE(d.header.medium, uint8_t(0x02));
    QCOMPARE(d.records.size(), 10);
    const QStringList lines = RecordLogLines(d);
    // The header gives the first line, then the ten records follow in telegram order.
    const QStringList expected{
        QString::fromUtf8("Hersteller: ZZZ, ID: 12345678, Version: 01, Medium: Elektrizität (02)"),
        QStringLiteral("Datum/Uhrzeit: 05.03.2009 13:07"),
        QStringLiteral("Datum/Uhrzeit (Zukunftswert): 01.01.2010 00:00"),
        QStringLiteral("Energie: 37351,000 kWh"),
        QStringLiteral("Leistung: 1,500 kW"),
        QStringLiteral("Datum/Uhrzeit (Speicher 1): 31.12.2009 00:00"),
        QStringLiteral("Energie (Speicher 1): 30000,000 kWh"),
        QString::fromUtf8("Energie (nur negative Beiträge): 1,234 kWh"),
        QString::fromUtf8("Leistung (nur negative Beiträge): 0,000 kW"),
        QString::fromUtf8("Energie (nur negative Beiträge, Speicher 1): 1,000 kWh"),
        QStringLiteral("Herstellerspezifisch: 2F111B"),
    };
    QCOMPARE(lines, expected);
}

void TestOutputRecords::logLines_data()
{
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<QString>("line");
    QTest::newRow("energy in kWh") << Hex("04 06 E7 91 00 00") << "Energie: 37351 kWh";
    // BCD is read low byte first: 08 61 05 00 is 00056108, and VIF 14 counts hundredths of a cubic
    // metre, giving 561,08.
    QTest::newRow("volume") << Hex("0C 14 08 61 05 00") << QString::fromUtf8("Volumen: 561,08 m³");
    QTest::newRow("flow temperature") << Hex("0B 59 69 01 01") << QString::fromUtf8("Vorlauftemperatur: 101,69 °C");
    QTest::newRow("negative Wh") << Hex("01 03 FB") << "Energie: -0,005 kWh";
    // VIF 0E counts in MJ, so 5 becomes 0,005 GJ.
    QTest::newRow("GJ") << Hex("02 0E 05 00") << "Energie: 0,005 GJ";
    QTest::newRow("volume flow") << Hex("02 3B 2C 01") << QString::fromUtf8("Durchfluss: 0,300 m³/h");
    // DIF C4 gives the lowest storage bit, 1, and DIFE 52 the rest: its low nibble 2, shifted up
    // by one, makes 4 + 1 = 5. Bits 4 and 5 hold tariff 1, bit 6 subunit 1.
    QTest::newRow("storage, tariff, subunit") << Hex("C4 52 06 E7 91 00 00")
                                              << "Energie (Speicher 5, Tarif 1, Untereinheit 1): 37351 kWh";
    QTest::newRow("maximum power") << Hex("14 2B 10 27 00 00") << "Leistung (Maximum): 10,000 kW";
    QTest::newRow("upper limit") << Hex("02 AB 48 10 27") << "Leistung (oberer Grenzwert): 10,000 kW";
    QTest::newRow("real") << Hex("05 5B 00 00 C9 42") << QString::fromUtf8("Vorlauftemperatur: 100,5 °C");
    // Day 17 is the low five bits of 31, month 11 the low nibble of 1B. The year joins the high
    // nibble 1 to the top three bits 001: 8 + 1 = 9.
    QTest::newRow("date") << Hex("02 6C 31 1B") << "Datum: 17.11.2009";
    QTest::newRow("time") << Hex("03 6D 1E 07 0D") << "Uhrzeit: 13:07:30";
    // Text travels last character first, so 43 42 41 reads ABC.
    QTest::newRow("text") << Hex("0D FD 0C 03 43 42 41") << "Modellversion: ABC";
    QTest::newRow("fabrication number") << Hex("0C 78 78 56 34 12") << "Fabriknummer: 12345678";
    // The nibble A is no decimal digit, so the BCD field has no value; the record still gets its
    // line.
    QTest::newRow("invalid") << Hex("0A 13 0A 00") << QString::fromUtf8("Volumen: ungültig");
    // VIFE 15 is an error the meter itself reports, shown in decimal as 21; the 5 in the data
    // field is not shown.
    QTest::newRow("meter's error code") << Hex("02 93 15 05 00")
                                        << QString::fromUtf8("Volumen: ungültig [Fehlercode des Zählers: 21]");
    // The DIF asks for four data bytes and two are left. The record is kept, with the decoder's
    // own error behind it.
    QTest::newRow("truncated") << Hex("04 03 01 02")
                               << QString::fromUtf8("Energie: ungültig [Fehler: Datenfeld unvollständig]");
}

void TestOutputRecords::logLines()
{
    QFETCH(QByteArray, records);
    QFETCH(QString, line);
    const VariableData d = Records(records);
    QCOMPARE(d.records.size(), 1);
    QCOMPARE(RecordLogLine(d.records[0]), line);
}

void TestOutputRecords::headerAndMoreLines()
{
    // 43 04 is 0x0443, the letters 1, 2, 3 or ABC. The closing 1F has no bytes behind it, yet
    // gives two lines: an empty manufacturer one and the note that more records follow.
    const VariableData d = DecodeUserData(Hex("72 78 56 34 12 43 04 21 04 2A 10 00 00 02 2B 05 00 1F"));
    QCOMPARE(RecordLogLines(d),
             QStringList({QString::fromUtf8("Hersteller: ABC, ID: 12345678, Version: 21, Medium: Wärme (Rücklauf) (04)"),
                          QStringLiteral("Leistung: 0,005 kW"), QStringLiteral("Herstellerspezifisch: "),
                          QString::fromUtf8("Weitere Datensätze folgen")}));
    // The medium sits in the top two bits of both unit bytes: E9 gives 11 and 7E gives 01,
    // together 0111 = 7, water. The counters are BCD, so 35 01 00 00 is 135 litres.
    QCOMPARE(RecordLogLines(DecodeUserData(Hex("73 78 56 34 12 0A 00 E9 7E 01 00 00 00 35 01 00 00"))),
             QStringList({QStringLiteral("Feste Datenstruktur, ID: 12345678, Medium: Wasser (07), Status: 00"),
                          QString::fromUtf8("Volumen: 0,001 m³"),
                          QString::fromUtf8("Volumen (Speicher 1): 0,135 m³")}));
    // Without the long header there is no identity to show.
    QCOMPARE(RecordLogLines(Records(Hex("02 2B 05 00"))), QStringList{QStringLiteral("Leistung: 0,005 kW")});
    // What the structure could not give follows the records read up to it.
    const QStringList stray = RecordLogLines(DecodeUserData(Hex("7A 2A 10 FF FF 02 2B 05 00 84")));
    QCOMPARE(stray.first(), QStringLiteral("Leistung: 0,005 kW"));
    QCOMPARE(stray.last(), QString::fromUtf8("Datensätze: verschlüsselt oder nicht lesbar"));
    // The same record bytes as above, but the configuration bytes 00 02 mark them as encrypted, so
    // no power line may appear.
    QCOMPARE(RecordLogLines(DecodeUserData(Hex("7A 2A 10 00 02 02 2B 05 00"))),
             QStringList{QString::fromUtf8("Datensätze: verschlüsselt")});
}

void TestOutputRecords::json()
{
    const VariableData d =
        Records(Hex("C4 52 06 E7 91 00 00  12 AB 48 10 27  04 6D 07 0D 25 13  0D FD 0C 03 43 42 41  0A 13 0A 00  04 83"));
    const QJsonArray a = DataRecordsJson(d.records);
    QCOMPARE(a.size(), 6);
    // The JSON keeps the base unit where the log line scales: 37351 at VIF 06 is 37351000 Wh. The
    // whole object is compared, so an added key fails too.
    QCOMPARE(a[0].toObject(), QJsonObject({{"storage", 5},
                                           {"tariff", 1},
                                           {"subunit", 1},
                                           {"function", "instantaneous"},
                                           {"quantity", "energy"},
                                           {"value", 37351000.0},
                                           {"unit", "Wh"},
                                           {"dif", "C452"},
                                           {"vif", "06"}}));
    QCOMPARE(a[1].toObject().value("function"), QJsonValue("maximum"));
    QCOMPARE(a[1].toObject().value("quantity"), QJsonValue("power_upper_limit"));
    QCOMPARE(a[1].toObject().value("vif"), QJsonValue("AB48"));
    QCOMPARE(a[2].toObject().value("value"), QJsonValue("2009-03-05T13:07"));
    QCOMPARE(a[2].toObject().value("unit"), QJsonValue(""));
    QCOMPARE(a[3].toObject().value("value"), QJsonValue("ABC"));
    // isNull is false for a missing key, so "value" has to be present and null. Bad BCD digits add
    // no "error"; the last record, whose VIF 83 announces a byte that does not come, does.
    QVERIFY(a[4].toObject().value("value").isNull());
    QVERIFY(!a[4].toObject().contains("error"));
    QVERIFY(a[5].toObject().value("value").isNull());
    QCOMPARE(a[5].toObject().value("error"), QJsonValue("vif_chain_truncated"));
}

// A CSV field is quoted where it holds a separator, a quote or a line
// break, with every quote doubled.
void TestOutputRecords::csvFields()
{
    // The separator is the semicolon: the fifth field is quoted for its quotes, not its comma. An
    // empty field stays empty between two separators.
    const QStringList fields{QStringLiteral("plain"), QString(), QStringLiteral("a;b"),
                             QStringLiteral("\"ganz\""), QStringLiteral("5 \"A\", 10 \"B\""),
                             QStringLiteral("Zeile 1\nZeile 2")};
    QCOMPARE(output::CsvLineText(fields), QStringLiteral("plain;;\"a;b\";\"\"\"ganz\"\"\";\"5 \"\"A\"\", 10 \"\"B\"\"\";"
                                                 "\"Zeile 1\nZeile 2\"\r\n"));
}

QTEST_APPLESS_MAIN(TestOutputRecords)
#include "tst_output_records.moc"
