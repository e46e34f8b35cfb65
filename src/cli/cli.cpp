#include "cli.h"

#include "cli_args.h"
#include "cli_output.h"
#include "comm.h"
#include "encoders.h"
#include "interrupts.h"
#include "exchange_texts.h"
#include "meter_session.h"
#include "port_texts.h"
#include "settings.h"
#include "texts.h"

#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <csignal>
#include <memory>
#include <optional>
#include <unistd.h>

namespace cli {

namespace {

const QString kProgram = QStringLiteral("qzrmbus-cli");
const QString kFactoryCodeVariable = QStringLiteral("QZRMBUS_FACTORY_CODE");
// Telegrams a read asks for at most while the meter announces more records.
constexpr int kMaxTelegramsDefault = 16;
constexpr int kMaxTelegramsLimit = 255;

// Ends an invocation with its exit code; the message has been printed.
struct Exit {
    int code;
};

// A window text for one line of a station log: the window's line breaks
// become "; ".
QString Text(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("; ")).replace(u'\n', QStringLiteral("; "));
}

// The exit code of a failed meter command.
int ExitCode(session::Status status)
{
    switch (status) {
    case session::Status::Ok:
    case session::Status::Broadcast: return kExitOk;
    case session::Status::PortWriteError: return kExitPort;
    case session::Status::Timeout:
    // The command line never aborts; an aborted exchange ended as a time-out.
    case session::Status::Aborted: return kExitTimeout;
    case session::Status::CommError: return kExitCommError;
    case session::Status::UnknownMeter: return kExitUnknownMeter;
    case session::Status::AddressRefused:
    case session::Status::InputRefused: return kExitRefused;
    case session::Status::WriteAccessInvalid: return kExitUsage;
    }
    return kExitCommError;
}

bool Matches(const QString &pattern, const QString &text)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

// The text a masked field of the window would hold for a typed value, or the
// field's empty text when the value does not fit the mask; the window's
// input check then refuses it with the field's own message, in the field's
// turn.
QString DigitsField(const QString &value, int width) // "!999", "!99999999": right-aligned
{
    return value.size() <= width && Matches(QStringLiteral("[0-9]*"), value) ? value.rightJustified(width, u' ')
                                                                            : QString(width, u' ');
}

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

class Invocation {
public:
    Invocation(const Arguments &args, QTextStream &out, QTextStream &err, const Environment &env, int &interruptedBy)
        : a(args), out(out), err(err), env(env),
          settings(config::Settings::Load(args.value(QStringLiteral("ini"), env.iniFileName))),
          interruptedBy(interruptedBy)
    {
        if (env.interrupts)
            QObject::connect(env.interrupts, &InterruptWatch::interrupted, &context, [this](int signal) {
                interrupt(signal);
            });
    }

    int run()
    {
        commonSettings();
        // A meter selected by its secondary address leaves the selection
        // whatever became of the command.
        try {
            const int code = runCommand();
            deselect();
            return code;
        } catch (const Exit &) {
            deselect();
            throw;
        }
    }

    int runCommand()
    {
        const QString &name = a.command->name;
        if (name == u"read")
            return read();
        if (name == u"write")
            return write();
        if (name == u"reset")
            return reset();
        if (name == u"freeze")
            return freeze();
        if (name == u"baud")
            return baud();
        if (name == u"rtc")
            return rtc();
        return scan();
    }

    // The device the port stands for and why it failed, in words; empty
    // before a port was chosen.
    QString portFailure(const ECommError &error) const
    {
        return bus ? porttext::Failed(bus->Link(), error) : QString();
    }

private:
    [[noreturn]] void fail(int code, const QString &message)
    {
        err << message << Qt::endl;
        throw Exit{code};
    }
    [[noreturn]] void usage(const QString &message)
    {
        fail(kExitUsage, kProgram + QStringLiteral(": ") + message
                             + texts::kCliMoreHelp.arg(kProgram, a.command->name));
    }
    [[noreturn]] void refuse(const QString &caption, const QString &text)
    {
        fail(kExitRefused, caption + QStringLiteral(": ") + Text(text));
    }
    // A failed meter command: "<caption>: <text>" and its exit code.
    [[noreturn]] void fail(const session::Result &result)
    {
        fail(ExitCode(result.status), result.caption + QStringLiteral(": ") + Text(result.text));
    }

