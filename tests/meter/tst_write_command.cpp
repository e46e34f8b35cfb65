// The write telegram's data part: input checks in their order, the energy
// bound, the characteristics byte, the composition of the records and the
// manufacturer block, and the write-access value.
#include "meter_response.h"
#include "write_command.h"
#include "write_values.h"

#include <QtTest>

using namespace meter;

// Qt Test stores each table cell as a QVariant, so a type used in addColumn and QFETCH has to be
// known to the meta-type system. The macro must stand at global scope, outside the anonymous
// namespace below.
Q_DECLARE_METATYPE(meter::TypedValue)
Q_DECLARE_METATYPE(meter::WriteInput)

namespace {

// The messages of the checks, as the user reads them.
const QString kAeaMessage = QStringLiteral("Abgabeenergie nicht gesetzt oder zu gross!\r\nGültiger Bereich 0 bis 99 999,999 kWh");
// The A1 texts name a bound ten times higher. Which of the two texts appears depends on the rated
// current held in the input, even when the energy is missing and there is no number to compare.
const QString kAeaMessageA1 = QStringLiteral("Abgabeenergie nicht gesetzt oder zu gross!\r\nGültiger Bereich 0 bis 999 999,999 kWh");
const QString kAebMessage = QStringLiteral("Bezugsenergie nicht gesetzt oder zu gross!\r\nGültiger Bereich 0 bis 99 999,999 kWh");
const QString kAebMessageA1 = QStringLiteral("Bezugsenergie nicht gesetzt oder zu gross!\r\nGültiger Bereich 0 bis 999 999,999 kWh");
const QString kAzpMessage = QStringLiteral("Aktueller Zeitpunkt fehlerhaft oder nicht gesetzt!");
const QString kFdaMessage = QStringLiteral("Fabrikationsdatum fehlerhaft oder nicht gesetzt!");
const QString kHerstellerMessage = QStringLiteral("Hersteller fehlerhaft oder nicht gesetzt!");
const QString kIdMessage = QStringLiteral("M-Bus ID nicht gesetzt! Gültiger Bereich 00000000..99999999");
const QString kNstMessage = QStringLiteral("Nächster Stichtag fehlerhaft oder nicht gesetzt!");
const QString kPAdrMessage = QStringLiteral("M-Bus Primäradresse zu gross oder nicht gesetzt! Gültiger Bereich 0..250");

// Four bytes that occur in none of the records composed here. factoryValues() relies on this: it
// searches the whole telegram data for them to tell whether the manufacturer block is present.
const QByteArray kAccess = QByteArray::fromHex("a1b2c3d4");

// Takes the day first, while DateTimeParts is filled minute first, so the arguments are reordered
// here. The year is counted within the century: 9 stands for 2009, and 100 is out of range.
DateTimeParts Date(int day, int month, int year, int hour = 0, int minute = 0)
{
    return DateTimeParts{minute, hour, day, month, year};
}

// A characteristic from a radio group's state: item -1 is no selection.
template <typename Item>
Entry<Item> Choice(bool enabled, int item)
{
    // The item is cast without a range check, so callers must pass an index the enum has. The
    // enabled flag is kept apart from the value: a group can be enabled with nothing selected.
    return {enabled, item < 0 ? std::nullopt : std::optional<Item>(Item(item))};
}

// Normal mode with the unlock box cleared: the values as after a read, only
// PAdr, ID and NST written; the others hold valid values.
WriteInput NormalMode()
{
    // Each entry is {enabled, value}. The disabled ones hold valid values too, so a test can
    // switch one on by its flag alone and still pass validation. The expected bytes in
    // compose_data() are derived from these values.
    WriteInput in;
    in.primaryAddress = {true, 5};
    // The ID is held as its decimal digits written in hex, so 0x12345678 is the ID 12345678 and
    // goes out as the BCD bytes 78 56 34 12.
    in.id = {true, 0x12345678};
    in.manufacturer = {false, QStringLiteral("QZR")};
    in.fabricationDate = {false, Date(17, 11, 9)};
    in.clock = {false, Date(5, 3, 9, 13, 7)};
    in.importEnergy = {false, 12345};
    in.exportEnergy = {false, 678};
    in.nextDueDate = {true, Date(1, 1, 11)};
    in.ratedCurrent = {false, RatedCurrent::A3};
    in.inputVoltage = {false, InputVoltage::U7};
    in.deviceType = {false, DeviceType::K2250};
    return in;
}

// Factory mode with both unlock boxes cleared.
WriteInput FactoryMode()
{
    // Builds on NormalMode(), so a changed value there also changes the expected bytes of the
    // factory rows.
    WriteInput in = NormalMode();
    in.manufacturer.enabled = true;
    in.ratedCurrent.enabled = in.inputVoltage.enabled = in.deviceType.enabled = true;
    return in;
}

// Factory mode with both unlock boxes checked: every field enabled.
WriteInput AllEnabled()
{
    // Adds the four fields FactoryMode() leaves disabled. Most validation cases start from this
    // input, because a disabled field is not checked and its error would not show.
    WriteInput in = FactoryMode();
    in.fabricationDate.enabled = in.clock.enabled = in.importEnergy.enabled = in.exportEnergy.enabled = true;
    return in;
}

} // namespace

