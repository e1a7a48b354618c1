// The tool's settings from the sign-in configuration file (karvex.conf, as
// the PAM module reads it): the file named by --config, else by
// KARVEX_CONFIG, else /etc/karvex/karvex.conf when it exists. Its db and key
// files become the defaults of the environment variables the tool reads
// (KARVEX_DB, KARVEX_STATE_KEY_FILE, KARVEX_STORE_KEY_FILE), so a variable
// that is set, or a command-line option, always wins; its window becomes
// verify's default window.
#pragma once

namespace karvex_cli {

constexpr const char* kConfigEnv = "KARVEX_CONFIG";

struct ToolConfig {
    int window = 2;
};

// Reads the file --config names in argv (before the command line is
// parsed, since it sets the options' defaults), or the other sources.
// false after one line on standard error (the tool then exits 2).
bool apply_config_file(int argc, char** argv, ToolConfig* out);

}  // namespace karvex_cli
