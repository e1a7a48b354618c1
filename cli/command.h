// A karvex command: a name, a one-line summary, and a function that
// declares its options on the command's CLI11 sub-app and hands back its
// run. main keeps the table and declares only the command being run, so
// --version and --help build no command's options.
//
// Exit statuses, the same for every command: 0 success, 1 refused by the
// engine (a wrong password, a replay, a lock) or rows not processed, 2 bad
// input, an unusable key file, or a store that cannot do the work.
//
// The one error idiom: a helper that cannot go on throws (BadInput, or the
// store's StoreError); main's one common exit prints "karvex: " and the
// message and exits 2. Only a command prints, and every diagnostic it
// prints starts with "karvex: ".
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "config_defaults.h"

namespace CLI {
class App;
}

namespace karvex_cli {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitBadInput = 2;

// Bad input a helper found: main prints it, prefixed, and exits 2.
struct BadInput : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What every command may read once the command line is parsed.
struct Globals {
    const ToolConfig& config;
    bool verbose = false;  // the audit line on standard error too
};

using Run = std::function<int(const Globals&)>;

// Declares a command's options (and its own subcommands) on cmd; the run
// reads them once the command line is parsed.
using Declare = Run (*)(CLI::App& cmd, const ToolConfig& config);

struct Command {
    const char* name;
    const char* summary;
    Declare declare;
};

// --db, defaulting to KARVEX_DB; an empty value names no store. help_more
// follows the common help text.
void add_store_option(CLI::App& cmd, std::string& db, const std::string& help_more = "");

// One per command or family, each in its own file.
Run declare_enrol(CLI::App&, const ToolConfig&);       // enrol.cpp
Run declare_verify(CLI::App&, const ToolConfig&);      // verify.cpp
Run declare_sync(CLI::App&, const ToolConfig&);        // verify.cpp
Run declare_unlock(CLI::App&, const ToolConfig&);      // verify.cpp
Run declare_radius(CLI::App&, const ToolConfig&);      // radius.cpp
Run declare_code(CLI::App&, const ToolConfig&);        // inspect.cpp
Run declare_inspect(CLI::App&, const ToolConfig&);     // inspect.cpp
Run declare_import(CLI::App&, const ToolConfig&);      // import.cpp
Run declare_list(CLI::App&, const ToolConfig&);        // admin.cpp
Run declare_delete(CLI::App&, const ToolConfig&);      // admin.cpp
Run declare_export(CLI::App&, const ToolConfig&);      // admin.cpp
Run declare_store(CLI::App&, const ToolConfig&);       // admin.cpp: init, bind, migrate
Run declare_keygen(CLI::App&, const ToolConfig&);      // keys.cpp
Run declare_rekey(CLI::App&, const ToolConfig&);       // keys.cpp
Run declare_key(CLI::App&, const ToolConfig&);         // keys.cpp: status
Run declare_demo(CLI::App&, const ToolConfig&);        // demo.cpp

}  // namespace karvex_cli
