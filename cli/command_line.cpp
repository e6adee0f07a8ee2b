#include "cli/command_line.h"

#include <string_view>

namespace {

struct OptionValue {
    bool matched = false;
    std::optional<std::string> value;  // empty when the option came without one
};

// Matches "--name VALUE" and "--name=VALUE"; advances index past what it used.
OptionValue MatchValueOption(std::string_view name, const std::vector<std::string>& arguments, std::size_t& index)
{
    const std::string& argument = arguments[index];
    if (argument == name) {
        if (index + 1 >= arguments.size()) {
            return {true, std::nullopt};
        }
        ++index;
        return {true, arguments[index]};
    }
    if (argument.size() > name.size() && argument.compare(0, name.size(), name) == 0 && argument[name.size()] == '=') {
        return {true, argument.substr(name.size() + 1)};
    }
    return {};
}

Command Invalid(std::string error)
{
    Command command;
    command.kind = Command::Kind::Invalid;
    command.error = std::move(error);
    return command;
}

Command OfKind(Command::Kind kind)
{
    Command command;
    command.kind = kind;
    return command;
}

}  // namespace

Command ParseCommandLine(const std::vector<std::string>& arguments)
{
    Command command;
    command.kind = Command::Kind::Import;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
            operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            return OfKind(Command::Kind::Help);
        }
        if (argument == "--version") {
            return OfKind(Command::Kind::Version);
        }
        if (OptionValue sent = MatchValueOption("--sent", arguments, index); sent.matched) {
            if (!sent.value) {
                return Invalid("option --sent needs a value (the Sent folder's name; \"\" for none)");
            }
            command.options.sentName = *sent.value;
            continue;
        }
        if (OptionValue store = MatchValueOption("--store", arguments, index); store.matched) {
            if (!store.value || store.value->empty()) {
                return Invalid("option --store needs a directory");
            }
            command.options.storeDirectory = *store.value;
            continue;
        }
        if (OptionValue source = MatchValueOption("--source", arguments, index); source.matched) {
            const std::optional<SourceKind> kind = source.value ? SourceKindNamed(*source.value) : std::nullopt;
            if (!kind) {
                return Invalid("option --source needs one of export, profile, maildir, mbox");
            }
            command.options.source = *kind;
            continue;
        }
        return Invalid("unknown option " + argument);
    }
    if (operands.empty()) {
        return Invalid("no DIRECTORY given");
    }
    if (operands.size() > 1) {
        return Invalid("only one DIRECTORY can be imported per run, got " + std::to_string(operands.size()));
    }
    if (operands[0].empty()) {
        return Invalid("DIRECTORY is empty");
    }
    command.options.directory = operands[0];
    return command;
}

std::string UsageText()
{
    return "Usage: vellumir-import [--sent NAME] [--store DIR] [--source KIND] DIRECTORY\n"
           "Try 'vellumir-import --help' for more information.\n";
}

std::string HelpText()
{
    return "Usage: vellumir-import [--sent NAME] [--store DIR] [--source KIND] DIRECTORY\n"
           "\n"
           "Imports a tree of mail message files into the message store: every sub-directory of\n"
           "DIRECTORY becomes a mail folder of the same name, every file one message. DIRECTORY\n"
           "may also be a Thunderbird mail directory (Mail/Local Folders, an account's directory)\n"
           "or mbox files (one file, or a directory of *.mbox files): each mbox is then a folder.\n"
           "\n"
           "Options:\n"
           "  --sent NAME   the sub-directory of DIRECTORY that goes to the store's Sent Items\n"
           "                folder (default \"Sent\"; an empty NAME redirects none)\n"
           "  --store DIR   the store's location for this run (default: the store's own setting):\n"
           "                a directory, or a mail server as imaps://USER@HOST[:PORT] or\n"
           "                imap://USER@HOST[:PORT], whose password is asked for on the terminal\n"
           "                unless the settings name a password-file=\n"
           "  --source KIND what DIRECTORY is: export (a tree of message files), maildir (a\n"
           "                Thunderbird mail directory), mbox (mbox files) or profile (a whole\n"
           "                Thunderbird profile); by default decided from what it holds\n"
           "  --help        show this help and exit\n"
           "  --version     show the version and exit\n"
           "\n"
           "The import's log lines go to standard output. On a terminal, standard error shows a\n"
           "progress line; a summary follows the run there. Ctrl-C stops the run between two\n"
           "entries; a second Ctrl-C ends the program at once.\n"
           "\n"
           "Exit status:\n"
           "  0    every directory was imported\n"
           "  1    some directory ended with an error (see the log lines)\n"
           "  2    the run failed (the reason is on standard error)\n"
           "  64   the command line was wrong\n"
           "  129  the run was stopped by SIGHUP\n"
           "  130  the run was stopped with Ctrl-C\n"
           "  143  the run was stopped by SIGTERM\n";
}

std::string VersionText() { return "vellumir-import " VELLUMIR_VERSION "\n"; }
