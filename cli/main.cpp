// karvex: enrol, verify, synchronise, unlock and inspect OTP tokens from the
// command line, with an optional embedded token store. This file is the
// table of commands (each in its own file, command.h), "did you mean" for
// a mistyped one, help, version, and the one common exit.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <iostream>
#include <memory>

#include "command.h"
#include "config_defaults.h"
#include "karvex.h"
#include "printable.h"

using namespace karvex_cli;
using karvex_store::printable;

namespace {

// Levenshtein distance, for "did you mean".
size_t distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// "karvex store innit": the longest run of known command names, then the
// first word that names none; "did you mean" the nearest name there. false
// when the words name a command (or end in options and arguments).
bool unknown_command(const CLI::App& app, int argc, char** argv) {
    const CLI::App* current = &app;
    std::string path;
    for (int i = 1; i < argc && argv[i][0] != '-'; ++i) {
        const auto subcommands = current->get_subcommands({});
        if (subcommands.empty()) return false;  // the rest are arguments
        const std::string given = argv[i];
        const CLI::App* next = nullptr;
        std::string best;
        size_t best_distance = 3;
        for (const auto* sub : subcommands) {
            if (sub->get_name() == given) next = sub;
            const size_t d = distance(given, sub->get_name());
            if (d < best_distance) {
                best_distance = d;
                best = sub->get_name();
            }
        }
        if (next == nullptr) {
            std::cerr << "karvex: unknown command '" << path << printable(given) << "'"
                      << (best.empty() ? "" : "; did you mean '" + path + best + "'?")
                      << " (karvex help " << path << "lists them)\n";
            return true;
        }
        path += given + " ";
        current = next;
    }
    return false;
}

// The command a help topic names ("store init"), or nullptr.
const CLI::App* command_named(const CLI::App& app, const std::vector<std::string>& words) {
    const CLI::App* current = &app;
    for (const auto& word : words) {
        const CLI::App* next = nullptr;
        for (const auto* sub : current->get_subcommands({}))
            if (sub->get_name() == word) next = sub;
        if (next == nullptr) return nullptr;
        current = next;
    }
    return current;
}

constexpr const char* kFooter =
    R"(Exit status: 0 success; 1 refused by the engine (a wrong password, a replay,
a locked token) or rows not processed; 2 bad input, an unusable key file, or a
store that cannot do the work.

Search windows: verify 0, 2, 5 or 10 steps (or counters) around the current one
(default 2); unlock the same, default 10; sync searches 60.

Environment: KARVEX_STATE_KEY_FILE (else /etc/karvex/state.key, else the
public built-in key), KARVEX_STORE_KEY_FILE (row binding; else
/etc/karvex/store.key), KARVEX_DB (the store when --db is not given),
KARVEX_CONFIG (the configuration file when --config is not given; else
/etc/karvex/karvex.conf when it exists: its db, key files and window are
the defaults of the above).

karvex help COMMAND shows a command's options; see karvex(1).)";

Run declare_help(CLI::App& cmd, const ToolConfig&);
Run declare_version(CLI::App& cmd, const ToolConfig&);

// Every command, in the order help lists them.
constexpr Command kCommands[] = {
    {"enrol", "enrol a token and print its token data", declare_enrol},
    {"verify", "verify a password and print the updated token data", declare_verify},
    {"sync", "resynchronise a drifting token (60-step window)", declare_sync},
    {"unlock", "unlock a locked token with a valid password", declare_unlock},
    {"radius",
     "judge one RADIUS Access-Request (run by FreeRADIUS's exec module; the user and password "
     "come from its environment)",
     declare_radius},
    {"code", "print the password a token shows now", declare_code},
    {"inspect", "show a token's fields", declare_inspect},
    {"import", "enrol tokens in bulk from a seed file, all or nothing", declare_import},
    // The administration of a store. Each needs one: --db or KARVEX_DB.
    {"list", "list the tokens of a store with their state", declare_list},
    {"delete", "delete a token from a store", declare_delete},
    {"export", "write a backup of a store: every row exactly, for karvex import to restore",
     declare_export},
    {"keygen", "write a new random state key to a file (0600)", declare_keygen},
    {"rekey", "rewrite a store's token data under the current key", declare_rekey},
    {"key", "the state key in use", declare_key},
    {"store", "manage a token store", declare_store},
    {"demo", "a guided run on a temporary store", declare_demo},
    {"help", "show the options of a command, or the list of them", declare_help},
    {"version", "print the tool's and the engine's version", declare_version},
};

std::string version_text() {
    return std::string("karvex " KARVEX_VERSION " (engine ") + Karv_GetVer() + ")";
}

