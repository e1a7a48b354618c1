#include "command.h"

#include <CLI/CLI.hpp>
#include <cstdlib>

namespace karvex_cli {

void add_store_option(CLI::App& cmd, std::string& db, const std::string& help_more) {
    // A --db given with an empty value is a mistake, not "no store".
    static const CLI::Validator store_name(
        [](std::string& name) {
            return name.empty() ? std::string("an empty --db names no store") : "";
        },
        "STORE");
    // Every command of a server names one store: KARVEX_DB.
    const char* named = std::getenv("KARVEX_DB");
    db = named != nullptr ? named : "";
    cmd.add_option("--db", db,
                   "token store: an SQLite file, or a PostgreSQL postgresql:// URI or host=... "
                   "dbname=... string (default: $KARVEX_DB)" +
                       help_more)
        ->check(store_name);
}

}  // namespace karvex_cli
