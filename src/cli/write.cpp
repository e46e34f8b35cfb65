// qzrmbus-cli write: read the meter, change the values given, write them
// with one SND_UD and read back to compare.
#include "invocation.h"

#include "encoders.h"
#include "output_json.h"
#include "write_options.h"
#include "cli_texts.h"
#include "texts.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>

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

// A sent value under the read's JSON key, in the read's JSON type.
WrittenValue SentValue(const WriteOption &option, const meter::WriteInput &in)
{
    using session::WriteValue;
    const auto iso = [](const QString &text, bool withTime) -> QJsonValue {
        const auto part = [&text](int from) { return int(meter::ReadNumber(QStringView(text).mid(from, 2)).value); };
        const meter::DateTimeParts t{withTime ? part(12) : 0, withTime ? part(9) : 0, part(0), part(3), part(6)};
        const QString s = withTime ? IsoDateTime(t) : IsoDate(t);
        return s.isEmpty() ? QJsonValue() : QJsonValue(s);
    };
    const auto item = [](const auto &items, int index) {
        return QString::fromLatin1(items[size_t(index)].data(), qsizetype(items[size_t(index)].size()));
    };
    const auto value = [&]() -> QJsonValue {
        switch (option.value) {
        case WriteValue::PrimaryAddress: return int(meter::ReadNumber(in.pAdr.text).value);
        case WriteValue::Id: {
            QByteArray bcd = meter::EncodeId(in.id.text); // least significant pair first
            std::reverse(bcd.begin(), bcd.end());
            return QString::fromLatin1(bcd.toHex());
        }
        case WriteValue::NextDue: return iso(in.nst.text, true);
        case WriteValue::Clock: return iso(in.azp.text, true);
        case WriteValue::FabricationDate: return iso(in.fda.text, false);
        case WriteValue::ImportEnergy: return double(meter::EncodeEnergy(in.aeb.text)) / 1000.0;
        case WriteValue::ExportEnergy: return double(meter::EncodeEnergy(in.aea.text)) / 1000.0;
        case WriteValue::Manufacturer: return in.hersteller.text.toUpper();
        case WriteValue::RatedCurrent: return item(meter::kNsItems, in.ns.index);
        case WriteValue::InputVoltage: return item(meter::kEsItems, in.es.index);
        case WriteValue::DeviceType: return item(meter::kBgItems, in.bg.index);
        }
        return QJsonValue();
    };
    return {option.jsonKey, value()};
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
    for (const WriteOption &o : WriteOptions()) {
        if (!o.form.isEmpty())
            requireForm(o.name, o.form, o.accepted);
    }
    meter::WriteInput in;
    in.ns = radio(QStringLiteral("rated-current"), meter::kNsItems);
    in.es = radio(QStringLiteral("input-voltage"), meter::kEsItems);
    in.bg = radio(QStringLiteral("device-type"), meter::kBgItems);
    // The options given, the factory ones first.
    QList<const WriteOption *> given;
    QStringList factoryGiven;
    for (const bool factory : {true, false}) {
        for (const WriteOption &o : WriteOptions()) {
            if (o.factory == factory && a.isSet(o.name)) {
                given.append(&o);
                if (factory)
                    factoryGiven.append(QStringLiteral("--") + o.name);
            }
        }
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
    findRate(address);
    const session::ReadResult selected = secondary ? select() : session::ReadResult();
    const bool verify = !a.isSet(QStringLiteral("no-verify"));
    const session::VerifiedWriteResult w =
        bus->WriteVerified(address, in, access, verify, secondary ? &selected : nullptr);
    if (w.status == session::Status::InputRefused)
        refuseWrite(w, w.sent.ns);
    report(w);
    QJsonObject exchange = ExchangeObject(a.command->name, address, w.writeExchange, w.writeExchange.Tries());
    if (foundBaud)
        exchange.insert(QStringLiteral("baud"), *foundBaud);
    QList<WrittenValue> sent;
    for (const WriteOption *option : given)
        sent.append(SentValue(*option, w.sent));
    if (!verify) {
        if (json())
            out << WriteJson(exchange, sent, nullptr, {}) << Qt::endl;
        else
            out << texts::kCliWritten << Qt::endl;
        return kExitOk;
    }
    QStringList differing;
    for (const WriteOption *option : given) {
        if (w.notTaken.contains(option->value))
            differing.append(QStringLiteral("--") + option->name);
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
