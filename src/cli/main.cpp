// qzrmbus-cli: the command-line companion of the QZR M-Bus tool, for test
// station scripts and remote benches. All logic lives in the qzr_cli library;
// the program answers what needs Qt Core alone and loads the commands module
// for the rest (see commands_module.h).
#include "build_commit.h"
#include "cli.h"
#include "cli_args.h"
#include "cli_texts.h"
#include "commands_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace {

// The entry of the commands module; nullptr with the loader's reason in
// `error` when the module is missing or broken.
cli::CommandsEntry LoadCommands(QString &error)
{
    const QDir programDir(QCoreApplication::applicationDirPath());
    for (const QString &dir : {programDir.filePath(QStringLiteral(QZR_CLI_MODULE_DIR)), programDir.path()}) {
        // Kept loaded until the process ends.
        QLibrary module(QDir(dir).filePath(QLatin1String(cli::kCommandsModule)));
        if (const auto entry = reinterpret_cast<cli::CommandsEntry>(module.resolve(cli::kCommandsEntry)))
            return entry;
        if (error.isEmpty())
            error = module.errorString();
    }
    return nullptr;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qzrmbus-cli"));
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    QTextStream out(stdout);
    QTextStream err(stderr);
    cli::Environment env;
    env.version = QStringLiteral(QZR_VERSION);
    env.commit = QString::fromLatin1(kBuildCommit);
    if (const std::optional<int> answered =
            cli::AnswerWithoutCommand(cli::ParseArguments(arguments), arguments, out, err, env))
        return *answered;
    QString error;
    const cli::CommandsEntry runCommand = LoadCommands(error);
    if (!runCommand) {
        err << cli::kProgram << QStringLiteral(": ") << texts::kCliModuleMissing.arg(error) << Qt::endl;
        return cli::kExitModuleMissing;
    }
    return runCommand();
}