Run declare_help(CLI::App& cmd, const ToolConfig&) {
    auto topic = std::make_shared<std::vector<std::string>>();
    cmd.add_option("command", *topic, "a command, as: karvex help store init");
    const CLI::App& app = *cmd.get_parent();
    return [topic, &app](const Globals&) {
        const CLI::App* command = command_named(app, *topic);
        if (command == nullptr) {
            std::string words;
            for (const auto& word : *topic) words += (words.empty() ? "" : " ") + printable(word);
            std::cerr << "karvex: no command '" << words << "' (karvex help lists them)\n";
            return kExitBadInput;
        }
        // Named by the path it is reached by; the formatter, since help()
        // would show the help command itself, the one being run.
        std::string name = "karvex";
        for (const auto& word : *topic) name += " " + word;
        std::cout << app.get_formatter()->make_help(command, name, CLI::AppFormatMode::Normal);
        return kExitOk;
    };
}

Run declare_version(CLI::App&, const ToolConfig&) {
    return [](const Globals&) {
        std::cout << version_text() << "\n";
        return kExitOk;
    };
}

// The words of the command line that are not options: the command, and
// for help the command it asks about. Only these are declared.
std::vector<std::string> commands_to_declare(int argc, char** argv) {
    std::vector<std::string> words;
    const std::string first = command_word(argc, argv);
    if (first.empty()) return words;
    words.push_back(first);
    if (first != "help") return words;
    bool after = false;
    for (int i = 1; i < argc; ++i) {
        if (after && argv[i][0] != '-') {
            words.emplace_back(argv[i]);
            break;
        }
        after = after || first == argv[i];
    }
    return words;
}

// Whether the command line needs the list of every command: to show help
// (the help command, -h or --help), or to say "did you mean" for a first
// word that names none. Every entry costs the parser a command's
// construction at every start, so a plain run adds only its own.
bool lists_commands(int argc, char** argv) {
    const std::string first = command_word(argc, argv);
    if (first == "help") return true;
    if (!first.empty() && std::none_of(std::begin(kCommands), std::end(kCommands),
                                       [&](const Command& c) { return first == c.name; }))
        return true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // The configuration file first: it sets the defaults of the options below.
    // The radius command audits a refused file itself, to syslog.
    ToolConfig config;
    if (!apply_config_file(argc, argv, &config) && command_word(argc, argv) != "radius") {
        std::cerr << "karvex: configuration file " << config.error << "\n";
        return kExitBadInput;
    }
    // Named here, so that help says "karvex", not the path it was run by.
    CLI::App app{"karvex: one-time-password tokens with the Karvex engine", "karvex"};
    std::string config_file;  // read above; declared here for --help and the parser
    app.add_option("--config", config_file,
                   "configuration file (default: $KARVEX_CONFIG, else /etc/karvex/karvex.conf)");
    Globals globals{config};
    app.add_flag("--verbose", globals.verbose,
                 "verify, sync, unlock, radius: the audit line on standard error too");
    app.fallthrough();
    app.require_subcommand(1);
    app.set_version_flag("--version", version_text());
    // Parser errors as every other diagnostic: prefixed, and pointing at
    // the help of the command that was being read.
    app.failure_message([](const CLI::App* top, const CLI::Error& e) {
        std::string command;
        for (const CLI::App* sub = top; sub != nullptr;) {
            const auto chosen = sub->get_subcommands();
            sub = chosen.empty() ? nullptr : chosen.front();
            if (sub != nullptr) command += " " + sub->get_name();
        }
        return "karvex: " + std::string(e.what()) + " (karvex help" + command + ")\n";
    });

    // Only the command being run (and the one help asks about) has its
    // options declared; the others are listed only where a list is shown.
    const std::vector<std::string> wanted = commands_to_declare(argc, argv);
    const bool list_all = lists_commands(argc, argv);
    int status = kExitBadInput;
    for (const Command& command : kCommands) {
        const bool declared = std::find(wanted.begin(), wanted.end(), command.name) != wanted.end();
        if (!declared && !list_all) continue;
        CLI::App* sub = app.add_subcommand(command.name, command.summary);
        if (!declared) continue;
        Run run = command.declare(*sub, config);
        sub->callback([&status, &globals, run] { status = run(globals); });
    }
    // After the subcommands, which would otherwise each repeat it.
    app.footer(kFooter);

    // A mistyped command: say which one was meant.
    if (unknown_command(app, argc, argv)) return kExitBadInput;
    // The one common exit: a parser error, or a command's helper that
    // could not go on.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int rc = app.exit(error);
        return rc == 0 ? 0 : kExitBadInput;
    } catch (const std::exception& error) {
        std::cerr << "karvex: " << error.what() << "\n";
        return kExitBadInput;
    }
    return status;
}
