// qzrmbus-cli write: read the meter, change the values given, write them
// with one SND_UD and read back to compare.
#include "invocation.h"

#include "encoders.h"
#include "output_json.h"
#include "cli_texts.h"
#include "texts.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace cli {

namespace {

// The text a masked field of the window would hold for a typed value, or the
// field's empty text when the value does not fit the mask; the window's
// input check then refuses it with the field's own message, in the field's
// turn.
QString LettersField(const QString &value) // ">lll": capitals, left-aligned
{
    return value.size() <= 3 && Matches(QStringLiteral("[A-Za-z]*"), value) ? value.toUpper().leftJustified(3, u' ')
                                                                           : QStringLiteral("   ");
}

QString EnergyField(QString value) // "!999999.999"; a decimal comma counts as point
{
    value.replace(u',', u'.');
    const QRegularExpressionMatch m =
        QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{0,6})(?:\\.([0-9]{0,3}))?")))
            .match(value);
    if (!m.hasMatch())
        return QStringLiteral("      .   ");
    return m.captured(1).rightJustified(6, u' ') + u'.' + m.captured(2).leftJustified(3, u' ');
}

QString DateTimeField(const QString &value) // "!00/00/00_00:00"
{
    return Matches(QStringLiteral("[0-9 ]{2}\\.[0-9 ]{2}\\.[0-9 ]{2}_[0-9 ]{2}:[0-9 ]{2}"), value)
        ? value
        : QStringLiteral("  .  .  _  :  ");
}

QString DateField(const QString &value) // "!00/00/00"
{
    return Matches(QStringLiteral("[0-9 ]{2}\\.[0-9 ]{2}\\.[0-9 ]{2}"), value) ? value : QStringLiteral("  .  .  ");
}

// The options of the write command that only the factory mode opens; they
// are also exactly the values of the manufacturer-specific block.
const std::array<QString, 7> kFactoryOptions{
    QStringLiteral("import-energy"), QStringLiteral("export-energy"), QStringLiteral("fabrication-date"),
    QStringLiteral("manufacturer"),  QStringLiteral("rated-current"), QStringLiteral("input-voltage"),
    QStringLiteral("device-type")};
// The options of the write command open in every mode.
const std::array<QString, 4> kMeterOptions{QStringLiteral("primary-address"), QStringLiteral("id"),
                                           QStringLiteral("next-due"), QStringLiteral("clock")};

// A sent value under the read's JSON key, in the read's JSON type.
WrittenValue SentValue(const QString &option, const meter::WriteInput &in)
{
    const auto iso = [](const QString &text, bool withTime) -> QJsonValue {
        const auto part = [&text](int from) { return int(meter::ReadNumber(QStringView(text).mid(from, 2)).value); };
        const meter::DateTimeParts t{withTime ? part(12) : 0, withTime ? part(9) : 0, part(0), part(3), part(6)};
        const QString s = withTime ? IsoDateTime(t) : IsoDate(t);
        return s.isEmpty() ? QJsonValue() : QJsonValue(s);
    };
    const auto item = [](const auto &items, int index) {
        return QString::fromLatin1(items[size_t(index)].data(), qsizetype(items[size_t(index)].size()));
    };
    if (option == u"--primary-address")
        return {QStringLiteral("primaryAddress"), int(meter::ReadNumber(in.pAdr.text).value)};
    if (option == u"--id") {
        QByteArray bcd = meter::EncodeId(in.id.text); // least significant pair first
        std::reverse(bcd.begin(), bcd.end());
        return {QStringLiteral("id"), QString::fromLatin1(bcd.toHex())};
    }
    if (option == u"--next-due")
        return {QStringLiteral("nextDueDate"), iso(in.nst.text, true)};
    if (option == u"--clock")
        return {QStringLiteral("clock"), iso(in.azp.text, true)};
    if (option == u"--fabrication-date")
        return {QStringLiteral("fabricationDate"), iso(in.fda.text, false)};
    if (option == u"--import-energy")
        return {QStringLiteral("importEnergyKWh"), double(meter::EncodeEnergy(in.aeb.text)) / 1000.0};
    if (option == u"--export-energy")
        return {QStringLiteral("exportEnergyKWh"), double(meter::EncodeEnergy(in.aea.text)) / 1000.0};
    if (option == u"--manufacturer")
        return {QStringLiteral("manufacturer"), in.hersteller.text.toUpper()};
    if (option == u"--rated-current")
        return {QStringLiteral("ratedCurrent"), item(meter::kNsItems, in.ns.index)};
    if (option == u"--input-voltage")
        return {QStringLiteral("inputVoltage"), item(meter::kEsItems, in.es.index)};
    return {QStringLiteral("deviceType"), item(meter::kBgItems, in.bg.index)};
}