    void commonSettings()
    {
        port = a.isSet(QStringLiteral("port")) ? a.value(QStringLiteral("port")) : settings.port;
        if (port.trimmed().isEmpty())
            usage(texts::kCliNoPort);
        const QString baudText = a.value(QStringLiteral("baud"), QStringLiteral("2400"));
        if (baudText == u"300")
            rate = br300;
        else if (baudText == u"2400")
            rate = br2400;
        else if (baudText == u"9600")
            rate = br9600;
        else
            usage(texts::kCliBadBaud.arg(baudText));
        baudValue = baudText.toInt();
        verbose = a.isSet(QStringLiteral("verbose"));
        quiet = a.isSet(QStringLiteral("quiet"));
        timeoutMs = number(QStringLiteral("timeout"), 1, 60000, texts::kCliRangeTimeout);
        retries = number(QStringLiteral("retries"), 0, 9, texts::kCliRangeRetries);
    }

    // A number option within min..max; -1 when not given.
    int number(const QString &option, int min, int max, const QString &accepted)
    {
        if (!a.isSet(option))
            return -1;
        const QString text = a.value(option);
        const int value = Matches(QStringLiteral("[0-9]{1,5}"), text) ? text.toInt() : -1;
        if (value < min || value > max)
            usage(texts::kCliBadValue.arg(option, text, accepted));
        return value;
    }

    // The window's address check on the --address value (default 254); with
    // --secondary the command goes to 253, where the selected meter answers.
    uint8_t checkAddress()
    {
        if (a.isSet(QStringLiteral("secondary"))) {
            if (a.isSet(QStringLiteral("address")))
                usage(texts::kCliSecondaryAndAddress);
            secondary = secondaryAddress(a.value(QStringLiteral("secondary")));
            return meter::kAddressSelected;
        }
        requireForm(QStringLiteral("address"), QStringLiteral("[0-9]{1,3}"), texts::kCliRangeConfigAddress);
        const auto address = session::MeterSession::CheckAddress(
            DigitsField(a.value(QStringLiteral("address"), QStringLiteral("254")), 3));
        if (!address)
            fail(session::MeterSession::AddressRefused());
        return *address;
    }

    meter::SecondaryAddress secondaryAddress(const QString &text)
    {
        const std::optional<meter::SecondaryAddress> parsed = meter::ParseSecondaryAddress(text);
        if (!parsed)
            usage(texts::kCliBadValue.arg(QStringLiteral("secondary"), text, texts::kCliRangeSecondary));
        return *parsed;
    }

    // Selects the meter of --secondary and gives the answer of the REQ_UD2
    // that proved it alone, as a read at 253 gives it. No acknowledgement and
    // a collision end the command with their own exit codes.
    session::ReadResult select()
    {
        const session::SelectResult s = bus->Select(*secondary);
        report(s);
        if (s.outcome != meter::SelectionOutcome::None || s.verificationTries > 0)
            selection = true;
        if (s.outcome == meter::SelectionOutcome::None)
            fail(kExitNotSelected, texts::kCliNotSelected.arg(secondary->Text()));
        if (s.outcome == meter::SelectionOutcome::Collision)
            fail(kExitCollision, texts::kCliSelectionCollision.arg(secondary->Text()));
        return s.read;
    }

    // The meter's answer at `address`: the selection's with --secondary.
    session::ReadResult readMeter(uint8_t address)
    {
        return secondary ? select() : bus->Read(address);
    }

    // SND_NKE to 253 after a selection; its answer does not matter. Not
    // after an interrupt: the command ends at once then.
    void deselect()
    {
        if (!selection || interruptedBy)
            return;
        selection = false;
        bus->Deselect();
    }

    bool factoryMode() const
    {
        QString code = a.value(QStringLiteral("factory-code"));
        if (!a.isSet(QStringLiteral("factory-code")))
            code = !env.factoryCode.isEmpty() ? env.factoryCode : settings.user;
        return OperatingModeFor(code, env.factoryCodeHash) == omFactory;
    }

    void refuseWithoutFactoryMode(const QString &what)
    {
        if (!factoryMode())
            refuse(texts::kAbortCaption, texts::kCliFactoryOnly.arg(what, kFactoryCodeVariable));
    }

    // SIGINT or SIGTERM, delivered in the event loop: a waiting exchange is
    // aborted, a pause ends, and the command stops at its next step
    // (checkInterrupt); the port closes with the session.
    void interrupt(int signal)
    {
        interruptedBy = signal;
        if (pauseLoop)
            pauseLoop->quit();
        if (bus)
            bus->Abort();
    }

