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

// "state key file /etc/karvex/state.key: readable by others", or the
// variable that is set but empty.
std::string describe_error(const char* what, const KeyCheck& k);

// What a key file that holds the public built-in key is told.
extern const char* const kDefaultKeyWarning;

// For commands that seal or open token data: a usable key, or BadInput
// (command.h) naming the file and the reason. The built-in default, or a
// file holding it, is usable with a warning on standard error.
void require_state_key();

}  // namespace karvex_cli
