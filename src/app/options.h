#pragma once
// The window program's command line. It is read before the application
// object exists, so that --help and --version answer without a display;
// everything that is not one of these options is left to Qt (-platform,
// -style and the like) and checked again once Qt has taken its own.
//
//   qzrmbus                   qzrmbus.ini in the working directory
//   qzrmbus --ini FILE        that file
//   qzrmbus --xdg-config      $XDG_CONFIG_HOME/qzrmbus/qzrmbus.ini (the menu entry)

#include "config_location.h"

#include <QString>
#include <QStringList>

struct TWindowOptions {
    bool help = false;
    bool version = false;
    bool xdgConfig = false;  // --xdg-config
    QString iniFile;         // --ini, as given
    QStringList unknown;     // arguments that are not ours, Qt's own among them
    QString error;           // a malformed option of ours; empty when none
};

// The arguments behind the program name.
TWindowOptions ParseWindowOptions(const QStringList &arguments);

// The texts of --help and --version, and the hint after a wrong option.
QString WindowHelpText();
QString WindowVersionText();
QString WindowUsageHint();

// The configuration file the options choose: --ini's file, made absolute
// against the working directory; else with --xdg-config the user's
// configuration folder; else the working-directory rule (an empty name).
// --ini wins over --xdg-config.
config::IniLocation IniLocationFor(const TWindowOptions &options, const QString &workingDirectory,
                                   const QString &xdgConfigHome, const QString &home);