// The value an option of the write changes.
session::WriteValue ValueOf(const QString &option)
{
    using session::WriteValue;
    static const QHash<QString, WriteValue> values{
        {QStringLiteral("--primary-address"), WriteValue::PrimaryAddress},
        {QStringLiteral("--id"), WriteValue::Id},
        {QStringLiteral("--clock"), WriteValue::Clock},
        {QStringLiteral("--next-due"), WriteValue::NextDue},
        {QStringLiteral("--import-energy"), WriteValue::ImportEnergy},
        {QStringLiteral("--export-energy"), WriteValue::ExportEnergy},
        {QStringLiteral("--fabrication-date"), WriteValue::FabricationDate},
        {QStringLiteral("--manufacturer"), WriteValue::Manufacturer},
        {QStringLiteral("--rated-current"), WriteValue::RatedCurrent},
        {QStringLiteral("--input-voltage"), WriteValue::InputVoltage},
        {QStringLiteral("--device-type"), WriteValue::DeviceType}};
    return values.value(option);
}

} // namespace

// A radio group from its option: enabled with the item's index, or
// disabled when the option is not given.
meter::RadioChoice Invocation::radio(const QString &option, const auto &items)
{
    if (!a.isSet(option))
        return {};
    const QString value = a.value(option);
    QStringList names;
    for (size_t i = 0; i < items.size(); ++i) {
        const QString item = QString::fromLatin1(items[i].data(), qsizetype(items[i].size()));
        if (value.compare(item, Qt::CaseInsensitive) == 0)
            return {true, int(i)};
        names.append(item);
    }
    usage(texts::kCliBadChoice.arg(option, value, names.join(u", ")));
}

// The write-access value: --write-access, else the configuration file's.
config::WriteAccess Invocation::writeAccess()
{
    if (!a.isSet(QStringLiteral("write-access")))
        return settings.writeAccess;
    const config::WriteAccess access =
        config::WriteAccess::FromText(a.value(QStringLiteral("write-access")), texts::kCliWriteAccessOrigin);
    if (!access.Usable())
        usage(access.problem);
    return access;
}

QDateTime Invocation::now() const
{
    return env.clock ? env.clock() : QDateTime::currentDateTime();
}

// The write's refusal as a one-line message; an energy bound is named in
// kWh, the unit of the option.
void Invocation::refuseWrite(const session::WriteResult &refused, const meter::RadioChoice &ns)
{
    session::WriteResult r = refused;
    if (r.field == meter::WriteField::Aeb || r.field == meter::WriteField::Aea)
        r.text = texts::kCliEnergyTooLarge.arg(r.field == meter::WriteField::Aeb ? texts::kCliImportEnergy
                                                                                : texts::kCliExportEnergy,
                                               meter::ThreeDecimalText(int32_t(meter::EnergyBound(ns))));
    fail(r);
}

