// qzrmbus-cli: the command-line companion of the QZR M-Bus tool, for test
// station scripts and remote benches. All logic lives in the qzr_cli library.
#include "build_commit.h"
#include "cli.h"
#include "interrupts.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qzrmbus-cli"));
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
