#pragma once
// Command line of qzrmbus-cli: the commands, their options and help texts,
// and the parser that turns the arguments into a command with its values.
// Pure: no I/O, no port.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace cli {

struct OptionSpec {
    QString name;      // long name, used as "--name"
    QChar shortName;   // "-x", or a null QChar
    QString valueName; // empty: a flag without value
    QString help;
    // The value may be left out ("--name", or followed by another option);
    // it then maps to "".
    bool valueOptional = false;
};

struct CommandSpec {
    QString name;
    QString arguments;   // synopsis of the positional argument, empty if none
    QString summary;     // one line for the overview
    QString description; // the paragraph of the command's help
    QList<OptionSpec> options;
};

// Every command, in the order of the overview.
const QList<CommandSpec> &Commands();
const CommandSpec *FindCommand(const QString &name);

// The parsed command line.
struct Arguments {
    const CommandSpec *command = nullptr; // null: overview help only
    bool help = false;                    // -h/--help (or "help <command>")
    bool version = false;                 // --version
    QStringList positionals;
    QHash<QString, QString> values;       // by long name; a flag maps to ""

    bool isSet(const QString &name) const { return values.contains(name); }
    QString value(const QString &name, const QString &def = QString()) const { return values.value(name, def); }
};

struct ParseResult {
    std::optional<Arguments> arguments;
    QString error; // German, when arguments is empty
};

// Parses the arguments behind the program name: "<command> [options]
// [argument]", options as "--name value", "--name=value", "-x value" or
// "-xvalue"; "--" ends the options; "help [command]", "-h" and "--help" ask
// for help, "--version" for the version. Refused: no or an unknown
// command, an option the command does not have, a missing value, a value on
// a flag, an option given twice, a wrong number of positional arguments.
ParseResult ParseArguments(const QStringList &arguments);

// The overview of all commands, and the help of one command.
QString OverviewHelp();
QString CommandHelp(const CommandSpec &command);

} // namespace cli
