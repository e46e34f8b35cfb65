#include "invocation.h"

#include "exchange_texts.h"
#include "interrupts.h"
#include "output_json.h"
#include "port_texts.h"
#include "series_station.h"
#include "cli_texts.h"
#include "texts.h"

#include <QRegularExpression>
#include <QTimer>

namespace cli {

int ExitCodeOf(session::Status status)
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
    case session::Status::MeterError: return kExitMeterError;
    case session::Status::NotAnAnswer: return kExitNoAnswer;
    case session::Status::AddressRefused:
    case session::Status::InputRefused: return kExitRefused;
    case session::Status::WriteAccessInvalid: return kExitUsage;
    case session::Status::SeveralMeters: return kExitCollision;
    case session::Status::Declined:
    case session::Status::RateFixed: return kExitRefused;
    case session::Status::RecordUnavailable: return kExitRecord;
    }
    return kExitCommError;
}

QString Text(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("; ")).replace(u'\n', QStringLiteral("; "));
}

bool Matches(const QString &pattern, const QString &text)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

std::optional<session::BaudRate> BaudRateOf(const QString &text)
{
    const std::optional<session::BaudRate> rate = session::BaudRateFromValue(text.toInt());
    return rate && QString::number(session::BaudValue(*rate)) == text ? rate : std::nullopt;
}

std::optional<std::pair<int, int>> AddressRange(const QString &text)
{
    static const QRegularExpression range(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{1,3})(?:-([0-9]{1,3}))?")));
    const QRegularExpressionMatch m = range.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const int from = m.captured(1).toInt();
    const int to = m.captured(2).isEmpty() ? from : m.captured(2).toInt();
    if (from > to || to > 250)
        return std::nullopt;
    return std::pair{from, to};
}

Invocation::Invocation(const Arguments &args, QTextStream &out, QTextStream &err, const Environment &env,
                       int &interruptedBy, QString &recordIncomplete)
    : a(args), out(out), err(err), env(env),
      settings(config::Settings::Load(args.value(QStringLiteral("ini"), env.iniFileName))),
      interruptedBy(interruptedBy), recordIncomplete(recordIncomplete)
{
    // The process's default record unless the file names one.
    if (settings.recordLocation.isEmpty())
        settings.recordLocation = env.recordLocation;
    if (env.interrupts)
        QObject::connect(env.interrupts, &InterruptWatch::interrupted, &context, [this](int signal) {
            interrupt(signal);
        });
}

int Invocation::run()
{
    commonSettings();
    try {
        const int code = runCommand();
        deselect();
        return code;
    } catch (const Exit &) {
        // A change begun for a rate search or a selection that failed.
        if (bus)
            bus->EndPreparedChange(session::Result{session::Status::CommError, failure, QString()});
        deselect();
        throw;
    }
}

int Invocation::runCommand()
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
    if (name == u"protokoll")
        return protokoll();
    if (name == u"serie")
        return serie();
    return scan();
}

QString Invocation::portFailure(const PortError &error) const
{
    return bus ? porttext::Failed(bus->Link(), error) : QString();
}

void Invocation::fail(int code, const QString &message)
{
    failure = message;
    err << message << Qt::endl;
    throw Exit{code};
}

void Invocation::usage(const QString &message)
{
    fail(kExitUsage, kProgram + QStringLiteral(": ") + message + texts::kCliMoreHelp.arg(kProgram, a.command->name));
}

void Invocation::refuse(const QString &caption, const QString &text)
{
    fail(kExitRefused, caption + QStringLiteral(": ") + Text(text));
}

void Invocation::fail(const session::Result &result)
{
    // Interrupted: the end says so once, nothing else.
    if (result.status == session::Status::Aborted || interruptedBy)
        throw Exit{kExitInterrupted};
    fail(ExitCodeOf(result.status), result.caption + QStringLiteral(": ") + Text(result.text));
}

void Invocation::report(const session::Result &result)
{
    if (!result.Ok())
        fail(result);
}