    // Ends the command once interrupted; called outside the event dispatch.
    void checkInterrupt() const
    {
        if (interruptedBy)
            throw Exit{kExitInterrupted};
    }

    void open()
    {
        checkInterrupt();
        bus = std::make_unique<session::MeterSession>();
        // The pause before a telegram ends early on an interrupt.
        bus->Pause = [this](int ms) {
            QEventLoop loop;
            pauseLoop = &loop;
            QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
            loop.exec();
            pauseLoop = nullptr;
            checkInterrupt();
        };
        bus->UsePorts(settings.ports);
        bus->OnExchange = [this](const session::ExchangeRecord &exchange) { log(exchange); };
        // With -v, the log names the device the port stands for at each open.
        QObject::connect(&bus->Link(), &TComm::Opened, bus.get(), [this] {
            if (!verbose)
                return;
            clearProgress();
            err << porttext::Opened(bus->Link()) << Qt::endl;
        });
        bus->OpenPort(port);
        bus->SetBaudRate(rate);
        // A scan sets its own per address.
        if (timeoutMs > 0)
            bus->Link().SetResponseTimeoutOverride(timeoutMs);
        if (retries >= 0)
            bus->Link().SetTries(retries + 1);
    }

    // The log pane's entries of an exchange: the link reset ahead of it as
    // a pair of its own, the telegram and its answer, and why tries failed.
    void log(const session::ExchangeRecord &exchange)
    {
        checkInterrupt();
        lastExchange = exchange;
        // One line per try when more than one went out or the one failed.
        lastTries = exchange.tries.isEmpty() ? 1 : int(exchange.tries.size());
        if (!verbose)
            return;
        clearProgress();
        const auto pair = [this](const QByteArray &tx, const QByteArray &rx) {
            err << texts::kLogTxHeader << u'\n' << meter::HexLine(tx) << u'\n' << texts::kLogRxHeader << u'\n'
                << meter::HexLine(rx) << u'\n';
        };
        if (!exchange.resetTx.isEmpty())
            pair(exchange.resetTx, exchange.resetRx);
        // Every telegram that went out: a repeated try sends the same bytes
        // again; the answer belongs to the last.
        for (int i = 1; i < lastTries; ++i)
            err << texts::kLogTxHeader << u'\n' << meter::HexLine(exchange.tx) << u'\n';
        pair(exchange.tx, exchange.rx);
        for (const QString &line : exchange.tries)
            err << line << u'\n';
        err.flush();
    }

    // Returns only on success (a broadcast's silence included).
    void report(const session::Result &result)
    {
        if (!result.Ok())
            fail(result);
    }

    void confirm(uint8_t address, const QString &acknowledged, const QString &broadcast)
    {
        if (json())
            out << QJsonDocument(Exchanged(address, lastExchange, lastTries)).toJson(QJsonDocument::Compact) << Qt::endl;
        else
            out << (address == mbus::kAddressBroadcast ? broadcast : acknowledged) << Qt::endl;
    }

    int read()
    {
        const int maxTelegrams =
            number(QStringLiteral("max-telegrams"), 1, kMaxTelegramsLimit, texts::kCliRangeMaxTelegrams);
        const uint8_t address = checkAddress();
        // The window would go on with whatever it received before; here
        // nothing was, and no meter answers a broadcast.
        if (address == mbus::kAddressBroadcast)
            refuse(texts::kAbortCaption, texts::kCliReadBroadcast);
        open();
        // Every telegram the meter has to send, up to the limit; the fixed
        // fields of the known meter come from the first. With --secondary
        // the first is the answer that proved the selection.
        const int limit = maxTelegrams > 0 ? maxTelegrams : kMaxTelegramsDefault;
        const session::MultiReadResult r =
            secondary ? bus->ReadAll(address, limit, select()) : bus->ReadAll(address, limit);
        report(r);
        const ReadRecords records = JoinRecords(r.decoded, r.moreRecords);
        if (json())
            out << MeterJson(address, r.header, r.answer, r.known, &records) << Qt::endl;
        else
            out << (r.known ? MeterText(r.header, r.answer) : IdentityText(r.header))
                << RecordsText(r.header, records) << Qt::flush;
        if (!r.known)
            fail(session::MeterSession::UnknownMeter());
        return kExitOk;
    }

