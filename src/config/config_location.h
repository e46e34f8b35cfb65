#pragma once
// Where the window keeps its configuration file. Started from a terminal it
// follows the working-directory rule (qzrmbus.ini where it was started, so a
// bench folder keeps its own); started from the desktop menu, whose working
// directory is the home folder, it uses the user's configuration folder of
// the XDG base directory rules instead; a file may also be named outright.

#include <QString>

namespace config {

struct IniLocation {
    // Absolute path of the file; empty: the working-directory rule.
    QString fileName;
    // The folder is the program's own: it is created, with its missing
    // parents, when the file is first written.
    bool createFolder = false;
};

// $XDG_CONFIG_HOME/qzrmbus/qzrmbus.ini. An XDG_CONFIG_HOME that is unset,
// empty or not absolute counts as ~/.config, as the XDG rules say.
QString XdgIniFileName(const QString &xdgConfigHome, const QString &home);

// Creates the folder of `fileName` and every missing parent, readable for
// the user only (0700), as the XDG rules ask of a configuration folder.
// True when the folder exists afterwards.
bool CreateIniFolder(const QString &fileName);

} // namespace config