// Qt Test pairs the slots by name: x_data() fills a table, then x() runs once per row and fetches
// the columns by their names. A renamed slot or column has to be changed in both places.
class TestWriteCommand : public QObject {
    Q_OBJECT
private slots:
    void compose_data();
    void compose();
    void forBroadcast_data();
    void forBroadcast();
    void validate_data();
    void validate();
    void factoryValues_data();
    void factoryValues();
    void characteristicsByte_data();
    void characteristicsByte();
    void characteristicsRoundTrip();
    void valueTable_data();
    void valueTable();
    void parseWriteAccess_data();
    void parseWriteAccess();
    void defaultWriteAccess();
};

// The expected strings are split by record. Multi-byte numbers go out least significant byte
// first, and the records follow a fixed order: address, ID, clock, next due date, then the
// manufacturer block opened by 0f and the write-access value.
void TestWriteCommand::compose_data()
{
    QTest::addColumn<WriteInput>("input");
    QTest::addColumn<QByteArray>("data"); // hex

    // The date 61 11 packs the year into both bytes: 0x61 holds day 1 and the low year bits 3,
    // 0x11 holds month 1 and the high year bits 1, giving 1 * 8 + 3 = 11. The two bytes before it
    // are minute 0 and hour 0.
    QTest::newRow("normal mode: rows 1, 2, 4 (15 bytes)")
        << NormalMode() << QByteArray("017a05" "0c7978563412" "446d00006111");

    // The clock 0d 07 25 13 is minute 13, hour 7, then day 5 and month 3 of year 9, packed as in
    // the due date. It differs from the due date's record in the first byte, 04 against 44.
    WriteInput clock = NormalMode();
    clock.clock.enabled = true;
    QTest::newRow("normal mode, clock unlocked: row 3 before row 4")
        << clock << QByteArray("017a05" "0c7978563412" "046d070d2513" "446d00006111");

    // Manufacturer letters count from A = 1 with five bits each: QZR is 17 * 1024 + 26 * 32 + 18 =
    // 0x4752, sent as 52 47.
    QTest::newRow("factory mode, boxes cleared (25 bytes)")
        << FactoryMode()
        << QByteArray("017a05" "0c7978563412" "446d00006111" "0f" "a1b2c3d4" "042f" "055247");

    // Inside the block each value has a one-byte tag, in ascending order: 01 import energy, 02
    // export energy, 03 fabrication date, 04 characteristics, 05 manufacturer. The import energy
    // 12345 is 0x3039, sent as 39 30 00 00. The fabrication date has two bytes and no time.
    QTest::newRow("every row (44 bytes)")
        << AllEnabled()
        << QByteArray("017a05" "0c7978563412" "046d070d2513" "446d00006111"
                      "0f" "a1b2c3d4" "0139300000" "02a6020000" "03311b" "042f" "055247");

    WriteInput noDueDate = NormalMode();
    noDueDate.nextDueDate.enabled = false;
    noDueDate.primaryAddress.value = 250;
    noDueDate.id.value = 1;
    QTest::newRow("rows 1 and 2 only, address 250, ID of one digit")
        << noDueDate << QByteArray("017afa" "0c7901000000");

    // The three characteristics share one byte under tag 04, so one enabled group is enough to
    // send it. The disabled rated current and device type add no bits although they hold values:
    // 0x08 is U6 alone.
    WriteInput onlyEs = NormalMode();
    onlyEs.inputVoltage = {true, InputVoltage::U6};
    QTest::newRow("only Es enabled, U6")
        << onlyEs << QByteArray("017a05" "0c7978563412" "446d00006111" "0f" "a1b2c3d4" "0408");

    // compose() validates the input first, so this row also depends on the energy bound: 999999999
    // passes only because the rated current holds A1. It is 0x3B9AC9FF, sent as ff c9 9a 3b.
    WriteInput energyOnly = NormalMode();
    energyOnly.exportEnergy = {true, 999999999};
    energyOnly.ratedCurrent = {false, RatedCurrent::A1}; // "A1" not written sets the bound
    QTest::newRow("one block value opens the block")
        << energyOnly << QByteArray("017a05" "0c7978563412" "446d00006111" "0f" "a1b2c3d4" "02ffc99a3b");

    // The "FFF" a read showed for an invalid code, untouched: the meter's
    // code is unknown, so the manufacturer row stays out (3 bytes less).
    WriteInput placeholder = FactoryMode();
    // The flag manufacturerUnknown keeps the record out, not the text. The rows below show both
    // sides: with the flag cleared, ABC is written, and so is a typed FFF.
    placeholder.manufacturer.value = kManufacturerPlaceholder;
    placeholder.manufacturerUnknown = true;
    QTest::newRow("untouched manufacturer placeholder left out")
        << placeholder << QByteArray("017a05" "0c7978563412" "446d00006111" "0f" "a1b2c3d4" "042f");
    placeholder.manufacturer.value = QStringLiteral("ABC");
    placeholder.manufacturerUnknown = false;
    QTest::newRow("typed over the placeholder: written")
        << placeholder << QByteArray("017a05" "0c7978563412" "446d00006111" "0f" "a1b2c3d4" "042f" "054304");
    // FFF is encoded like other letters: 6 * 1024 + 6 * 32 + 6 = 0x18C6, sent as c6 18.
    WriteInput typedFff = FactoryMode();
    typedFff.manufacturer.value = QStringLiteral("FFF");
    QTest::newRow("FFF typed by the user: written")
        << typedFff << QByteArray("017a05" "0c7978563412" "446d00006111" "0f" "a1b2c3d4" "042f" "05c618");
    // The manufacturer is enabled here, yet neither 0f nor the write-access value appears: the
    // block opens for a value that is really written, not for an enabled flag.
    WriteInput onlyPlaceholder = NormalMode();
    onlyPlaceholder.manufacturer = {true, kManufacturerPlaceholder};
    onlyPlaceholder.manufacturerUnknown = true;
    QTest::newRow("the placeholder alone opens no block")
        << onlyPlaceholder << QByteArray("017a05" "0c7978563412" "446d00006111");

    // A broadcast carries the clock and the next due date only.
    WriteInput everything = AllEnabled();
    QTest::newRow("broadcast of every field: clock and next due date")
        << ForBroadcast(everything).input << QByteArray("046d070d2513" "446d00006111");
    everything.clock.enabled = false;
    // ForBroadcast() has to disable the address, not just skip it when composing; otherwise
    // validation would refuse the empty value and compose() would fail.
    everything.primaryAddress.value.reset();  // not sent, so not checked
    QTest::newRow("broadcast, clock locked: next due date alone")
        << ForBroadcast(everything).input << QByteArray("446d00006111");
}

