/*
 * Reads the state and store key files the way the engine will, and reports the path, its origin,
 * the key count, whether the public built-in key is among them, and any load error. The key bytes
 * are loaded only to be counted and are then wiped. require_state_key runs the check once per
 * process and caches the outcome, so commands can call it freely. describe_error turns a failed
 * check into one line for both errors and reports.
 */
#include "key_check.h"

#include <iostream>

#include "command.h"
#include "key_file.h"
#include "platform.h"
#include "printable.h"

namespace karvex_cli {

using karvex_store::printable;

std::string describe_error(const char* what, const KeyCheck& k) {
    // An empty path with an error means the variable was set to an empty string, so its name in
    // origin is what gets reported.
    if (k.path.empty()) return k.origin + " is set but empty";
    return std::string(what) + " " + printable(k.path) + ": " + k.error;
}

const char* const kDefaultKeyWarning =
    "holds the public built-in key, so token data sealed under it keeps no secret: "
    "make a key with karvex keygen --rotate, then karvex rekey";

KeyCheck check_key_file(const char* env_name, const char* system_path) {
    KeyCheck k;
    const char* path = karv_key_file_configured(env_name, system_path);
    if (path == nullptr) {
        k.configured = false;
        return k;
    }
    k.path = path;
    // This compares pointers, so the origin is "system file" only when the reader returned the
    // very pointer passed in; otherwise it is the variable's name.
    k.origin = path == system_path ? "system file" : env_name;
    karv_key_set set{};
    const int status = karv_key_file_load(path, &set);
    k.keys = set.count;
    k.holds_default = set.holds_default != 0;
    // The count and the default flag are copied out first, because the wipe clears the loaded set.
    karv_key_set_wipe(&set);
    k.error = karv_key_file_reason(status);
    return k;
}

KeyCheck check_state_key() {
    KeyCheck k = check_key_file(KARV_STATE_KEY_ENV, karv_platform_system_state_key_file());
    // When no file is named or present, the engine uses the built-in default, which is counted as
    // one key that holds the default.
    if (!k.configured) {
        k.origin = "built-in default";
        k.keys = 1;
        k.holds_default = true;
    }
    return k;
}

void require_state_key() {
    // Checked, and warned about, once per run.
    static const std::string error = [] {
        const KeyCheck k = check_state_key();
        if (!k.error.empty()) return describe_error("state key file", k);
        if (!k.configured)
            std::cerr << "karvex: warning: the built-in default state key is in use; it is "
                         "public: make a key with karvex keygen\n";
        else if (k.holds_default)
            std::cerr << "karvex: warning: state key file " << printable(k.path) << " "
                      << kDefaultKeyWarning << "\n";
        return std::string();
    }();
    // The cached error is thrown on every call, not just the first.
    if (!error.empty()) throw BadInput(error);
}

}  // namespace karvex_cli
