// The key configuration, as the tool checks it before it touches a token:
// which state key file the engine will read (and which store key file binds
// rows), and every reason one cannot or should not be used, in the words
// of the shared key-file reader (key_file.h). Never the key.
#pragma once

#include <string>

namespace karvex_cli {

struct KeyCheck {
    std::string path;       // the file; empty for the built-in default or an empty variable
    std::string origin;     // the variable's name, "system file" or "built-in default"
    bool configured = true;  // false: no file named or present
    size_t keys = 0;        // keys in the file (1 for the default)
    bool holds_default = false;  // a line is the public built-in key
    std::string error;      // why the file cannot be used; empty when it can
};

// The file named by env_name, else system_path when present.
KeyCheck check_key_file(const char* env_name, const char* system_path);
KeyCheck check_state_key();

// For commands that seal or open token data: a usable key, or false after
// one line on standard error naming the file and the reason (the command
// then exits 2). The built-in default, or a file holding it, is usable
// with a warning.
bool require_state_key();

// karvex key status
int run_key_status();

}  // namespace karvex_cli