    // A radio group from its option: enabled with the item's index, or
    // disabled when the option is not given.
    meter::RadioChoice radio(const QString &option, const auto &items)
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
    config::WriteAccess writeAccess()
    {
        if (!a.isSet(QStringLiteral("write-access")))
            return settings.writeAccess;
        const config::WriteAccess access =
            config::WriteAccess::FromText(a.value(QStringLiteral("write-access")), texts::kCliWriteAccessOrigin);
        if (!access.Usable())
            usage(access.problem);
        return access;
    }

    QString now(const QString &format) const
    {
        return (env.clock ? env.clock() : QDateTime::currentDateTime()).toString(format);
    }

    // A value whose form the option does not accept: exit 2 naming the
    // option, the value and what is accepted.
    void requireForm(const QString &option, const QString &pattern, const QString &accepted)
    {
        if (a.isSet(option) && !Matches(pattern, a.value(option)))
            usage(texts::kCliBadValue.arg(option, a.value(option), accepted));
    }

    // The write's refusal as a one-line message; an energy bound is named in
    // kWh, the unit of the option.
    [[noreturn]] void refuseWrite(const session::WriteResult &refused, const meter::RadioChoice &ns)
    {
        session::WriteResult r = refused;
        if (r.field == meter::WriteField::Aeb || r.field == meter::WriteField::Aea)
            r.text = texts::kCliEnergyTooLarge.arg(r.field == meter::WriteField::Aeb ? texts::kCliImportEnergy
                                                                                    : texts::kCliExportEnergy,
                                                   meter::ThreeDecimalText(int32_t(meter::EnergyBound(ns))));
        fail(r);
    }

    int write()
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

        const auto field = [this](const QString &option, auto form, const QString &nowFormat) -> meter::TextField {
            if (!a.isSet(option))
                return {};
            const QString value = a.value(option);
            return {form(!nowFormat.isEmpty() && value == u"now" ? now(nowFormat) : value), true};
        };
        in.pAdr = field(QStringLiteral("primary-address"), [](const QString &v) { return DigitsField(v, 3); },
                        QString());
        in.id = field(QStringLiteral("id"), [](const QString &v) { return DigitsField(v, 8); }, QString());
        in.nst = field(QStringLiteral("next-due"), DateTimeField, QString());
        in.azp = field(QStringLiteral("clock"), DateTimeField, QStringLiteral("dd.MM.yy_hh:mm"));
        in.fda = field(QStringLiteral("fabrication-date"), DateField, QStringLiteral("dd.MM.yy"));
        in.aeb = field(QStringLiteral("import-energy"), EnergyField, QString());
        in.aea = field(QStringLiteral("export-energy"), EnergyField, QString());
        in.hersteller = field(QStringLiteral("manufacturer"), LettersField, QString());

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

        // Read-modify-write: the telegram always carries the primary address
        // and the ID, so what is not given is sent back as the meter holds
        // it; the characteristics byte likewise keeps the groups not given.
        open();
        const session::ReadResult before = readMeter(address);
        report(before);
        if (!before.known)
            fail(session::MeterSession::UnknownMeter());
        const meter::IdentityTexts identity = meter::IdentityFromHeader(before.header);
        const meter::Characteristics held =
            meter::DecodeCharacteristics(meter::DecodeMeterValues(before.answer).characteristics);
        if (!in.pAdr.enabled)
            in.pAdr = {identity.pAdr.rightJustified(3, u' '), true};
        if (!in.id.enabled)
            in.id = {identity.id, true};
        const bool characteristics = in.ns.enabled || in.es.enabled || in.bg.enabled;
        const auto keep = [characteristics](meter::RadioChoice &choice, int heldIndex) {
            if (!choice.enabled)
                choice = {characteristics, heldIndex};
        };
        keep(in.ns, held.ns);
        keep(in.es, held.es);
        keep(in.bg, held.bg);
        // The energy bound follows the rated current the meter holds unless
        // --rated-current names another.
        if (const auto refused = session::MeterSession::CheckWrite(in, access))
            refuseWrite(*refused, in.ns);

        bus->Pause(session::MeterSession::kCommandPauseMs);
        const session::WriteResult written = bus->Write(address, in, access);
        report(written);
        writeExchange = lastExchange;
        writeTries = lastTries;
        if (a.isSet(QStringLiteral("no-verify"))) {
            if (json())
                out << WriteJson(address, in, given, nullptr, {}) << Qt::endl;
            else
                out << texts::kCliWritten << Qt::endl;
            return kExitOk;
        }