void TestWriteCommand::forBroadcast_data()
{
    // The labels are those of enabled fields that a broadcast drops, in a fixed order. Disabled
    // fields are not listed, and the three characteristics appear together as one entry,
    // "Merkmale".
    QTest::addColumn<WriteInput>("input");
    QTest::addColumn<QStringList>("leftOut");
    QTest::addColumn<bool>("empty");
    QTest::newRow("normal mode") << NormalMode() << QStringList{"Primäradresse", "ID/Sek.-Adr."} << false;
    QTest::newRow("every field")
        << AllEnabled()
        << QStringList{"Primäradresse", "ID/Sek.-Adr.", "Hersteller", "Fert.-Datum", "Energie (Bezug)",
                       "Energie (Abgabe)", "Merkmale"}
        << false;
    // Empty() looks at what remains to be sent: nothing is left here, although leftOut still names
    // two fields.
    WriteInput nothing = NormalMode();
    nothing.nextDueDate.enabled = false;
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
    // Composing is tested on accepted input only. A row whose values validation refuses stops
    // here, before its bytes are compared.
    QVERIFY(!ValidateWriteInput(input));
    QCOMPARE(ComposeWriteData(input, kAccess).toHex(), data);
}

void TestWriteCommand::validate_data()
{
    QTest::addColumn<WriteInput>("input");
    QTest::addColumn<int>("field"); // -1: accepted
    QTest::addColumn<QString>("message");

    // The row stores a copy of the input, so the cases below can go on changing one variable. Each
    // case therefore inherits the earlier edits until the next fresh AllEnabled(); inserting or
    // moving a case can change what the following ones test.
    auto row = [](const char *name, const WriteInput &in, WriteValue f, const QString &message) {
        QTest::newRow(name) << in << int(f) << message;
    };
    auto ok = [](const char *name, const WriteInput &in) { QTest::newRow(name) << in << -1 << QString(); };

    ok("every field valid", AllEnabled());

    WriteInput in = AllEnabled();
    in.primaryAddress.value = 250;
    ok("address 250", in);
    in.primaryAddress.value = 0;
    ok("address 0", in);
    in.primaryAddress.value = 251;
    row("address 251", in, WriteValue::PrimaryAddress, kPAdrMessage);
    in.primaryAddress.value = -1;
    row("address -1", in, WriteValue::PrimaryAddress, kPAdrMessage);
    in.primaryAddress.value.reset();
    row("no address", in, WriteValue::PrimaryAddress, kPAdrMessage);
    // The address is still empty from the case before, so two fields are wrong and the first one
    // checked is reported. The other "first" cases work in the same way.
    in.id.value.reset();
    row("address and ID wrong: address first", in, WriteValue::PrimaryAddress, kPAdrMessage);

    in = AllEnabled();
    in.id.value.reset();
    row("no ID", in, WriteValue::Id, kIdMessage);
    in.id.value = 0;
    ok("ID 00000000", in);
    // Both values are empty, which was refused while they were enabled. Only the flags make the
    // difference.
    in.primaryAddress.enabled = in.id.enabled = false;
    in.primaryAddress.value.reset();
    in.id.value.reset();
    ok("address and ID not written are not checked", in);

    in = AllEnabled();
    in.manufacturer.value = QStringLiteral("Q R");
    row("manufacturer with blank", in, WriteValue::Manufacturer, kHerstellerMessage);
    // The umlaut is a single UTF-16 unit, so the text has the right length of three and is refused
    // for the letter itself.
    in.manufacturer.value = QString::fromUtf16(u"Q\u00C4R");
    row("manufacturer with umlaut", in, WriteValue::Manufacturer, kHerstellerMessage);
    in.manufacturer.value = QStringLiteral("QZ");
    row("manufacturer too short", in, WriteValue::Manufacturer, kHerstellerMessage);
    in.fabricationDate.value.reset();
    row("manufacturer and FDA wrong: manufacturer first", in, WriteValue::Manufacturer, kHerstellerMessage);
    // The fabrication date is still missing. That the error moves on to it proves that the
    // lower-case letters passed the manufacturer check.
    in.manufacturer.value = QStringLiteral("qzr");
    row("lower case accepted, then FDA", in, WriteValue::FabricationDate, kFdaMessage);
    in.clock.value.reset();
    row("FDA and AZP wrong: FDA first", in, WriteValue::FabricationDate, kFdaMessage);
    // Disabling the date takes its missing value out of the checks, so the missing clock becomes
    // the first error.
    in.fabricationDate.enabled = false;
    row("no clock", in, WriteValue::Clock, kAzpMessage);
    in.importEnergy.value.reset();
    row("AZP and AEB wrong: AZP first", in, WriteValue::Clock, kAzpMessage);

    in = AllEnabled();
    for (auto *e : {&in.fabricationDate, &in.clock, &in.nextDueDate})
        *e = {false, std::nullopt};
    in.manufacturer = {false, std::nullopt};
    in.importEnergy = in.exportEnergy = {false, std::nullopt};
    ok("values not written are not checked", in);

    // Energy bound: 999999999 with "A1", written or not, else 99999999.
    in = AllEnabled();
    // Energies are integers in thousandths of a kWh, so 999999999 is 999999,999 kWh, exactly the
    // upper bound for A1.
    in.importEnergy.value = 999999999;
    in.ratedCurrent.value = RatedCurrent::A1;
    ok("999999.999 with A1", in);
    in.ratedCurrent.enabled = false;
    ok("999999.999 with A1 not written", in);
    in.ratedCurrent = {true, RatedCurrent::A2};
    row("999999.999 with A2", in, WriteValue::ImportEnergy, kAebMessage);
    // Without a selected rated current the lower bound applies, as for A2: 999999999 is refused,
    // and 99999999 in the next case is the largest value accepted.
    in.ratedCurrent = {true, std::nullopt};
    row("999999.999 with no rated current", in, WriteValue::ImportEnergy, kAebMessage);
    in.importEnergy.value = 99999999;
    ok("99999.999 with no rated current", in);
    in.importEnergy.value = 0;
    ok("0.000 accepted", in);
    in.importEnergy.value.reset();
    row("no import energy", in, WriteValue::ImportEnergy, kAebMessage);
    in.ratedCurrent.value = RatedCurrent::A1;
    row("no import energy, message for A1", in, WriteValue::ImportEnergy, kAebMessageA1);
    in.importEnergy.value = -5;
    row("negative import energy", in, WriteValue::ImportEnergy, kAebMessageA1);

    in = AllEnabled();
    // One above the bound of 99999999 for A3. The A1 case below is likewise one above its bound,
    // 999999999.
    in.exportEnergy.value = 100000000;
    row("export energy above bound with A3", in, WriteValue::ExportEnergy, kAeaMessage);
    in.ratedCurrent.value = RatedCurrent::A1;
    in.exportEnergy.value = 1000000000;
    row("export energy above bound with A1", in, WriteValue::ExportEnergy, kAeaMessageA1);
    in.nextDueDate.value.reset();
    row("AEA and NST wrong: energy first", in, WriteValue::ExportEnergy, kAeaMessageA1);
    // With the energy valid again, the due date emptied two cases earlier becomes the reported
    // error.
    in.exportEnergy.value = 1000;
    row("no next due date", in, WriteValue::NextDue, kNstMessage);
    in = AllEnabled();
    in.exportEnergy.value = -12345678;
    row("negative export energy", in, WriteValue::ExportEnergy, kAeaMessage);

    // Dates the calendar does not have, and times the day does not have.
    in = AllEnabled();
    in.nextDueDate.value = Date(31, 2, 23);
    row("next due date 31.02.", in, WriteValue::NextDue, kNstMessage);
    in.nextDueDate.value = Date(29, 2, 24);
    ok("29.02. of a leap year", in);
    in.nextDueDate.value = Date(29, 2, 0);
    ok("29.02.00: 2000 is a leap year", in);
    in.nextDueDate.value = Date(1, 1, 11, 24, 0);
    row("next due date at hour 24", in, WriteValue::NextDue, kNstMessage);
    in.nextDueDate.value = Date(1, 1, 11, 23, 60);
    row("next due date at minute 60", in, WriteValue::NextDue, kNstMessage);
    in.nextDueDate.value = Date(1, 1, 100);
    row("next due date in year 100", in, WriteValue::NextDue, kNstMessage);
    // The due date still holds year 100 here, so this row and the next also show that the clock is
    // checked before the due date.
    in.clock.value = Date(29, 2, 23, 12, 0);
    row("clock 29.02. outside a leap year", in, WriteValue::Clock, kAzpMessage);
    in.clock.value = Date(1, 13, 23);
    row("clock in month 13", in, WriteValue::Clock, kAzpMessage);
    in = AllEnabled();
    in.fabricationDate.value = Date(31, 6, 20);
    row("fabrication date 31.06.", in, WriteValue::FabricationDate, kFdaMessage);
    in.fabricationDate.value = Date(0, 6, 20);
    row("fabrication date on day 0", in, WriteValue::FabricationDate, kFdaMessage);
    // Hour and minute 99 would be refused in the clock or the due date. The fabrication date is
    // written as a date alone, so they never reach the telegram.
    in.fabricationDate.value = Date(30, 6, 20, 99, 99);
    ok("a fabrication date's time is not looked at", in);

    // The meter's unknown code is not checked (it is not written).
    in = AllEnabled();
    in.manufacturer.value = kManufacturerPlaceholder;
    in.manufacturerUnknown = true;
    ok("untouched manufacturer placeholder", in);
    in.manufacturer.value.reset();
    ok("unknown manufacturer without letters", in);
}

