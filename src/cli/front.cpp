// The answers of qzrmbus-cli that need no line, no settings and no record.
// Qt Core alone: the program gives them before it loads its commands.
#include "cli.h"

#include "cli_args.h"
#include "cli_texts.h"

namespace cli {

std::optional<int> AnswerWithoutCommand(const ParseResult &parsed, const QStringList &arguments, QTextStream &out,
                                        QTextStream &err, const Environment &env)
{
    if (!parsed.arguments) {
        err << kProgram << QStringLiteral(": ") << parsed.error << u'\n';
        const CommandSpec *command = arguments.isEmpty() ? nullptr : FindCommand(arguments.first());
        if (command)
            err << QStringLiteral("Mehr mit: %1 %2 --help").arg(kProgram, command->name) << Qt::endl;
        else
            err << OverviewHelp() << Qt::flush;
        return kExitUsage;
    }
    const Arguments &a = *parsed.arguments;
    if (a.version) {
        out << texts::kCliVersion.arg(kProgram, env.version, env.commit) << Qt::endl;
        return kExitOk;
    }
    if (a.help) {
        out << (a.command ? CommandHelp(*a.command) : OverviewHelp()) << Qt::flush;
        return kExitOk;
    }
    return std::nullopt;
}

} // namespace cli
