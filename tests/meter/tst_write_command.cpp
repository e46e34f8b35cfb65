// The write telegram's data part: input checks in their order, the energy
// bound, the characteristics byte, the composition of the records and the
// manufacturer block, and the write-access value.
#include "meter_response.h"
#include "write_command.h"

#include <QtTest>

using namespace meter;

Q_DECLARE_METATYPE(meter::WriteInput)

namespace {

// The messages of the checks, as the user reads them.
const QString kAeaMessage = QStringLiteral("Abgabeenergie nicht gesetzt oder zu gross!\r\nGültiger Bereich 0..99999999");
const QString kAeaMessageA1 = QStringLiteral("Abgabeenergie nicht gesetzt oder zu gross!\r\nGültiger Bereich 0..999999999");
const QString kAebMessage = QStringLiteral("Bezugsenergie nicht gesetzt oder zu gross!\r\nGültiger Bereich 0..99999999");
const QString kAebMessageA1 = QStringLiteral("Bezugsenergie nicht gesetzt oder zu gross!\r\nGültiger Bereich 0..999999999");
const QString kAzpMessage = QStringLiteral("Aktueller Zeitpunkt fehlerhaft oder nicht gesetzt!");
const QString kFdaMessage = QStringLiteral("Fabrikationsdatum fehlerhaft oder nicht gesetzt!");
const QString kHerstellerMessage = QStringLiteral("Hersteller fehlerhaft oder nicht gesetzt!");
const QString kIdMessage = QStringLiteral("M-Bus ID nicht gesetzt! Gültiger Bereich 00000000..99999999");
const QString kNstMessage = QStringLiteral("Nächster Stichtag fehlerhaft oder nicht gesetzt!");
const QString kPAdrMessage = QStringLiteral("M-Bus Primäradresse zu gross oder nicht gesetzt! Gültiger Bereich 0..250");

const QByteArray kAccess = QByteArray::fromHex("a1b2c3d4");

// Normal mode with the unlock box cleared: the fields as after a read, only
// PAdr, ID and NST enabled; the locked fields hold valid texts.
WriteInput NormalMode()
{
    WriteInput in;
    in.pAdr = {"  5", true};
    in.id = {"12345678", true};
    in.hersteller = {"QZR", false};
    in.fda = {"17.11.09", false};
    in.azp = {"05.03.09_13:07", false};
    in.aeb = {"    12.345", false};
    in.aea = {"     0.678", false};
    in.nst = {"01.01.11_00:00", true};
    in.ns = {false, 2};
    in.es = {false, 2};
    in.bg = {false, 0};
    return in;
}

// Factory mode with both unlock boxes cleared.
WriteInput FactoryMode()
{
    WriteInput in = NormalMode();
    in.hersteller.enabled = true;
    in.ns.enabled = in.es.enabled = in.bg.enabled = true;
    return in;
}

// Factory mode with both unlock boxes checked: every field enabled.
WriteInput AllEnabled()
{
    WriteInput in = FactoryMode();
    in.fda.enabled = in.azp.enabled = in.aeb.enabled = in.aea.enabled = true;
    return in;
}

} // namespace

class TestWriteCommand : public QObject {
    Q_OBJECT
private slots:
    void compose_data();
    void compose();
    void forBroadcast_data();
    void forBroadcast();
    void validate_data();
    void validate();
    void characteristicsByte_data();
    void characteristicsByte();
    void characteristicsRoundTrip();
    void parseWriteAccess_data();
    void parseWriteAccess();
    void defaultWriteAccess();
};

