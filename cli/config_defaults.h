// The tool's settings from the sign-in configuration file (karvex.conf, as
// the PAM module reads it): the file named by --config, else by
// KARVEX_CONFIG, else /etc/karvex/karvex.conf when it exists. Its db and key
// files become the defaults of the environment variables the tool reads
// (KARVEX_DB, KARVEX_STATE_KEY_FILE, KARVEX_STORE_KEY_FILE), so a variable
// that is set, or a command-line option, always wins; its window becomes
// verify's default window. The radius command takes its settings from the
// file alone, as the PAM module does.
#pragma once

#include <optional>
#include <string>

#include "config_file.h"

namespace karvex_cli {

constexpr const char* kConfigEnv = "KARVEX_CONFIG";

struct ToolConfig {
    int window = 2;
    std::optional<karvex_signin::SigninConfig> file;  // as read; nullopt: none found
    std::string error;                                // why the file was refused
};

// Reads the file --config names in argv (before the command line is
// parsed, since it sets the options' defaults), or the other sources.
// false with out->error when the file is refused.
bool apply_config_file(int argc, char** argv, ToolConfig* out);

// The command argv names (its first word that is neither an option nor
// --config's value), or "".
std::string command_word(int argc, char** argv);

}  // namespace karvex_cli
