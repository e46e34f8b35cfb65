// qzrmbus-cli: the command-line companion of the QZR M-Bus tool, for test
// station scripts and remote benches. All logic lives in the qzr_cli library.
#include "build_commit.h"
#include "cli.h"
#include "interrupts.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char *argv[])
{
    // A series paints its labels, and painting text needs the GUI
    // application; a PDF needs no display, so the offscreen platform
    // serves wherever none is chosen.
    bool paints = false;
    for (int i = 2; argc > 1 && std::strcmp(argv[1], "serie") == 0 && i < argc; ++i)
        paints = paints || std::strncmp(argv[i], "--label-dir", 11) == 0;
    if (paints && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::unique_ptr<QCoreApplication> app =
        paints ? std::make_unique<QGuiApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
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
