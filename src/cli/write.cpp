// qzrmbus-cli write: read the meter, change the values given, write them
// with one SND_UD and read back to compare.
#include "invocation.h"

#include "encoders.h"
#include "output_json.h"
#include "write_options.h"
#include "cli_texts.h"
#include "texts.h"

#include <QDateTime>

#include <optional>

namespace cli {

using output::ExchangeObject;
using output::IsoDate;
using output::IsoDateTime;
using output::MeterObject;
using output::WriteJson;
using output::WrittenValue;

namespace {

// A sent value under the read's JSON key, in the read's JSON type.
WrittenValue SentValue(const WriteOption &option, const meter::WriteInput &in)
{
    using session::WriteValue;
    const auto iso = [](const std::optional<meter::DateTimeParts> &t, bool withTime) -> QJsonValue {
        if (!t)
            return QJsonValue();
        const QString s = withTime ? IsoDateTime(*t) : IsoDate(*t);
        return s.isEmpty() ? QJsonValue() : QJsonValue(s);
    };
    const auto item = [](const auto &items, const auto &entry) -> QJsonValue {
        if (!entry.value)
            return QJsonValue();
        const std::string_view name = items[size_t(*entry.value)];
        return QString::fromLatin1(name.data(), qsizetype(name.size()));
    };
    const auto energy = [](const std::optional<int64_t> &wh) {
        return wh ? QJsonValue(double(*wh) / 1000.0) : QJsonValue();
    };
    const auto value = [&]() -> QJsonValue {
        switch (option.value) {
        case WriteValue::PrimaryAddress: return in.pAdr.value ? QJsonValue(*in.pAdr.value) : QJsonValue();
        case WriteValue::Id:
            return in.id.value ? QJsonValue(QStringLiteral("%1").arg(*in.id.value, 8, 16, QLatin1Char('0')))
                               : QJsonValue();
        case WriteValue::NextDue: return iso(in.nst.value, true);
        case WriteValue::Clock: return iso(in.azp.value, true);
        case WriteValue::FabricationDate: return iso(in.fda.value, false);
        case WriteValue::ImportEnergy: return energy(in.aeb.value);
        case WriteValue::ExportEnergy: return energy(in.aea.value);
        case WriteValue::Manufacturer:
            return in.hersteller.value ? QJsonValue(in.hersteller.value->toUpper()) : QJsonValue();
        case WriteValue::RatedCurrent: return item(meter::kNsItems, in.ns);
        case WriteValue::InputVoltage: return item(meter::kEsItems, in.es);
        case WriteValue::DeviceType: return item(meter::kBgItems, in.bg);
        }
        return QJsonValue();
    };
    return {option.jsonKey, value()};
}

} // namespace

// A characteristic from its option: written with the item named, or not
// written when the option is not given.
template <typename Item>
meter::Entry<Item> Invocation::radio(const QString &option, const auto &items)
{
    if (!a.isSet(option))
        return {};
    const QString value = a.value(option);
    QStringList names;
    for (size_t i = 0; i < items.size(); ++i) {
        const QString item = QString::fromLatin1(items[i].data(), qsizetype(items[i].size()));
        if (value.compare(item, Qt::CaseInsensitive) == 0)
            return {true, Item(i)};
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

// The write's refusal as a one-line message; an energy bound in the
// window's words.
void Invocation::refuseWrite(const session::WriteResult &refused, const meter::Entry<meter::RatedCurrent> &ns)
{
    session::WriteResult r = refused;
    if (r.field == meter::WriteField::Aeb || r.field == meter::WriteField::Aea)
        r.text = texts::kCliEnergyTooLarge.arg(r.field == meter::WriteField::Aeb ? texts::kCliImportEnergy
                                                                                : texts::kCliExportEnergy,
                                               meter::EnergyRangeText(ns));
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
    in.ns = radio<meter::RatedCurrent>(QStringLiteral("rated-current"), meter::kNsItems);
    in.es = radio<meter::InputVoltage>(QStringLiteral("input-voltage"), meter::kEsItems);
    in.bg = radio<meter::DeviceType>(QStringLiteral("device-type"), meter::kBgItems);
    // The options given, the factory ones first.
    QList<const WriteOption *> given;
    QStringList factoryGiven;
    for (const bool factory : {true, false}) {
        for (const WriteOption &o : WriteOptions()) {
            if (meter::IsFactoryValue(o.value) == factory && a.isSet(o.name)) {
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

    // Then the checks of both front ends: address, mode, values in their order.
    const uint8_t address = checkAddress();
    // Without an answer to read first, a broadcast would give every
    // meter the same address and ID.
    if (address == mbus::kAddressBroadcast)
        refuse(texts::kAbortCaption, texts::kCliWriteBroadcast);
    if (!factoryGiven.isEmpty())
        refuseWithoutFactoryMode(factoryGiven.join(u", "));

    // Each option given as its value; the forms above leave none without
    // one. "now": the PC's date and time, as the meter keeps them.
    const meter::DateTimeParts pcNow = meter::DateTimePartsOf(now());
    meter::DateTimeParts today = pcNow;
    today.hour = today.minute = 0;
    const auto entry = [this](const QString &option,
                              auto read) -> meter::Entry<typename decltype(read(QString()))::value_type> {
        if (!a.isSet(option))
            return {};
        return {true, read(a.value(option))};
    };
    const auto dateTime = [&pcNow](const QString &v) {
        return v == u"now" ? std::optional(pcNow) : meter::ReadDateTimeText(v);
    };
    const auto date = [&today](const QString &v) {
        return v == u"now" ? std::optional(today) : meter::ReadDateText(v);
    };
    // kWh with up to three decimals; a decimal comma counts as the point.
    const auto energy = [](const QString &v) {
        return std::optional<int64_t>(meter::EncodeEnergy(QString(v).replace(u',', u'.')));
    };
    in.pAdr = entry(QStringLiteral("primary-address"), [](const QString &v) { return std::optional(v.toInt()); });
    // The ID's decimal digits are its BCD digits.
    in.id = entry(QStringLiteral("id"), [](const QString &v) { return std::optional(v.toUInt(nullptr, 16)); });
    in.nst = entry(QStringLiteral("next-due"), dateTime);
    in.azp = entry(QStringLiteral("clock"), dateTime);
    in.fda = entry(QStringLiteral("fabrication-date"), date);
    in.aeb = entry(QStringLiteral("import-energy"), energy);
    in.aea = entry(QStringLiteral("export-energy"), energy);
    in.hersteller = entry(QStringLiteral("manufacturer"), [](const QString &v) { return std::optional(v.toUpper()); });

    // Checked before the port opens: a refused write touches no port. The
    // address and ID not given are the meter's own, checked when read; the
    // energy bound is the larger one until the meter's rated current is read.
    meter::WriteInput precheck = in;
    if (!in.ns.enabled)
        precheck.ns.value = meter::RatedCurrent::A1;
    if (const auto refused = session::MeterSession::CheckWrite(precheck, access)) {
        session().RecordRefusedWrite(port, address, in, *refused);
        refuseWrite(*refused, precheck.ns);
    }

    // Read, merge, check, one pause, SND_UD, and unless --no-verify a
    // pause and the read-back, in the session; with --secondary the read is
    // the answer that proved the selection.
    openForChange(session::operation::kWrite, address);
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
