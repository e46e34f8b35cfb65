#pragma once
// qzrmbus-cli in two parts: the program answers the version, the help and a
// command line it cannot parse with Qt Core alone; every command runs in the
// commands module, which the program loads only then. The module carries
// the link, the session and the record, and with them Qt Network, Qt
// SerialPort and Qt SQL, whose loading and binding cost a process more CPU
// time than anything a command does. The window and the tests link the
// same code directly.

namespace cli {

// The module's file name without its platform's suffix, and where it is
// looked for: the installed location relative to the program's folder
// (QZR_CLI_MODULE_DIR, set by the build), then the program's own folder
// (the build tree).
inline constexpr char kCommandsModule[] = "qzrmbus-cli-commands";
// The module's entry: runs the command of the process's arguments and
// returns the exit code.
inline constexpr char kCommandsEntry[] = "qzrmbus_cli_run_command";
using CommandsEntry = int (*)();

} // namespace cli