        // An acknowledgement proves nothing: a meter acknowledges a
        // manufacturer block behind a wrong write-access value and ignores
        // it. Read back and compare each value sent.
        bus->Pause(session::MeterSession::kCommandPauseMs);
        const session::ReadResult after = bus->Read(address);
        report(after);
        const QStringList differing = Differences(in, given, after);
        if (json())
            out << WriteJson(address, in, given, &after, differing) << Qt::endl;
        if (!differing.isEmpty())
            fail(kExitNotTaken, texts::kCliNotTaken.arg(differing.join(QStringLiteral(", "))));
        if (!json())
            out << texts::kCliWrittenVerified << Qt::endl;
        return kExitOk;
    }

    bool json() const { return a.isSet(QStringLiteral("json")); }

    // The write as a station log keeps it: each value given as sent and as
    // read back, under the key a read's JSON uses for it, and which differ.
    QString WriteJson(uint8_t address, const meter::WriteInput &in, const QStringList &given,
                      const session::ReadResult *after, const QStringList &differing) const
    {
        const QJsonObject readBack =
            after ? QJsonDocument::fromJson(MeterJson(address, after->header, after->answer, true).toUtf8()).object()
                  : QJsonObject();
        QJsonObject sent, back;
        for (const QString &option : given) {
            const WrittenValue v = SentValue(option, in);
            sent.insert(v.key, v.value);
            if (after)
                back.insert(v.key, readBack.value(v.key));
        }
        QJsonObject j = Exchanged(address, writeExchange, writeTries);
        j.insert(QStringLiteral("sent"), sent);
        if (after) {
            j.insert(QStringLiteral("readBack"), back);
            j.insert(QStringLiteral("differing"), QJsonArray::fromStringList(differing));
        }
        j.insert(QStringLiteral("verified"), after != nullptr && differing.isEmpty());
        return QString::fromUtf8(QJsonDocument(j).toJson(QJsonDocument::Compact));
    }

    // What the last command telegram was and how it went.
    QJsonObject Exchanged(uint8_t address, const session::ExchangeRecord &exchange, int tries) const
    {
        QJsonObject j;
        j.insert(QStringLiteral("command"), a.command->name);
        j.insert(QStringLiteral("address"), address);
        j.insert(QStringLiteral("telegramHex"), QString::fromLatin1(exchange.tx.toHex().toUpper()));
        j.insert(QStringLiteral("answerHex"), QString::fromLatin1(exchange.rx.toHex().toUpper()));
        j.insert(QStringLiteral("outcome"), address == mbus::kAddressBroadcast ? QStringLiteral("broadcast")
                                                                               : QStringLiteral("acknowledged"));
        j.insert(QStringLiteral("tries"), tries);
        return j;
    }

