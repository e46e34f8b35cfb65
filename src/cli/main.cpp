// qzrmbus-cli: the command-line companion of the QZR M-Bus tool, for test
// station scripts and remote benches. All logic lives in the qzr_cli library.
#include "cli.h"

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
    const int code = cli::Run(arguments, out, err, cli::ProcessEnvironment());
    out.flush();
    err.flush();
    return code;
}