void TestWriteCommand::validate()
{
    QFETCH(WriteInput, input);
    QFETCH(int, field);
    QFETCH(QString, message);
    const std::optional<WriteError> error = ValidateWriteInput(input);
    // An accepted input has no error and is mapped to -1 and an empty text, so one pair of
    // comparisons serves both outcomes.
    QCOMPARE(error ? int(error->field) : -1, field);
    QCOMPARE(error ? error->message : QString(), message);
}

// The values behind the write-access value are the factory values: a
// write that carries any of them is refused while that value is malformed.
void TestWriteCommand::factoryValues_data()
{
    QTest::addColumn<WriteInput>("input");
    QTest::addColumn<bool>("factory");
    WriteInput in = NormalMode();
    // The clock needs its own unlock but is no factory value: it goes out as an ordinary record,
    // without the write-access value.
    in.clock.enabled = true;
    QTest::newRow("address, ID, clock, next due date") << in << false;
    in = NormalMode();
    in.importEnergy.enabled = true;
    QTest::newRow("import energy") << in << true;
    in = NormalMode();
    in.exportEnergy.enabled = true;
    QTest::newRow("export energy") << in << true;
    in = NormalMode();
    in.fabricationDate.enabled = true;
    QTest::newRow("fabrication date") << in << true;
    in = NormalMode();
    in.manufacturer.enabled = true;
    QTest::newRow("manufacturer") << in << true;
    // The manufacturer is still enabled from the case above. The flag alone turns the answer to
    // false, in step with the record being left out of the telegram.
    in.manufacturerUnknown = true;
    QTest::newRow("the meter's unknown manufacturer, not written") << in << false;
    in = NormalMode();
    in.ratedCurrent.enabled = true;
    QTest::newRow("rated current") << in << true;
    in = NormalMode();
    in.inputVoltage.enabled = true;
    QTest::newRow("input voltage") << in << true;
    in = NormalMode();
    in.deviceType.enabled = true;
    QTest::newRow("device type") << in << true;
}