void Invocation::commonSettings()
{
    port = a.isSet(QStringLiteral("port")) ? a.value(QStringLiteral("port")) : settings.port;
    if (port.trimmed().isEmpty())
        usage(texts::kCliNoPort);
    if (a.isSet(QStringLiteral("baud"))) {
        // "auto" searches the rate of the one meter a command goes to, "all"
        // scans at every rate; freeze goes to every meter and has neither.
        const QString baudText = a.value(QStringLiteral("baud"));
        const bool isScan = a.command->name == u"scan";
        const std::optional<session::BaudRate> chosen = BaudRateOf(baudText);
        if (baudText == u"auto" && !isScan && a.command->name != u"freeze")
            searchRate = true;
        else if (baudText == u"all" && isScan)
            everyRate = true;
        else if (!chosen)
            usage((isScan ? texts::kCliBadScanBaud : texts::kCliBadBaud).arg(baudText));
        else
            rate = *chosen;
    }
    verbose = a.isSet(QStringLiteral("verbose"));
    quiet = a.isSet(QStringLiteral("quiet"));
    timeoutMs = number(QStringLiteral("timeout"), 1, 60000, texts::kCliRangeTimeout);
    retries = number(QStringLiteral("retries"), 0, 9, texts::kCliRangeRetries);
}

int Invocation::number(const QString &option, int min, int max, const QString &accepted)
{
    if (!a.isSet(option))
        return -1;
    const QString text = a.value(option);
    const int value = Matches(QStringLiteral("[0-9]{1,5}"), text) ? text.toInt() : -1;
    if (value < min || value > max)
        usage(texts::kCliBadValue.arg(option, text, accepted));
    return value;
}

void Invocation::requireForm(const QString &option, const QString &pattern, const QString &accepted)
{
    if (a.isSet(option) && !Matches(pattern, a.value(option)))
        usage(texts::kCliBadValue.arg(option, a.value(option), accepted));
}

uint8_t Invocation::checkAddress()
{
    if (a.isSet(QStringLiteral("secondary"))) {
        if (a.isSet(QStringLiteral("address")))
            usage(texts::kCliSecondaryAndAddress);
        secondary = secondaryAddress(a.value(QStringLiteral("secondary")));
        return meter::kAddressSelected;
    }
    requireForm(QStringLiteral("address"), QStringLiteral("[0-9]{1,3}"), texts::kCliRangeConfigAddress);
    const auto address = session::MeterSession::CheckAddress(
        a.isSet(QStringLiteral("address")) ? a.value(QStringLiteral("address")).toInt() : session::kDefaultAddress);
    if (!address)
        fail(session::MeterSession::AddressRefused());
    return *address;
}

meter::SecondaryAddress Invocation::secondaryAddress(const QString &text)
{
    const std::optional<meter::SecondaryAddress> parsed = meter::ParseSecondaryAddress(text);
    if (!parsed)
        usage(texts::kCliBadValue.arg(QStringLiteral("secondary"), text, texts::kCliRangeSecondary));
    return *parsed;
}

session::ReadResult Invocation::select()
{
    const session::SelectResult s = bus->Select(*secondary);
    if (s.outcome != meter::SelectionOutcome::None || s.verificationTries > 0)
        selection = true;
    checkSelection(s);
    return s.read;
}

void Invocation::checkSelection(const session::SelectResult &s)
{
    report(s);
    if (s.outcome == meter::SelectionOutcome::None)
        fail(kExitNotSelected, texts::kCliNotSelected.arg(secondary->Text()));
    if (s.outcome == meter::SelectionOutcome::Collision)
        fail(kExitCollision, texts::kCliSelectionCollision.arg(secondary->Text()));
}

void Invocation::deselect()
{
    if (!selection || interruptedBy)
        return;
    selection = false;
    bus->Deselect();
}

bool Invocation::factoryMode() const
{
    QString code = a.value(QStringLiteral("factory-code"));
    if (!a.isSet(QStringLiteral("factory-code")))
        code = !env.factoryCode.isEmpty() ? env.factoryCode : settings.user;
    return OperatingModeFor(code, env.factoryCodeHash) == OperatingMode::Factory;
}

void Invocation::refuseWithoutFactoryMode(const QString &what)
{
    if (!factoryMode())
        refuse(texts::kAbortCaption, texts::kCliFactoryOnly.arg(what, kFactoryCodeVariable));
}

void Invocation::interrupt(int signal)
{
    interruptedBy = signal;
    if (pauseLoop)
        pauseLoop->quit();
    if (runningStation)
        runningStation->Cancel();
    if (bus)
        bus->Abort();
}

void Invocation::checkInterrupt() const
{
    if (interruptedBy)
        throw Exit{kExitInterrupted};
}