void TestWriteCommand::compose_data()
{
    QTest::addColumn<WriteInput>("input");
    QTest::addColumn<QByteArray>("data"); // hex

    QTest::newRow("normal mode: rows 1, 2, 4 (15 bytes)")
        << NormalMode() << QByteArray("017a05" "0c7978563412" "446d00006111");

    WriteInput clock = NormalMode();
    clock.azp.enabled = true;
    QTest::newRow("normal mode, clock unlocked: row 3 before row 4")
        << clock << QByteArray("017a05" "0c7978563412" "046d070d2513" "446d00006111");

    QTest::newRow("factory mode, boxes cleared (25 bytes)")
        << FactoryMode()
        << QByteArray("017a05" "0c7978563412" "446d00006111" "0f" "a1b2c3d4" "042f" "055247");

    QTest::newRow("every row (44 bytes)")
        << AllEnabled()
        << QByteArray("017a05" "0c7978563412" "046d070d2513" "446d00006111"
                      "0f" "a1b2c3d4" "0139300000" "02a6020000" "03311b" "042f" "055247");

    WriteInput noDueDate = NormalMode();
    noDueDate.nst.enabled = false;
    noDueDate.pAdr.text = "250";
    noDueDate.id.text = "       1";
    QTest::newRow("rows 1 and 2 only, address 250, ID of one digit")
        << noDueDate << QByteArray("017afa" "0c7901000000");

    WriteInput onlyEs = NormalMode();
    onlyEs.es = {true, 1};
    QTest::newRow("only Es enabled, U6")
        << onlyEs << QByteArray("017a05" "0c7978563412" "446d00006111" "0f" "a1b2c3d4" "0408");

    WriteInput energyOnly = NormalMode();
    energyOnly.aea = {"999999.999", true};
    energyOnly.ns = {false, 0}; // "A1" selected in the locked group sets the bound
    QTest::newRow("one block value opens the block")
        << energyOnly << QByteArray("017a05" "0c7978563412" "446d00006111" "0f" "a1b2c3d4" "02ffc99a3b");

    // The "FFF" a read showed for an invalid code, untouched: the meter's
    // code is unknown, so the manufacturer row stays out (3 bytes less).
    WriteInput placeholder = FactoryMode();
    placeholder.hersteller.text = kManufacturerPlaceholder;
    placeholder.herstellerPlaceholder = true;
    QTest::newRow("untouched manufacturer placeholder left out")
        << placeholder << QByteArray("017a05" "0c7978563412" "446d00006111" "0f" "a1b2c3d4" "042f");
    placeholder.hersteller.text = "ABC";
    QTest::newRow("typed over the placeholder: written")
        << placeholder << QByteArray("017a05" "0c7978563412" "446d00006111" "0f" "a1b2c3d4" "042f" "054304");
    WriteInput typedFff = FactoryMode();
    typedFff.hersteller.text = "FFF";
    QTest::newRow("FFF typed by the user: written")
        << typedFff << QByteArray("017a05" "0c7978563412" "446d00006111" "0f" "a1b2c3d4" "042f" "05c618");
    WriteInput onlyPlaceholder = NormalMode();
    onlyPlaceholder.hersteller = {kManufacturerPlaceholder, true};
    onlyPlaceholder.herstellerPlaceholder = true;
    QTest::newRow("the placeholder alone opens no block")
        << onlyPlaceholder << QByteArray("017a05" "0c7978563412" "446d00006111");

    // A broadcast carries the clock and the next due date only.
    WriteInput everything = AllEnabled();
    QTest::newRow("broadcast of every field: clock and next due date")
        << ForBroadcast(everything).input << QByteArray("046d070d2513" "446d00006111");
    everything.azp.enabled = false;
    everything.pAdr.text = "   ";  // not sent, so not checked
    QTest::newRow("broadcast, clock locked: next due date alone")
        << ForBroadcast(everything).input << QByteArray("446d00006111");
}

void TestWriteCommand::forBroadcast_data()
{
    QTest::addColumn<WriteInput>("input");
    QTest::addColumn<QStringList>("leftOut");
    QTest::addColumn<bool>("empty");
    QTest::newRow("normal mode") << NormalMode() << QStringList{"Primäradresse", "ID/Sek.-Adr."} << false;
    QTest::newRow("every field")
        << AllEnabled()
        << QStringList{"Primäradresse", "ID/Sek.-Adr.", "Hersteller", "Fert.-Datum", "Energie (Bezug)",
                       "Energie (Abgabe)", "Merkmale"}
        << false;
    WriteInput nothing = NormalMode();
    nothing.nst.enabled = false;
    QTest::newRow("neither clock nor due date") << nothing << QStringList{"Primäradresse", "ID/Sek.-Adr."} << true;
}

void TestWriteCommand::forBroadcast()
{
    QFETCH(WriteInput, input);
    QFETCH(QStringList, leftOut);
    QFETCH(bool, empty);
    const BroadcastWrite b = ForBroadcast(input);
    QCOMPARE(b.leftOut, leftOut);
    QCOMPARE(b.Empty(), empty);
    QVERIFY(!CarriesFactoryValues(b.input));
}

void TestWriteCommand::compose()
{
    QFETCH(WriteInput, input);
    QFETCH(QByteArray, data);
    QVERIFY(!ValidateWriteInput(input));
    QCOMPARE(ComposeWriteData(input, kAccess).toHex(), data);
}

