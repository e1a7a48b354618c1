/*
 * Reads the sign-in configuration file named by --config, KARVEX_CONFIG or the default path before
 * the command line is parsed. It turns the file's store and key-file settings into environment
 * defaults, which a variable already set overrides; command_word finds the subcommand without a
 * parser.
 */
#include "config_defaults.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "config_file.h"
#include "state_key.h"
#include "store_access.h"

namespace karvex_cli {
namespace {

// The file --config names, or nullptr. Only what comes before "--".
const char* config_argument(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        // A bare --config as the last word yields "", which read_config_file then receives as the
        // path.
        if (std::strcmp(argv[i], "--config") == 0) return i + 1 < argc ? argv[i + 1] : "";
        if (std::strncmp(argv[i], "--config=", 9) == 0) return argv[i] + 9;
    }
    return nullptr;
}

void default_variable(const char* name, const std::string& value) {
    if (!value.empty()) setenv(name, value.c_str(), 0);  // 0: a set variable wins
}

}  // namespace

std::string command_word(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--config") == 0) {
            // Skips --config's value: in "karvex --config my.conf verify" the command is verify.
            ++i;
        } else if (argv[i][0] != '-') {
            return argv[i];
        }
    }
    return "";
}

bool apply_config_file(int argc, char** argv, ToolConfig* out) {
    const char* path = config_argument(argc, argv);
    if (path == nullptr) path = std::getenv(kConfigEnv);
    if (path == nullptr) {
        if (access(karvex_signin::kDefaultConfigFile, F_OK) != 0) return true;
        path = karvex_signin::kDefaultConfigFile;
    }
    const auto config = karvex_signin::read_config_file(path, &out->error);
    if (!config) return false;
    out->file = config;
    // Must run before the defaults below, which set KARVEX_DB and so hide whether the environment
    // gave one.
    if (std::getenv("KARVEX_DB") == nullptr) store_named_by_config(config->db);
    default_variable("KARVEX_DB", config->db);
    default_variable(karv::STATE_KEY_ENV, config->state_key_file);
    default_variable("KARVEX_STORE_KEY_FILE", config->store_key_file);
    out->window = config->window;
    return true;
}

}  // namespace karvex_cli