int Invocation::write()
{
    // Malformed command line first (exit 2), then the meter's rules (exit 6).
    const QString dateTimeForm = QStringLiteral("now|[0-9]{2}\\.[0-9]{2}\\.[0-9]{2}_[0-9]{2}:[0-9]{2}");
    const QString energyForm = QStringLiteral("(?=.*[0-9])[0-9]{0,6}(?:[.,][0-9]{0,3})?");
    requireForm(QStringLiteral("primary-address"), QStringLiteral("[0-9]{1,3}"), texts::kCliRangeAddress);
    requireForm(QStringLiteral("id"), QStringLiteral("[0-9]{1,8}"), texts::kCliRangeId);
    requireForm(QStringLiteral("clock"), dateTimeForm, texts::kCliRangeDateTime);
    requireForm(QStringLiteral("next-due"), dateTimeForm, texts::kCliRangeDateTime);
    requireForm(QStringLiteral("fabrication-date"), QStringLiteral("now|[0-9]{2}\\.[0-9]{2}\\.[0-9]{2}"),
                texts::kCliRangeDate);
    requireForm(QStringLiteral("import-energy"), energyForm, texts::kCliRangeEnergy);
    requireForm(QStringLiteral("export-energy"), energyForm, texts::kCliRangeEnergy);
    requireForm(QStringLiteral("manufacturer"), QStringLiteral("[A-Za-z]{3}"), texts::kCliRangeManufacturer);
    meter::WriteInput in;
    in.ns = radio(QStringLiteral("rated-current"), meter::kNsItems);
    in.es = radio(QStringLiteral("input-voltage"), meter::kEsItems);
    in.bg = radio(QStringLiteral("device-type"), meter::kBgItems);
    QStringList factoryGiven;
    for (const QString &o : kFactoryOptions) {
        if (a.isSet(o))
            factoryGiven.append(QStringLiteral("--") + o);
    }
    QStringList given = factoryGiven;
    for (const QString &o : kMeterOptions) {
        if (a.isSet(o))
            given.append(QStringLiteral("--") + o);
    }
    if (given.isEmpty())
        usage(texts::kCliNothingToWrite);
    // The value matters only in front of factory values.
    const config::WriteAccess access = factoryGiven.isEmpty() ? settings.writeAccess : writeAccess();

    // Then the window's checks: address, mode, fields in their order.
    const uint8_t address = checkAddress();
    // Without an answer to read first, a broadcast would give every
    // meter the same address and ID.
    if (address == mbus::kAddressBroadcast)
        refuse(texts::kAbortCaption, texts::kCliWriteBroadcast);
    if (!factoryGiven.isEmpty())
        refuseWithoutFactoryMode(factoryGiven.join(u", "));

    // "now": the PC's date and time, as the meter keeps them.
    const meter::DateTimeParts pcNow = meter::DateTimePartsOf(now());
    const auto field = [this](const QString &option, auto form, const QString &nowText = QString()) -> meter::TextField {
        if (!a.isSet(option))
            return {};
        const QString value = a.value(option);
        return {form(!nowText.isEmpty() && value == u"now" ? nowText : value), true};
    };
    in.pAdr = field(QStringLiteral("primary-address"), [](const QString &v) { return DigitsField(v, 3); });
    in.id = field(QStringLiteral("id"), [](const QString &v) { return DigitsField(v, 8); });
    in.nst = field(QStringLiteral("next-due"), DateTimeField);
    in.azp = field(QStringLiteral("clock"), DateTimeField, meter::DateTimeText(pcNow));
    in.fda = field(QStringLiteral("fabrication-date"), DateField, meter::DateText(pcNow));
    in.aeb = field(QStringLiteral("import-energy"), EnergyField);
    in.aea = field(QStringLiteral("export-energy"), EnergyField);
    in.hersteller = field(QStringLiteral("manufacturer"), LettersField);

    // Checked before the port opens: a refused write touches no port.
    // Address and ID not given stand in as sound values, and the energy
    // bound is the larger one until the meter's rated current is read.
    meter::WriteInput precheck = in;
    if (!a.isSet(QStringLiteral("primary-address")))
        precheck.pAdr = {QStringLiteral("  0"), true};
    if (!a.isSet(QStringLiteral("id")))
        precheck.id = {QStringLiteral("       0"), true};
    if (!in.ns.enabled)
        precheck.ns.index = 0;
    if (const auto refused = session::MeterSession::CheckWrite(precheck, access))
        refuseWrite(*refused, precheck.ns);

    // Read, merge, check, one pause, SND_UD, and unless --no-verify a
    // pause and the read-back, in the session; with --secondary the read is
    // the answer that proved the selection.
    open();
    const session::ReadResult selected = secondary ? select() : session::ReadResult();
    const bool verify = !a.isSet(QStringLiteral("no-verify"));
    const session::VerifiedWriteResult w =
        bus->WriteVerified(address, in, access, verify, secondary ? &selected : nullptr);
    if (w.status == session::Status::InputRefused)
        refuseWrite(w, w.sent.ns);
    report(w);
    const QJsonObject exchange = ExchangeObject(a.command->name, address, w.writeExchange, w.writeExchange.Tries());
    QList<WrittenValue> sent;
    for (const QString &option : given)
        sent.append(SentValue(option, w.sent));
    if (!verify) {
        if (json())
            out << WriteJson(exchange, sent, nullptr, {}) << Qt::endl;
        else
            out << texts::kCliWritten << Qt::endl;
        return kExitOk;
    }
    QStringList differing;
    for (const QString &option : given) {
        if (w.notTaken.contains(ValueOf(option)))
            differing.append(option);
    }
    if (json()) {
        const QJsonObject readBack = MeterObject(address, w.after.header, w.after.answer, true);
        out << WriteJson(exchange, sent, &readBack, differing) << Qt::endl;
    }
    if (!differing.isEmpty())
        fail(kExitNotTaken, texts::kCliNotTaken.arg(differing.join(QStringLiteral(", "))));
    if (!json())
        out << texts::kCliWrittenVerified << Qt::endl;
    return kExitOk;
}

} // namespace cli