void TestWriteCommand::validate_data()
{
    QTest::addColumn<WriteInput>("input");
    QTest::addColumn<int>("field"); // -1: accepted
    QTest::addColumn<QString>("message");

    auto row = [](const char *name, const WriteInput &in, WriteField f, const QString &message) {
        QTest::newRow(name) << in << int(f) << message;
    };
    auto ok = [](const char *name, const WriteInput &in) { QTest::newRow(name) << in << -1 << QString(); };

    ok("every field valid", AllEnabled());

    WriteInput in = AllEnabled();
    in.pAdr.text = "250";
    ok("address 250", in);
    in.pAdr.text = "1 2";
    ok("address 1, blank, 2 reads 1", in);
    in.pAdr.text = "251";
    row("address 251", in, WriteField::PAdr, kPAdrMessage);
    in.pAdr.text = "   ";
    row("address blank", in, WriteField::PAdr, kPAdrMessage);
    in.id.text = "        ";
    row("address and ID wrong: address first", in, WriteField::PAdr, kPAdrMessage);

    in = AllEnabled();
    in.id.text = "        ";
    row("ID blank", in, WriteField::Id, kIdMessage);
    in.id.text = "1       ";
    ok("ID partly filled", in);

    in = AllEnabled();
    in.hersteller.text = "Q R";
    row("manufacturer with blank", in, WriteField::Hersteller, kHerstellerMessage);
    in.hersteller.text = QString::fromUtf16(u"Q\u00C4R");
    row("manufacturer with umlaut", in, WriteField::Hersteller, kHerstellerMessage);
    in.hersteller.text = "QZ";
    row("manufacturer too short", in, WriteField::Hersteller, kHerstellerMessage);
    in.fda.text = "  .  .  ";
    row("manufacturer and FDA wrong: manufacturer first", in, WriteField::Hersteller, kHerstellerMessage);
    in.hersteller.text = "qzr";
    row("lower case accepted, then FDA", in, WriteField::Fda, kFdaMessage);
    in.azp.text = "05.03.09_  :  ";
    row("FDA and AZP wrong: FDA first", in, WriteField::Fda, kFdaMessage);
    in.fda.enabled = false;
    row("clock without time", in, WriteField::Azp, kAzpMessage);
    in.aeb.text = "      .   ";
    row("AZP and AEB wrong: AZP first", in, WriteField::Azp, kAzpMessage);

    in = AllEnabled();
    in.hersteller = {"   ", false};
    in.fda = {"  .  .  ", false};
    in.azp = {"  .  .  _  :  ", false};
    in.aeb = {"      .   ", false};
    in.aea = {"      .   ", false};
    in.nst = {"  .  .  _  :  ", false};
    ok("disabled fields are not checked", in);

    // Energy bound: 999999999 with "A1" (item 0), enabled or not, else 99999999.
    in = AllEnabled();
    in.aeb.text = "999999.999";
    in.ns.index = 0;
    ok("999999.999 with A1", in);
    in.ns.enabled = false;
    ok("999999.999 with A1 in a disabled group", in);
    in.ns = {true, 1};
    row("999999.999 with A2", in, WriteField::Aeb, kAebMessage);
    in.ns = {true, -1};
    row("999999.999 with no selection", in, WriteField::Aeb, kAebMessage);
    in.aeb.text = " 99999.999";
    ok("99999.999 with no selection", in);
    in.aeb.text = "     0.000";
    ok("0.000 accepted", in);
    in.aeb.text = "      .   ";
    row("blank import energy", in, WriteField::Aeb, kAebMessage);
    in.ns.index = 0;
    row("blank import energy, message for A1", in, WriteField::Aeb, kAebMessageA1);

    in = AllEnabled();
    in.aea.text = "100000.000";
    row("export energy above bound with A3", in, WriteField::Aea, kAeaMessage);
    in.ns.index = 0;
    in.aea.text = "1000000.000";
    row("export energy above bound with A1", in, WriteField::Aea, kAeaMessageA1);
    in.nst.text = "  .  .  _  :  ";
    row("AEA and NST wrong: energy first", in, WriteField::Aea, kAeaMessageA1);
    in.aea.text = "     1.000";
    row("next due date blank", in, WriteField::Nst, kNstMessage);
    in.nst.text = "01.01.11_  :  ";
    row("next due date without time", in, WriteField::Nst, kNstMessage);
    in.nst.text = "01.01.11";
    row("next due date as a bare date", in, WriteField::Nst, kNstMessage);
    in = AllEnabled();
    in.fda.text = "17.11.09_00:00";
    row("fabrication date with a time", in, WriteField::Fda, kFdaMessage);

    // No write sends another value than the field shows: a sign or the
    // overflow mark of a value too wide for the field is refused.
    in = AllEnabled();
    in.aeb.text = "    -0.005";
    row("negative import energy", in, WriteField::Aeb, kAebMessage);
    in.aeb.text = kEnergyFieldOverflow;
    row("import energy too wide for its field", in, WriteField::Aeb, kAebMessage);
    in = AllEnabled();
    in.aea.text = "-12345.678";
    row("negative export energy", in, WriteField::Aea, kAeaMessage);

    // Dates the calendar does not have.
    in = AllEnabled();
    in.nst.text = "31.02.23_00:00";
    row("next due date 31.02.", in, WriteField::Nst, kNstMessage);
    in.nst.text = "29.02.24_00:00";
    ok("29.02. of a leap year", in);
    in.azp.text = "29.02.23_12:00";
    row("clock 29.02. outside a leap year", in, WriteField::Azp, kAzpMessage);
    in = AllEnabled();
    in.fda.text = "31.06.20";
    row("fabrication date 31.06.", in, WriteField::Fda, kFdaMessage);

    // The untouched placeholder is not checked (it is not written).
    in = AllEnabled();
    in.hersteller.text = kManufacturerPlaceholder;
    in.herstellerPlaceholder = true;
    ok("untouched manufacturer placeholder", in);
}

