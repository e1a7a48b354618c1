/*
 * Finds the token data a command works on and opens it. With a store, the target is a serial and
 * its row is loaded. Without one, "-" reads a line from standard input and any other target is the
 * token data itself. Failures become BadInput, and data that does not open gets the message naming
 * the state key file.
 */
#include "token_target.h"

#include "bounded_read.h"
#include "command.h"
#include "key_check.h"

namespace karvex_cli {

std::string resolve_target(const std::string& target, TokenStore* store) {
    // With a store, even "-" is looked up as a serial.
    if (store != nullptr) {
        auto token = store->load(target);
        if (!token) throw BadInput("no token with serial " + printable(target) + " in the store");
        return *token;
    }
    if (target != "-") return target;
    std::string line, error;
    // Reads at most kLineBytesMax bytes of the first line; trailing spaces are then trimmed.
    if (!read_first_line("-", kLineBytesMax, &line, &error)) throw BadInput(error);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

TokenView open_target(const std::string& target, const std::string& db) {
    std::unique_ptr<TokenStore> store;
    // The store is opened only when db is given, must already exist, and lives until this function
    // returns.
    if (!db.empty()) store = open_token_store(db, StoreOpen::kExisting);
    auto view = open_token(resolve_target(target, store.get()));
    if (!view) throw BadInput(unopened_message());
    return *view;
}

// Every command says the same, then exits 2: bad input, not a refused
// password.
std::string unopened_message() {
    // An empty key path means no file is named, so the message names the built-in default.
    const KeyCheck key = check_state_key();
    return "the token data opens under none of the keys in " +
           (key.path.empty() ? std::string("the built-in default") : printable(key.path)) +
           " (sealed under another state key, or damaged)";
}

}  // namespace karvex_cli