void TestWriteCommand::factoryValues()
{
    QFETCH(WriteInput, input);
    QFETCH(bool, factory);
    QCOMPARE(CarriesFactoryValues(input), factory);
    // The block behind the write-access value goes out exactly then.
    QCOMPARE(ComposeWriteData(input, kAccess).contains(kAccess), factory);
}

// Each row of the values' table reaches its own value: given alone it is
// the only value asked for, reads back as given, shows as the window does,
// and it is a factory value exactly when it goes into the manufacturer
// block.
void TestWriteCommand::valueTable_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<TypedValue>("typed");
    QTest::addColumn<QString>("text");
    // Minute first: 01:30 on 16.12.26.
    const DateTimeParts t{30, 1, 16, 12, 26};
    const auto row = [](WriteValue v, const TypedValue &typed, const char *text) {
        QTest::newRow(qPrintable(Describe(v).option)) << int(v) << typed << QString::fromUtf8(text);
    };
    row(WriteValue::PrimaryAddress, int64_t(17), "17");
    // As in WriteInput, the ID is its digits in hex. The text keeps the leading zeros, always
    // eight digits in this row's form.
    row(WriteValue::Id, int64_t(0x00420815), "00420815");
    row(WriteValue::Clock, t, "16.12.26_01:30");
    row(WriteValue::NextDue, t, "16.12.26_01:30");
    row(WriteValue::ImportEnergy, int64_t(4711042), "4711,042 kWh");
    row(WriteValue::ExportEnergy, int64_t(5), "0,005 kWh");
    row(WriteValue::FabricationDate, DateTimeParts{0, 0, 16, 12, 26}, "16.12.26");
    row(WriteValue::Manufacturer, QStringLiteral("QZR"), "QZR");
    // Choices are given as the index in their group, counted from 0: 1 is A2, 2 is U7 and 0 is
    // K2250.
    row(WriteValue::RatedCurrent, int64_t(1), "A2");
    row(WriteValue::InputVoltage, int64_t(2), "U7");
    row(WriteValue::DeviceType, int64_t(0), "K2250");
}

