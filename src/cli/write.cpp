// qzrmbus-cli write: read the meter, change the values given, write them
// with one SND_UD and read back to compare.
#include "invocation.h"

#include "encoders.h"
#include "output_json.h"
#include "write_options.h"
#include "write_value_text.h"
#include "cli_texts.h"
#include "texts.h"

#include <QDateTime>

#include <optional>
#include <variant>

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
    const meter::WriteValueInfo &info = meter::Describe(option.value);
    const meter::TypedValue typed = info.get(in);
    const auto json = [&]() -> QJsonValue {
        if (const int64_t *n = std::get_if<int64_t>(&typed)) {
            switch (info.kind) {
            case meter::WriteValueKind::Number: return QJsonValue(qint64(*n));
            case meter::WriteValueKind::Energy: return QJsonValue(double(*n) / 1000.0);
            default: return meter::ValueText(info, typed);
            }
        }
        if (const meter::DateTimeParts *t = std::get_if<meter::DateTimeParts>(&typed)) {
            const QString s = info.kind == meter::WriteValueKind::Date ? IsoDate(*t) : IsoDateTime(*t);
            return s.isEmpty() ? QJsonValue() : QJsonValue(s);
        }
        if (const QString *letters = std::get_if<QString>(&typed))
            return *letters;
        return QJsonValue();
    };
    return {option.jsonKey, json()};
}

} // namespace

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
    using meter::WriteValue;
    if (r.field == WriteValue::ImportEnergy || r.field == WriteValue::ExportEnergy)
        r.text = texts::kCliEnergyTooLarge.arg(r.field == WriteValue::ImportEnergy ? texts::kCliImportEnergy
                                                                                  : texts::kCliExportEnergy,
                                               meter::EnergyRangeText(ns));
    fail(r);
}

meter::WriteInput Invocation::writeInput()
{
    // Each option given as its value, in the forms a series profile takes
    // too; a malformed one ends the command, naming what is accepted.
    const meter::DateTimeParts pcNow = meter::DateTimePartsOf(now());
    meter::WriteInput in;
    for (const WriteOption &o : WriteOptions()) {
        const meter::WriteValueInfo &info = meter::Describe(o.value);
        if (!a.isSet(o.name))
            continue;
        const QString text = a.value(o.name);
        const std::optional<meter::TypedValue> typed = meter::ValueFromText(info, text, pcNow);
        if (!typed)
            usage(texts::kCliBadValue.arg(o.name, text, meter::TextForm(info).accepted));
        info.set(in, true, *typed);
    }
    return in;
}

int Invocation::write()
{
    // Malformed command line first (exit 2), then the meter's rules (exit 6).
    const meter::WriteInput in = writeInput();
    // The options given, the factory ones first.
    QList<const WriteOption *> given;
    QStringList factoryGiven;
    for (const bool factory : {true, false}) {
        for (const WriteOption &o : WriteOptions()) {
            if (meter::Describe(o.value).factory == factory && a.isSet(o.name)) {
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

    // Checked before the port opens: a refused write touches no port. The
    // address and ID not given are the meter's own, checked when read; the
    // energy bound is the larger one until the meter's rated current is read.
    meter::WriteInput precheck = in;
    if (!in.ratedCurrent.enabled)
        precheck.ratedCurrent.value = meter::RatedCurrent::A1;
    if (const auto refused = session::MeterSession::CheckWrite(precheck, access)) {
        session().RecordRefusedWrite(port, address, in, *refused);
        refuseWrite(*refused, precheck.ratedCurrent);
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
        refuseWrite(w, w.sent.ratedCurrent);
    report(w);
    return reportWrite(address, w, given, verify);
}

int Invocation::reportWrite(uint8_t address, const session::VerifiedWriteResult &w,
                            const QList<const WriteOption *> &given, bool verify)
{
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
