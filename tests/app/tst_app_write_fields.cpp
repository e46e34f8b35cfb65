// The window's field texts as the values of a write: what each masked text
// gives, and that a text holding no value (blank, overflow mark, sign, a
// date piece left empty) is refused with its field's message in the
// checks' order; the address field's text as the address of the exchange.
#include "meter_session.h"
#include "write_fields.h"

#include <QtTest>

using fields::WriteFields;
using V = meter::WriteValue;

Q_DECLARE_METATYPE(fields::WriteFields)

namespace {

const QString kPAdrMessage = QStringLiteral("M-Bus Primäradresse zu gross oder nicht gesetzt! Gültiger Bereich 0..250");
const QString kIdMessage = QStringLiteral("M-Bus ID nicht gesetzt! Gültiger Bereich 00000000..99999999");
const QString kHerstellerMessage = QStringLiteral("Hersteller fehlerhaft oder nicht gesetzt!");
const QString kFdaMessage = QStringLiteral("Fabrikationsdatum fehlerhaft oder nicht gesetzt!");
const QString kAzpMessage = QStringLiteral("Aktueller Zeitpunkt fehlerhaft oder nicht gesetzt!");
const QString kAebMessage = QStringLiteral("Bezugsenergie nicht gesetzt oder zu gross!\r\nGültiger Bereich 0 bis 99 999,999 kWh");
const QString kAeaMessage = QStringLiteral("Abgabeenergie nicht gesetzt oder zu gross!\r\nGültiger Bereich 0 bis 99 999,999 kWh");
const QString kNstMessage = QStringLiteral("Nächster Stichtag fehlerhaft oder nicht gesetzt!");

const QByteArray kAccess = QByteArray::fromHex("a1b2c3d4");

// Factory mode with both unlock boxes checked, after a read: every field
// enabled and filled as the masks show it.
WriteFields AllEnabled()
{
    WriteFields f;
    f.texts[V::PrimaryAddress] = {"  5", true};
    f.texts[V::Id] = {"12345678", true};
    f.texts[V::Manufacturer] = {"QZR", true};
    f.texts[V::FabricationDate] = {"17.11.09", true};
    f.texts[V::Clock] = {"05.03.09_13:07", true};
    f.texts[V::ImportEnergy] = {"    12.345", true};
    f.texts[V::ExportEnergy] = {"     0.678", true};
    f.texts[V::NextDue] = {"01.01.11_00:00", true};
    f.choices[V::RatedCurrent] = {true, 2};
    f.choices[V::InputVoltage] = {true, 2};
    f.choices[V::DeviceType] = {true, 0};
    return f;
}

// The telegram of AllEnabled, row by row.
const QByteArray kPAdr = "017a05", kId = "0c7978563412", kClock = "046d070d2513", kNextDue = "446d00006111",
                 kBlock = "0fa1b2c3d4", kEnergies = "0139300000" "02a6020000", kFda = "03311b",
                 kCharacteristics = "042f", kManufacturer = "055247";

} // namespace

class TestWriteFields : public QObject {
    Q_OBJECT
private slots:
    void writeInput_data();
    void writeInput();
    void address_data();
    void address();
};

