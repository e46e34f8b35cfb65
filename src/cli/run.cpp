// qzrmbus-cli's entry: parse the command line, answer help and version,
// check a named configuration file, run the command and turn what ended it
// into its exit code and message.
#include "cli.h"

#include "cli_args.h"
#include "port.h"
#include "inifile.h"
#include "invocation.h"
#include "meter_session.h"
#include "output_json.h"
#include "store.h"
#include "cli_texts.h"
#include "texts.h"

#include <QDir>

#include <csignal>
#include <optional>
#include <unistd.h>

namespace cli {

Environment ProcessEnvironment()
{
    Environment env;
    // The window's configuration file, so that both share port map and mode.
    env.iniFileName = MakeIniFileName(QStringLiteral("qzrmbus"), QDir::currentPath());
    env.factoryCode = qEnvironmentVariable(qPrintable(kFactoryCodeVariable));
    env.factoryCodeHash = BuiltInFactoryCodeHash();
    env.progress = isatty(STDERR_FILENO) != 0;
    env.clock = [] { return QDateTime::currentDateTime(); };
    env.recordLocation = record::Store::DefaultLocation();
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
    if (const std::optional<int> answered = AnswerWithoutCommand(parsed, arguments, out, err, env))
        return *answered;
    const Arguments &a = *parsed.arguments;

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
    QString recordIncomplete;
    int code = kExitOk;
    std::optional<Invocation> invocation;
    try {
        invocation.emplace(a, out, err, env, interruptedBy, recordIncomplete);
        code = invocation->run();
    } catch (const Exit &exit) {
        code = exit.code;
    } catch (const PortError &error) {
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
        code = kExitInterrupted;
    }
    // Whatever else the change did: its entry is not complete, so it is not
    // done.
    if (!recordIncomplete.isEmpty()) {
        err << Text(recordIncomplete) << Qt::endl;
        if (a.isSet(QStringLiteral("json")))
            out << output::RecordIncompleteJson(recordIncomplete) << Qt::endl;
        return kExitRecordIncomplete;
    }
    return code;
}

} // namespace cli
