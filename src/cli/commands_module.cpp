// The commands module of qzrmbus-cli (see commands_module.h): the process's
// command with the process's settings, interrupts and record.
#include "build_commit.h"
#include "cli.h"
#include "commands_module.h"
#include "interrupts.h"

#include <QCoreApplication>

#include <type_traits>

extern "C" Q_DECL_EXPORT int qzrmbus_cli_run_command()
{
    static_assert(std::is_same_v<decltype(&qzrmbus_cli_run_command), cli::CommandsEntry>);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    QTextStream out(stdout);
    QTextStream err(stderr);
    cli::InterruptWatch interrupts;
    cli::Environment env = cli::ProcessEnvironment();
    env.interrupts = &interrupts;
    env.version = QStringLiteral(QZR_VERSION);
    env.commit = QString::fromLatin1(kBuildCommit);
    const int code = cli::Run(arguments, out, err, env);
    out.flush();
    err.flush();
    return code;
}