void TestWriteFields::writeInput_data()
{
    QTest::addColumn<WriteFields>("fields");
    QTest::addColumn<int>("field"); // the refused field; -1: accepted
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("data"); // hex, when accepted

    const auto ok = [](const char *name, const WriteFields &f, const QByteArray &data) {
        QTest::newRow(name) << f << -1 << QString() << data;
    };
    const auto refused = [](const char *name, const WriteFields &f, meter::WriteValue field, const QString &message) {
        QTest::newRow(name) << f << int(field) << message << QByteArray();
    };
    const QByteArray tail = kBlock + kEnergies + kFda + kCharacteristics + kManufacturer;

    ok("every field", AllEnabled(), kPAdr + kId + kClock + kNextDue + tail);

    WriteFields f = AllEnabled();
    f.texts[V::PrimaryAddress].text = "1 2";
    ok("address 1, blank, 2 reads 1", f, "017a01" + kId + kClock + kNextDue + tail);
    f.texts[V::PrimaryAddress].text = "   ";
    refused("address blank", f, meter::WriteValue::PrimaryAddress, kPAdrMessage);
    f.texts[V::PrimaryAddress].text = "251";
    refused("address 251", f, meter::WriteValue::PrimaryAddress, kPAdrMessage);

    f = AllEnabled();
    f.texts[V::Id].text = "        ";
    refused("ID blank", f, meter::WriteValue::Id, kIdMessage);
    f.texts[V::Id].text = "1       ";
    ok("ID partly filled: its digits", f, kPAdr + "0c7901000000" + kClock + kNextDue + tail);

    f = AllEnabled();
    f.texts[V::Manufacturer].text = "   ";
    refused("manufacturer blank", f, meter::WriteValue::Manufacturer, kHerstellerMessage);
    f.texts[V::Manufacturer].text = "Q R";
    refused("manufacturer with a blank", f, meter::WriteValue::Manufacturer, kHerstellerMessage);
    f.texts[V::Manufacturer].text = "qzr";
    ok("manufacturer in lower case", f, kPAdr + kId + kClock + kNextDue + tail);
    f.texts[V::Manufacturer].text = "FFF";
    f.manufacturerPlaceholder = true;
    ok("untouched placeholder: left out", f,
       kPAdr + kId + kClock + kNextDue + kBlock + kEnergies + kFda + kCharacteristics);
    f.texts[V::Manufacturer].text = "ABC";
    ok("typed over the placeholder: written", f,
       kPAdr + kId + kClock + kNextDue + kBlock + kEnergies + kFda + kCharacteristics + "054304");

    f = AllEnabled();
    f.texts[V::FabricationDate].text = "  .  .  ";
    refused("fabrication date blank", f, meter::WriteValue::FabricationDate, kFdaMessage);
    f.texts[V::FabricationDate].text = "17.11.09_00:00";
    refused("fabrication date with a time", f, meter::WriteValue::FabricationDate, kFdaMessage);
    f = AllEnabled();
    f.texts[V::Clock].text = "05.03.09_  :  ";
    refused("clock without time", f, meter::WriteValue::Clock, kAzpMessage);
    f.texts[V::Clock].text = "05.03.09_ 9: 5";
    ok("clock with single-digit time parts", f, kPAdr + kId + "046d05092513" + kNextDue + tail);
    f = AllEnabled();
    f.texts[V::NextDue].text = "01.01.11";
    refused("next due date as a bare date", f, meter::WriteValue::NextDue, kNstMessage);
    f.texts[V::NextDue].text = "31.02.23_00:00";
    refused("next due date 31.02.", f, meter::WriteValue::NextDue, kNstMessage);
    f.texts[V::NextDue].text = "5 .01.11_00:00";
    refused("next due date with a digit, then a blank", f, meter::WriteValue::NextDue, kNstMessage);

    f = AllEnabled();
    f.texts[V::ImportEnergy].text = "      .   ";
    refused("import energy blank", f, meter::WriteValue::ImportEnergy, kAebMessage);
    f.texts[V::ImportEnergy].text = "######.###";
    refused("import energy too wide for its field", f, meter::WriteValue::ImportEnergy, kAebMessage);
    f.texts[V::ImportEnergy].text = "    -0.005";
    refused("negative import energy", f, meter::WriteValue::ImportEnergy, kAebMessage);
    f = AllEnabled();
    f.texts[V::ExportEnergy].text = "-12345.678";
    refused("negative export energy", f, meter::WriteValue::ExportEnergy, kAeaMessage);
    f.texts[V::ExportEnergy].text = "    12.5  ";
    ok("export energy with one decimal", f, kPAdr + kId + kClock + kNextDue + kBlock + "0139300000" "02d4300000"
                                                + kFda + kCharacteristics + kManufacturer);
    f = AllEnabled();
    f.texts[V::ImportEnergy].text = "999999.999";
    f.choices[V::RatedCurrent].index = -1;
    refused("no rated current selected: the smaller bound", f, meter::WriteValue::ImportEnergy, kAebMessage);
    f.choices[V::RatedCurrent].index = 0;
    ok("A1: the larger bound", f, kPAdr + kId + kClock + kNextDue + kBlock + "01ffc99a3b" "02a6020000" + kFda
                                      + "042d" + kManufacturer);

    // Normal mode: what is locked is neither checked nor written.
    f = AllEnabled();
    f.texts[V::Manufacturer] = {"   ", false};
    f.texts[V::FabricationDate] = {"  .  .  ", false};
    f.texts[V::Clock] = {"  .  .  _  :  ", false};
    f.texts[V::ImportEnergy] = {"######.###", false};
    f.texts[V::ExportEnergy] = {"      .   ", false};
    f.choices[V::RatedCurrent].enabled = f.choices[V::InputVoltage].enabled = f.choices[V::DeviceType].enabled = false;
    ok("locked fields", f, kPAdr + kId + kNextDue);
}

void TestWriteFields::writeInput()
{
    QFETCH(WriteFields, fields);
    QFETCH(int, field);
    QFETCH(QString, message);
    QFETCH(QByteArray, data);
    const meter::WriteInput in = fields::WriteInputFrom(fields);
    const std::optional<meter::WriteError> error = meter::ValidateWriteInput(in);
    QCOMPARE(error ? int(error->field) : -1, field);
    QCOMPARE(error ? error->message : QString(), message);
    if (!error)
        QCOMPARE(meter::ComposeWriteData(in, kAccess).toHex(), data);
}

void TestWriteFields::address_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("address"); // -1: refused
    QTest::newRow("254") << "254" << 254;
    QTest::newRow("0") << "  0" << 0;
    QTest::newRow("000") << "000" << 0;
    QTest::newRow("250") << "250" << 250;
    QTest::newRow("255 broadcast") << "255" << 255;
    QTest::newRow("1, blank, 2") << "1 2" << 1;
    QTest::newRow("trailing blanks") << "7  " << 7;
    QTest::newRow("251") << "251" << -1;
    QTest::newRow("253") << "253" << -1;
    QTest::newRow("256") << "256" << -1;
    QTest::newRow("999") << "999" << -1;
    QTest::newRow("three blanks") << "   " << -1;
}

void TestWriteFields::address()
{
    QFETCH(QString, text);
    QFETCH(int, address);
    const std::optional<uint8_t> a = session::MeterSession::CheckAddress(fields::AddressFrom(text));
    QCOMPARE(a.has_value(), address >= 0);
    if (a)
        QCOMPARE(int(*a), address);
}

QTEST_APPLESS_MAIN(TestWriteFields)
#include "tst_app_write_fields.moc"