session::MeterSession &Invocation::session()
{
    if (bus)
        return *bus;
    bus = std::make_unique<session::MeterSession>();
    bus->UsePorts(settings.ports);
    record::Context context = record::ThisStation();
    context.version = env.version;
    context.commit = env.commit;
    context.mode = factoryMode() ? record::kModeFactory : record::kModeNormal;
    // Reads not recorded ([Protokoll] Lesen=0): a command that changes no
    // meter neither loads a database driver nor opens the store.
    const QString &name = a.command->name;
    const bool changes = name == u"write" || name == u"reset" || name == u"baud" || name == u"rtc" || name == u"freeze"
                         || name == u"serie";
    if (!changes && !settings.recordReads)
        return *bus;
    // The process's default file unless the caller gave another; checked
    // for damage only ahead of a change, a read goes on regardless.
    bus->UseRecord(session::OpenRecording(a.value(QStringLiteral("protokoll")), settings, context, store,
                                          changes ? record::Store::Access::WriteChecked
                                                  : record::Store::Access::Write));
    // Not recorded, yet the command goes on: said even with --quiet.
    bus->OnRecordWarning = [this](const QString &warning) {
        clearProgress();
        err << warning << Qt::endl;
    };
    bus->OnRecordIncomplete = [this](const QString &message) {
        if (recordIncomplete.isEmpty())
            recordIncomplete = message;
    };
    return *bus;
}

void Invocation::open()
{
    checkInterrupt();
    session();
    // The pause before a telegram ends early on an interrupt.
    bus->Pause = [this](int ms) {
        if (env.pausing)
            env.pausing(ms);
        QEventLoop loop;
        pauseLoop = &loop;
        QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
        pauseLoop = nullptr;
        checkInterrupt();
    };
    bus->OnExchange = [this](const session::ExchangeRecord &exchange) { log(exchange); };
    if (verbose)
        bus->OnLineStep = [this](const session::LineStep &step) { log(step); };
    // With -v, the log names the device the port stands for at each open.
    QObject::connect(&bus->Link(), &MbusPort::Opened, bus.get(), [this] {
        if (!verbose)
            return;
        clearProgress();
        err << porttext::Opened(bus->Link()) << Qt::endl;
    });
    // The rate first: a gateway that takes its line from the PC gets it once,
    // with the open.
    bus->SetBaudRate(rate);
    bus->OpenPort(port);
    // A scan sets its own per address.
    if (const int timeout = timeoutMs > 0 ? timeoutMs : env.responseTimeoutMs; timeout > 0)
        bus->SetResponseTimeout(timeout);
    if (retries >= 0)
        bus->SetTries(retries + 1);
}

void Invocation::openForChange(const QString &operation, uint8_t address)
{
    open();
    report(bus->PrepareChange(operation, secondary ? secondary->Text() : QString::number(address)));
}

void Invocation::findRate(uint8_t address)
{
    if (!searchRate)
        return;
    // A selection by secondary address holds at one rate only.
    if (secondary)
        usage(texts::kCliAutoAndSecondary);
    const session::BaudSearchResult found = bus->FindBaudRate(address);
    report(found);
    foundBaud = session::BaudValue(*found.rate);
    if (!json())
        out << texts::kCliRateFound.arg(*foundBaud) << Qt::endl;
}

QString Invocation::jsonLine(const QJsonObject &object) const
{
    return output::Json(object, foundBaud);
}

void Invocation::log(const session::ExchangeRecord &exchange)
{
    checkInterrupt();
    lastExchange = exchange;
}

void Invocation::log(const session::LineStep &step)
{
    clearProgress();
    // Each step carries the time it happened, to the millisecond, to line
    // the log up with what else happened on the line.
    const QString time = now().toString(QStringLiteral("HH:mm:ss.zzz "));
    switch (step.kind) {
    case session::LineStep::Kind::Sent:
        err << time << texts::kLogTxHeader << u'\n' << meter::HexLine(step.bytes) << u'\n';
        break;
    case session::LineStep::Kind::Ended:
        err << time << texts::kLogRxHeader << u'\n' << meter::HexLine(step.bytes) << u'\n';
        if (!step.reason.isEmpty())
            err << step.reason << u'\n';
        break;
    case session::LineStep::Kind::NotSent:
        err << time << step.reason << u'\n';
        break;
    }
    err.flush();
}

void Invocation::confirm(uint8_t address, const QString &acknowledged, const QString &broadcast)
{
    if (json())
        out << jsonLine(output::ExchangeObject(a.command->name, address, lastExchange, lastExchange.Tries()))
            << Qt::endl;
    else
        out << (address == mbus::kAddressBroadcast ? broadcast : acknowledged) << Qt::endl;
}

void Invocation::clearProgress()
{
    if (progressShown) {
        err << "\r\033[K" << Qt::flush;
        progressShown = false;
    }
}

bool Invocation::json() const
{
    return a.isSet(QStringLiteral("json"));
}

} // namespace cli
