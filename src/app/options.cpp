#include "options.h"

#include <QDir>

TWindowOptions ParseWindowOptions(const QStringList &arguments)
{
    TWindowOptions o;
    bool iniGiven = false;
    const auto takeIni = [&](const QString &value) {
        if (iniGiven && o.error.isEmpty())
            o.error = QStringLiteral("Option --ini ist mehrfach angegeben.");
        else if (value.isEmpty() && o.error.isEmpty())
            o.error = QStringLiteral("Option --ini braucht einen Wert (Datei).");
        iniGiven = true;
        o.iniFile = value;
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        if (arg == u"-h" || arg == u"--help")
            o.help = true;
        else if (arg == u"--version")
            o.version = true;
        else if (arg == u"--xdg-config")
            o.xdgConfig = true;
        else if (arg == u"--ini")
            takeIni(i + 1 < arguments.size() ? arguments.at(++i) : QString());
        else if (arg.startsWith(QLatin1String("--ini=")))
            takeIni(arg.mid(6));
        else
            o.unknown << arg;
    }
    return o;
}

QString WindowHelpText()
{
    return QStringLiteral(
        "Aufruf: qzrmbus [--ini <datei> | --xdg-config]\n"
        "\n"
        "QZR-Energiezähler über M-Bus auslesen und parametrieren (Fenster).\n"
        "\n"
        "Optionen:\n"
        "  --ini <datei>   Konfigurationsdatei. Standard: qzrmbus.ini im Arbeitsverzeichnis.\n"
        "  --xdg-config    Konfigurationsdatei im Konfigurationsordner des Benutzers:\n"
        "                  $XDG_CONFIG_HOME/qzrmbus/qzrmbus.ini (Standard ~/.config/qzrmbus/),\n"
        "                  beim ersten Schließen mit dem Ordner angelegt. So startet der\n"
        "                  Menüeintrag das Programm. --ini hat Vorrang.\n"
        "  -h, --help      Diese Hilfe anzeigen.\n"
        "  --version       Versionsnummer anzeigen.\n"
        "\n"
        "Dazu die Optionen von Qt, etwa -platform oder -style.\n");
}

QString WindowVersionText()
{
    return QStringLiteral("qzrmbus " QZR_VERSION "\n");
}

QString WindowUsageHint()
{
    return QStringLiteral("Mehr mit: qzrmbus --help\n");
}

config::IniLocation IniLocationFor(const TWindowOptions &options, const QString &workingDirectory,
                                   const QString &xdgConfigHome, const QString &home)
{
    if (!options.iniFile.isEmpty())
        return {QDir::cleanPath(QDir(workingDirectory).absoluteFilePath(options.iniFile)), false};
    if (options.xdgConfig)
        return {config::XdgIniFileName(xdgConfigHome, home), true};
    return {};
}