    // A sent value under the read's JSON key, in the read's JSON type.
    struct WrittenValue {
        QString key;
        QJsonValue value;
    };
    static WrittenValue SentValue(const QString &option, const meter::WriteInput &in)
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
        if (option == u"--id")
        {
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

    // The options among `given` whose value the read-back answer does not
    // hold. A clock may have moved on by a minute meanwhile.
    static QStringList Differences(const meter::WriteInput &in, const QStringList &given,
                                   const session::ReadResult &after)
    {
        const meter::MeterValues v = meter::DecodeMeterValues(after.answer);
        const meter::MeterData d = meter::DecodeMeterData(after.answer, after.header.Status);
        const meter::IdentityTexts identity = meter::IdentityFromHeader(after.header);
        const meter::Characteristics held = meter::DecodeCharacteristics(v.characteristics);
        const auto dateTime = [](const QString &text) {
            return QDateTime::fromString(QString(text).replace(u' ', u'0'), QStringLiteral("dd.MM.yy_hh:mm"));
        };
        QStringList differing;
        for (const QString &option : given) {
            bool same = true;
            if (option == u"--primary-address")
                same = meter::ReadNumber(in.pAdr.text).value == after.header.PrimaryAddress;
            else if (option == u"--id")
                same = meter::EncodeId(in.id.text) == meter::EncodeId(identity.id);
            else if (option == u"--next-due")
                same = meter::EncodeDateTime(in.nst.text) == meter::EncodeDateTime(d.nst);
            else if (option == u"--clock") {
                const QDateTime sent = dateTime(in.azp.text), held = dateTime(d.azp);
                same = sent.isValid() && held.isValid() && sent.secsTo(held) >= 0 && sent.secsTo(held) <= 60;
                if (!sent.isValid())
                    same = meter::EncodeDateTime(in.azp.text) == meter::EncodeDateTime(d.azp);
            } else if (option == u"--fabrication-date")
                same = meter::EncodeDateTime(in.fda.text) == meter::EncodeDateTime(d.fda);
            else if (option == u"--import-energy")
                same = meter::EncodeEnergy(in.aeb.text) == v.importEnergy;
            else if (option == u"--export-energy")
                same = meter::EncodeEnergy(in.aea.text) == v.exportEnergy;
            else if (option == u"--manufacturer")
                same = in.hersteller.text.toUpper() == after.header.Manufacturer;
            else if (option == u"--rated-current")
                same = in.ns.index == held.ns;
            else if (option == u"--input-voltage")
                same = in.es.index == held.es;
            else if (option == u"--device-type")
                same = in.bg.index == held.bg;
            if (!same)
                differing.append(option);
        }
        return differing;
    }

    int reset()
    {
        const uint8_t address = checkAddress();
        open();
        if (secondary)
            select();
        report(bus->Reset(address));
        confirm(address, texts::kCliResetDone,
                texts::kCliResetBroadcast);
        return kExitOk;
    }

    int freeze()
    {
        // Every meter on the bus; none answers.
        open();
        report(bus->Freeze());
        confirm(mbus::kAddressBroadcast, texts::kCliFreezeSent, texts::kCliFreezeSent);
        return kExitOk;
    }

    int baud()
    {
        const QString text = a.positionals.first();
        const int index = text == u"300" ? 0 : text == u"2400" ? 1 : text == u"9600" ? 2 : -1;
        if (index < 0)
            usage(texts::kCliBadMeterBaud.arg(text));
        const uint8_t address = checkAddress();
        // Sent and acknowledged at the PC's present rate.
        open();
        if (secondary)
            select();
        report(bus->SetMeterBaudRate(address, index));
        // The meter listens at its new rate from now on: so does its
        // deselection.
        if (secondary)
            bus->SetBaudRate(index == 0 ? br300 : index == 1 ? br2400 : br9600);
        confirm(address,
                texts::kCliMeterBaudSet.arg(text),
                texts::kCliMeterBaudBroadcast.arg(text));
        return kExitOk;
    }

    int rtc()
    {
        const QString state = a.positionals.first();
        if (state != u"on" && state != u"off")
            usage(texts::kCliRtcOnOff.arg(state));
        // The window opens the calibration mode in the factory mode only.
        refuseWithoutFactoryMode(texts::kCliRtcMode);
        const uint8_t address = checkAddress();
        open();
        if (secondary)
            select();
        // Off is the application reset: the meter has no telegram of its own for it.
        report(bus->Rtc(address, state == u"on"));
        confirm(address,
                state == u"on" ? texts::kCliRtcOn
                               : texts::kCliRtcOff,
                texts::kCliSentBroadcast);
        return kExitOk;
    }

    void clearProgress()
    {
        if (progressShown) {
            err << "\r\033[K" << Qt::flush;
            progressShown = false;
        }
    }

    int scan()
    {
        if (a.isSet(QStringLiteral("secondary")))
            return scanSecondary();
        int first = 0, last = 250;
        if (a.isSet(QStringLiteral("range"))) {
            const QString text = a.value(QStringLiteral("range"));
            const QRegularExpressionMatch m =
                QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{1,3})(?:-([0-9]{1,3}))?")))
                    .match(text);
            if (m.hasMatch()) {
                first = m.captured(1).toInt();
                last = m.captured(2).isEmpty() ? first : m.captured(2).toInt();
            }
            if (!m.hasMatch() || first > last || last > 250)
                usage(texts::kCliBadRange.arg(text));
        }
        const int timeout = timeoutMs > 0 ? timeoutMs : ScanTimeoutMs(baudValue);
        const int tries = retries > 0 ? retries + 1 : 1;

        open();
        // Each meter is printed as it is found; a long scan shows its
        // progress on a terminal.
        session::ScanObserver observer;
        observer.asking = [&](int address, int found) {
            checkInterrupt();
            if (!env.progress || quiet)
                return;
            err << texts::kCliScanProgress.arg(address).arg(first).arg(last).arg(found) << Qt::flush;
            progressShown = true;
        };
        observer.found = [&](const session::ScanHit &hit, int found) {
            clearProgress();
            if (json())
                return; // one array at the end
            if (found == 1)
                out << texts::kCliScanHeader << Qt::endl;
            out << QStringLiteral("%1  %2  %3  %4")
                       .arg(hit.address, 7)
                       .arg(hit.identity.id, -8)
                       .arg(hit.identity.hersteller, -10)
                       .arg(hit.identity.generation)
                << Qt::endl;
        };
        const session::ScanResult r = bus->Scan(first, last, timeout, observer, tries);
        clearProgress();
        report(r);
        if (json()) {
            QJsonArray meters;
            for (const session::ScanHit &hit : r.meters) {
                meters.append(QJsonObject{{QStringLiteral("address"), hit.address},
                                          {QStringLiteral("id"), hit.identity.id},
                                          {QStringLiteral("manufacturer"), hit.identity.hersteller},
                                          {QStringLiteral("generation"), hit.identity.generation.toInt(nullptr, 16)}});
            }
            out << QJsonDocument(meters).toJson(QJsonDocument::Compact) << Qt::endl;
        }
        if (r.meters.isEmpty())
            fail(kExitTimeout, texts::kCliNoMeterFound.arg(first).arg(last));
        return kExitOk;
    }

