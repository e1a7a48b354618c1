// The state key configuration, as the tool checks it before it touches a
// token: which file the engine will read, and every reason it cannot or
// should not be used, in the words an operator can act on. Never the key.
#pragma once

#include <string>
#include <vector>

namespace karvex_cli {

struct KeyCheck {
    std::string path;    // empty: the built-in default
    std::string origin;  // "KARVEX_STATE_KEY_FILE", "system file" or "built-in default"
    size_t keys = 0;     // keys in the file (1 for the default)
    std::string error;   // why the file cannot be used; empty when it can
};

KeyCheck check_state_key();

// For commands that seal or open token data: a usable key, or false after
// one line on standard error naming the file and the reason (the command
// then exits 2). The built-in default is usable, with a warning.
bool require_state_key();

// karvex key status
int run_key_status();

}  // namespace karvex_cli