void TestWriteCommand::validate()
{
    QFETCH(WriteInput, input);
    QFETCH(int, field);
    QFETCH(QString, message);
    const std::optional<WriteError> error = ValidateWriteInput(input);
    QCOMPARE(error ? int(error->field) : -1, field);
    QCOMPARE(error ? error->message : QString(), message);
}

void TestWriteCommand::characteristicsByte_data()
{
    QTest::addColumn<bool>("nsOn");
    QTest::addColumn<int>("ns");
    QTest::addColumn<bool>("esOn");
    QTest::addColumn<int>("es");
    QTest::addColumn<bool>("bgOn");
    QTest::addColumn<int>("bg");
    QTest::addColumn<int>("byte");
    QTest::newRow("only Es, U6") << false << 2 << true << 1 << false << 0 << 0x08;
    QTest::newRow("K2250 A3 U7") << true << 2 << true << 2 << true << 0 << 0x2F;
    QTest::newRow("K2270 A1 U3") << true << 0 << true << 0 << true << 1 << 0x05;
    QTest::newRow("no selections") << true << -1 << true << -1 << true << -1 << 0x00;
    QTest::newRow("disabled Ns keeps its bits 0") << false << 2 << true << 0 << true << 0 << 0x24;
    QTest::newRow("only Bg, K2250") << false << 0 << false << 0 << true << 0 << 0x20;
}

void TestWriteCommand::characteristicsByte()
{
    QFETCH(bool, nsOn);
    QFETCH(int, ns);
    QFETCH(bool, esOn);
    QFETCH(int, es);
    QFETCH(bool, bgOn);
    QFETCH(int, bg);
    QFETCH(int, byte);
    QCOMPARE(int(CharacteristicsByte({nsOn, ns}, {esOn, es}, {bgOn, bg})), byte);
}

void TestWriteCommand::characteristicsRoundTrip()
{
    // What a write sets, a read shows again, for every choice of the three groups.
    for (int ns = 0; ns < 3; ++ns)
        for (int es = 0; es < 3; ++es)
            for (int bg = 0; bg < 2; ++bg) {
                const uint8_t byte = CharacteristicsByte({true, ns}, {true, es}, {true, bg});
                QCOMPARE(DecodeCharacteristics(byte), (Characteristics{ns, es, bg}));
            }
}

void TestWriteCommand::parseWriteAccess_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes"); // hex; empty: refused
    QTest::newRow("plain") << "A1B2C3D4" << QByteArray("a1b2c3d4");
    QTest::newRow("lower case, blanks between bytes") << "a1 b2 c3 d4" << QByteArray("a1b2c3d4");
    QTest::newRow("grouped, outer blanks") << "  A1B2  C3D4 " << QByteArray("a1b2c3d4");
    QTest::newRow("zeros") << "00000000" << QByteArray("00000000");
    QTest::newRow("three bytes") << "A1B2C3" << QByteArray();
    QTest::newRow("five bytes") << "A1B2C3D4E5" << QByteArray();
    QTest::newRow("not hex") << "A1B2C3DG" << QByteArray();
    QTest::newRow("blank inside a byte") << "A 1B2C3D4" << QByteArray();
    QTest::newRow("empty") << "" << QByteArray();
    QTest::newRow("prefix") << "0xA1B2C3" << QByteArray();
}

void TestWriteCommand::parseWriteAccess()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const std::optional<QByteArray> v = ParseWriteAccess(text);
    QCOMPARE(v.has_value(), !bytes.isEmpty());
    if (v)
        QCOMPARE(v->toHex(), bytes);
}

void TestWriteCommand::defaultWriteAccess()
{
    // The value the build was configured with reaches the library.
    QCOMPARE(DefaultWriteAccess(), QByteArray::fromHex(QZR_WRITE_ACCESS));
    QCOMPARE(DefaultWriteAccess().size(), kWriteAccessSize);
}

QTEST_APPLESS_MAIN(TestWriteCommand)
#include "tst_write_command.moc"
