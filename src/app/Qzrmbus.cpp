// qzrmbus: M-Bus master for the QZR electricity meter. One window, Form1;
// closing it ends the program. The command line only chooses the
// configuration file (see options.h).

#include "Qzrmain.h"
#include "application.h"
#include "desktop.h"
#include "options.h"

#include <QDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Read before the application object exists: --help and --version must
    // answer on a console without a display.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const TWindowOptions options = ParseWindowOptions(arguments);
    if (options.help || options.version) {
        std::fputs(qPrintable(options.help ? WindowHelpText() : WindowVersionText()), stdout);
        return 0;
    }
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "qzrmbus: %s\n%s", qPrintable(options.error), qPrintable(WindowUsageHint()));
        return 2;
    }

    TQzrApplication app(argc, argv);
    // Qt has taken its own options out of the command line; what is left and
    // not ours is a mistake, not something to ignore without a word.
    const QStringList unknown = ParseWindowOptions(QCoreApplication::arguments().mid(1)).unknown;
    if (!unknown.isEmpty()) {
        std::fprintf(stderr, "qzrmbus: Unbekannte Option: %s\n%s", qPrintable(unknown.first()),
                     qPrintable(WindowUsageHint()));
        return 2;
    }
    // One look on every desktop, the one the window's geometry was checked in.
    QApplication::setStyle(QStringLiteral("Fusion"));
    // Its fonts, Qt's German texts and its icon, whatever the system has.
    SetUpDesktopApplication();
    TForm1 Form1(nullptr, IniLocationFor(options, QDir::currentPath(), qEnvironmentVariable("XDG_CONFIG_HOME"),
                                         QDir::homePath()));
    Form1.show();
    return app.exec();
}
