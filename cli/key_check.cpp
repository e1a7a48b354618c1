#include "key_check.h"

#include <iostream>

#include "key_file.h"
#include "platform.h"
#include "printable.h"

namespace karvex_cli {

using karvex_store::printable;

namespace {

// "state key file /etc/karvex/state.key: readable by others", or the
// variable that is set but empty.
std::string describe_error(const char* what, const KeyCheck& k) {
    if (k.path.empty()) return k.origin + " is set but empty";
    return std::string(what) + " " + printable(k.path) + ": " + k.error;
}

const char* const kDefaultWarning =
    "holds the public built-in key, so token data sealed under it keeps no secret: "
    "make a key with karvex keygen --rotate, then karvex rekey";

int report_row_binding() {
    const KeyCheck k = check_key_file(KARV_STORE_KEY_ENV, KARV_STORE_KEY_SYSTEM_FILE);
    if (!k.configured) {
        std::cout << "rows: not bound (no store key: " KARV_STORE_KEY_ENV " or "
                     KARV_STORE_KEY_SYSTEM_FILE "); a copied row would be accepted\n";
        return 0;
    }
    std::string error = k.error;
    if (error.empty() && k.keys != 1) error = karv_key_file_reason(KARV_KEY_FILE_NOT_ONE_KEY);
    if (!error.empty()) {
        KeyCheck failed = k;
        failed.error = error;
        std::cout << "error: " << describe_error("store key file", failed) << "\n";
        return 2;
    }
    std::cout << "rows: bound to their place under the store key " << printable(k.path) << "\n";
    if (k.holds_default) std::cout << "warning: the store key file " << kDefaultWarning << "\n";
    return 0;
}

}  // namespace

KeyCheck check_key_file(const char* env_name, const char* system_path) {
    KeyCheck k;
    const char* path = karv_key_file_configured(env_name, system_path);
    if (path == nullptr) {
        k.configured = false;
        return k;
    }
    k.path = path;
    k.origin = path == system_path ? "system file" : env_name;
    karv_key_set set{};
    const int status = karv_key_file_load(path, &set);
    k.keys = set.count;
    k.holds_default = set.holds_default != 0;
    karv_key_set_wipe(&set);
    k.error = karv_key_file_reason(status);
    return k;
}

KeyCheck check_state_key() {
    KeyCheck k = check_key_file(KARV_STATE_KEY_ENV, karv_platform_system_state_key_file());
    if (!k.configured) {
        k.origin = "built-in default";
        k.keys = 1;
        k.holds_default = true;
    }
    return k;
}

bool require_state_key() {
    static int checked = 0;  // once per run: 1 usable, -1 not
    if (checked != 0) return checked > 0;
    const KeyCheck k = check_state_key();
    if (!k.error.empty()) {
        std::cerr << "karvex: " << describe_error("state key file", k) << "\n";
        checked = -1;
        return false;
    }
    if (!k.configured)
        std::cerr << "karvex: warning: the built-in default state key is in use; it is public: "
                     "make a key with karvex keygen\n";
    else if (k.holds_default)
        std::cerr << "karvex: warning: state key file " << printable(k.path) << " "
                  << kDefaultWarning << "\n";
    checked = 1;
    return true;
}

int run_key_status() {
    const KeyCheck k = check_state_key();
    if (!k.configured) {
        std::cout << "state key: built-in default (not secret)\n";
        std::cout << "warning: anyone with a copy of the store can open every seed; "
                     "make a key with karvex keygen\n";
        return report_row_binding();
    }
    if (!k.path.empty()) std::cout << "state key: " << printable(k.path) << " (" << k.origin << ")\n";
    if (!k.error.empty()) {
        std::cout << "error: " << describe_error("state key file", k) << "\n";
        return 2;
    }
    std::cout << "keys: " << k.keys
              << (k.keys > 1 ? " (the first seals; the others open token data not yet rewritten)"
                             : "")
              << "\n";
    if (k.holds_default) std::cout << "warning: the state key file " << kDefaultWarning << "\n";
    return report_row_binding();
}

}  // namespace karvex_cli