void TestWriteCommand::valueTable()
{
    QFETCH(int, value);
    QFETCH(TypedValue, typed);
    QFETCH(QString, text);
    const WriteValueInfo &info = Describe(WriteValue(value));
    QCOMPARE(int(info.value), value);
    WriteInput in;
    // The input starts with nothing enabled. A setter that reached a second field, or the wrong
    // one, would show in the list of given values that follows.
    info.set(in, true, typed);
    QCOMPARE(GivenValues(in), QList<WriteValue>{info.value});
    QVERIFY(info.get(in) == typed);
    QCOMPARE(WrittenText(info, in), text);
    // The table's factory mark and CarriesFactoryValues() must agree, since the mark describes
    // whether a value needs the manufacturer block.
    QCOMPARE(CarriesFactoryValues(in), info.factory);
    // Labels, options and JSON keys name one value each.
    for (const WriteValueInfo &other : WriteValueTable()) {
        if (other.value == info.value)
            continue;
        // Compares this row with the other rows of the table, so a duplicate label, option, JSON
        // key or control fails for both rows that share it.
        QVERIFY(other.label != info.label && other.option != info.option && other.jsonKey != info.jsonKey
                && other.control != info.control);
    }
}

void TestWriteCommand::characteristicsByte_data()
{
    // Each group has a flag and an item index, where -1 means that nothing is selected. Choice()
    // turns the pair into an entry.
    QTest::addColumn<bool>("nsOn");
    QTest::addColumn<int>("ns");
    QTest::addColumn<bool>("esOn");
    QTest::addColumn<int>("es");
    QTest::addColumn<bool>("bgOn");
    QTest::addColumn<int>("bg");
    QTest::addColumn<int>("byte");
    QTest::newRow("only Es, U6") << false << 2 << true << 1 << false << 0 << 0x08;
    // The groups occupy separate bits that are combined: K2250 alone gives 0x20, and A3 with U7
    // fills the lower four bits, 0x0F, giving 0x2F.
    QTest::newRow("K2250 A3 U7") << true << 2 << true << 2 << true << 0 << 0x2F;
    QTest::newRow("K2270 A1 U3") << true << 0 << true << 0 << true << 1 << 0x05;
    QTest::newRow("no selections") << true << -1 << true << -1 << true << -1 << 0x00;
    // U3 gives 0x04 and K2250 gives 0x20, so 0x24 leaves no bit for the disabled rated current,
    // although it holds item 2.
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
    QCOMPARE(int(CharacteristicsByte(Choice<RatedCurrent>(nsOn, ns), Choice<InputVoltage>(esOn, es),
                                     Choice<DeviceType>(bgOn, bg))),
             byte);
}