    // The wildcard tree search over the ID digits: each meter with its
    // identity and the primary address its answer carries, so that meters
    // sharing a primary address are told apart.
    int scanSecondary()
    {
        if (a.isSet(QStringLiteral("range")))
            usage(texts::kCliSecondaryAndRange);
        const QString maskText = a.value(QStringLiteral("secondary"));
        const meter::SecondaryAddress mask =
            maskText.isEmpty() ? meter::SecondaryAddress() : secondaryAddress(maskText);
        const int tries = retries > 0 ? retries + 1 : 1;

        open();
        const auto row = [](const TMeterHeader &h) {
            return QStringLiteral("%1  %2  %3  %4  %5")
                .arg(h.Id, -8)
                .arg(h.Manufacturer, -10)
                .arg(Hex2(h.Version), -7)
                .arg(Hex2(h.Medium), -6)
                .arg(h.PrimaryAddress);
        };
        session::SecondaryScanObserver observer;
        observer.selecting = [&](const meter::SecondaryAddress &current, int found) {
            checkInterrupt();
            if (!env.progress || quiet)
                return;
            err << texts::kCliSecondaryScanProgress.arg(current.Text()).arg(found) << Qt::flush;
            progressShown = true;
        };
        observer.found = [&](const session::SecondaryHit &hit, int found) {
            clearProgress();
            if (json())
                return; // one array at the end
            if (found == 1)
                out << texts::kCliSecondaryScanHeader << Qt::endl;
            out << row(hit.header) << Qt::endl;
        };
        // The link's own time-out for each telegram unless --timeout gives one.
        const session::SecondaryScanResult r = bus->ScanSecondary(mask, std::max(timeoutMs, 0), observer, tries);
        clearProgress();
        report(r);
        if (json()) {
            QJsonArray meters;
            for (const session::SecondaryHit &hit : r.meters) {
                const TMeterHeader &h = hit.header;
                meters.append(QJsonObject{{QStringLiteral("id"), h.Id},
                                          {QStringLiteral("manufacturer"), h.Manufacturer},
                                          {QStringLiteral("version"), h.Version},
                                          {QStringLiteral("medium"), h.Medium},
                                          {QStringLiteral("primaryAddress"), h.PrimaryAddress},
                                          {QStringLiteral("shared"), false}});
            }
            for (const QString &id : r.sharedIds) {
                meters.append(QJsonObject{{QStringLiteral("id"), id},
                                          {QStringLiteral("manufacturer"), QJsonValue()},
                                          {QStringLiteral("version"), QJsonValue()},
                                          {QStringLiteral("medium"), QJsonValue()},
                                          {QStringLiteral("primaryAddress"), QJsonValue()},
                                          {QStringLiteral("shared"), true}});
            }
            out << QJsonDocument(meters).toJson(QJsonDocument::Compact) << Qt::endl;
        } else {
            for (const QString &id : r.sharedIds)
                out << texts::kCliSharedId.arg(id) << Qt::endl;
        }
        if (r.meters.isEmpty() && r.sharedIds.isEmpty())
            fail(kExitTimeout, texts::kCliNoSecondaryFound.arg(mask.Text()));
        return kExitOk;
    }

    static QString Hex2(uint8_t value) { return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper(); }

    const Arguments &a;
    QTextStream &out;
    QTextStream &err;
    const Environment &env;
    config::Settings settings;
    QString port;
    TBaudRate rate = br2400;
    int baudValue = 2400;
    bool verbose = false;
    bool quiet = false;
    int timeoutMs = -1; // --timeout; -1: the link's own
    int retries = -1;   // --retries; -1: the link's own
    bool progressShown = false;
    int &interruptedBy;
    session::ExchangeRecord lastExchange;
    int lastTries = 0;
    session::ExchangeRecord writeExchange; // the write's own, for its JSON
    int writeTries = 0;
    QEventLoop *pauseLoop = nullptr;
    QObject context; // ends the connection to the interrupt watch with the invocation
    std::unique_ptr<session::MeterSession> bus;
    std::optional<meter::SecondaryAddress> secondary; // --secondary
    bool selection = false; // a selection may have left meters selected
};

} // namespace

QString IniFileProblem(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!info.exists())
        return texts::kCliIniMissing;
    if (info.isDir())
        return texts::kCliIniDirectory;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return texts::kCliIniUnreadable.arg(file.errorString());
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return texts::kCliIniUnreadable.arg(file.errorString());
    if (content.contains('\0'))
        return texts::kCliIniBinary;
    // Every line is blank, a comment, a [section] or a key=value pair.
    int number = 0;
    for (const QByteArray &raw : content.split('\n')) {
        ++number;
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[') ? line.endsWith(']') : line.indexOf('=') > 0)
            continue;
        return texts::kCliIniSyntax.arg(number);
    }
    return QString();
}

Environment ProcessEnvironment()
{
    Environment env;
    // The window's configuration file, so that both share port map and mode.
    env.iniFileName = MakeIniFileName(QStringLiteral("qzrmbus"), QDir::currentPath());
    env.factoryCode = qEnvironmentVariable(qPrintable(kFactoryCodeVariable));
    env.factoryCodeHash = BuiltInFactoryCodeHash();
    env.progress = isatty(STDERR_FILENO) != 0;
    env.clock = [] { return QDateTime::currentDateTime(); };
    return env;
}

int ScanTimeoutMs(int baud)
{
    // After the REQ_UD2, five characters.
    return session::MeterSession::ScanTimeoutMs(5, baud);
}

int Run(const QStringList &arguments, QTextStream &out, QTextStream &err, const Environment &env)
{
    const ParseResult parsed = ParseArguments(arguments);
    if (!parsed.arguments) {
        err << kProgram << QStringLiteral(": ") << parsed.error << u'\n';
        const CommandSpec *command = arguments.isEmpty() ? nullptr : FindCommand(arguments.first());
        if (command)
            err << QStringLiteral("Mehr mit: %1 %2 --help").arg(kProgram, command->name) << Qt::endl;
        else
            err << OverviewHelp() << Qt::flush;
        return kExitUsage;
    }
    const Arguments &a = *parsed.arguments;
    if (a.version) {
        out << texts::kCliVersion.arg(kProgram, env.version, env.commit) << Qt::endl;
        return kExitOk;
    }
    if (a.help) {
        out << (a.command ? CommandHelp(*a.command) : OverviewHelp()) << Qt::flush;
        return kExitOk;
    }

    // A file named on purpose must be there and readable; only the default
    // file may be missing without a word.
    if (a.isSet(QStringLiteral("ini"))) {
        const QString problem = IniFileProblem(a.value(QStringLiteral("ini")));
        if (!problem.isEmpty()) {
            err << kProgram << QStringLiteral(": ")
                << texts::kCliBadIni.arg(QDir::toNativeSeparators(a.value(QStringLiteral("ini"))), problem)
                << Qt::endl;
            return kExitUsage;
        }
    }

    int interruptedBy = 0;
    int code = kExitOk;
    std::optional<Invocation> invocation;
    try {
        invocation.emplace(a, out, err, env, interruptedBy);
        code = invocation->run();
    } catch (const Exit &exit) {
        code = exit.code;
    } catch (const ECommError &error) {
        // Raised while the port opens or during an exchange: the window's
        // message, then the line its log adds. An interrupt closes the port
        // and ends up here too, without either.
        if (!interruptedBy) {
            err << texts::kSerialErrorPrefix << Text(error.Message().trimmed()) << Qt::endl;
            if (const QString line = invocation ? invocation->portFailure(error) : QString(); !line.isEmpty())
                err << line << Qt::endl;
        }
        code = kExitPort;
    }
    out.flush();
    // The invocation goes first: its port is closed before the message.
    invocation.reset();
    if (interruptedBy) {
        err << texts::kCliInterrupted.arg(interruptedBy == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT"),
                                          a.command->name)
            << Qt::endl;
        return kExitInterrupted;
    }
    return code;
}

} // namespace cli