void TestWriteCommand::characteristicsRoundTrip()
{
    // What a write sets, a read shows again, for every choice of the three groups.
    for (int ns = 0; ns < 3; ++ns)
        for (int es = 0; es < 3; ++es)
            for (int bg = 0; bg < 2; ++bg) {
                const uint8_t byte = CharacteristicsByte(Choice<RatedCurrent>(true, ns), Choice<InputVoltage>(true, es),
                                                         Choice<DeviceType>(true, bg));
                // The extra parentheses keep the commas inside the braces from being read as
                // further macro arguments. All 3 * 3 * 2 = 18 combinations must decode to the
                // indices they were built from.
                QCOMPARE(DecodeCharacteristics(byte), (Characteristics{ns, es, bg}));
            }
}

void TestWriteCommand::parseWriteAccess_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes"); // hex; empty: refused
    QTest::newRow("plain") << "A1B2C3D4" << QByteArray("a1b2c3d4");
    // Blanks may stand between bytes and around the text, but not between the two digits of one
    // byte: "A 1B2C3D4" below has eight digits and is still refused.
    QTest::newRow("lower case, blanks between bytes") << "a1 b2 c3 d4" << QByteArray("a1b2c3d4");
    QTest::newRow("grouped, outer blanks") << "  A1B2  C3D4 " << QByteArray("a1b2c3d4");
    QTest::newRow("zeros") << "00000000" << QByteArray("00000000");
    QTest::newRow("three bytes") << "A1B2C3" << QByteArray();
    QTest::newRow("five bytes") << "A1B2C3D4E5" << QByteArray();
    QTest::newRow("not hex") << "A1B2C3DG" << QByteArray();
    QTest::newRow("blank inside a byte") << "A 1B2C3D4" << QByteArray();
    QTest::newRow("empty") << "" << QByteArray();
    // Eight characters long like a valid value, but x is not a hex digit, so a prefix is refused
    // and not skipped.
    QTest::newRow("prefix") << "0xA1B2C3" << QByteArray();
}

void TestWriteCommand::parseWriteAccess()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const std::optional<QByteArray> v = ParseWriteAccess(text);
    // Refused texts have an empty column, so whether a value is expected follows from the column
    // itself. The guard below keeps an empty optional from being dereferenced.
    QCOMPARE(v.has_value(), !bytes.isEmpty());
    if (v)
        QCOMPARE(v->toHex(), bytes);
}

void TestWriteCommand::defaultWriteAccess()
{
    // The value the build was configured with reaches the library.
    QCOMPARE(DefaultWriteAccess(), QByteArray::fromHex(QZR_WRITE_ACCESS));
    // QByteArray::fromHex() skips characters that are not hex digits, so equal bytes alone do not
    // prove a full-length setting. The length is checked on its own.
    QCOMPARE(DefaultWriteAccess().size(), kWriteAccessSize);
}

// Provides main() without creating an application object; these tests need no event loop. The
// generated moc file is included after it because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_APPLESS_MAIN(TestWriteCommand)
#include "tst_write_command.moc"
