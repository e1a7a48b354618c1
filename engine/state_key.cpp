/*
 * Settles which key file is in use and expands its keys into SM4 schedules once per process. The
 * first state_key_path call fixes the path, taken from an earlier state_key_choose or else from
 * the environment and the system file. The first schedule request loads the keys, so a host's
 * choice must come before any key is used.
 */
#include "state_key.h"

#include <atomic>
#include <cstring>

#include "platform.h"

namespace karv {
namespace {

// The built-in default literal must hold exactly one key; the minus one drops its NUL.
static_assert(sizeof KARV_DEFAULT_KEY - 1 == STATE_KEY_SIZE);

struct LoadedKeys {
    size_t count = 0;  // 0: unusable
    Sm4Key encrypt{};
    Sm4Key decrypt[STATE_KEYS_MAX]{};
};

// Without a configured file the built-in default becomes the only key. The raw key set is wiped
// once its schedules are expanded, so only the schedules stay in memory.
LoadedKeys load_configured_keys() {
    LoadedKeys k;
    karv_key_set set{};
    const char* path = state_key_path();
    if (path == nullptr) {
        std::memcpy(set.keys[0], KARV_DEFAULT_KEY, STATE_KEY_SIZE);
        set.count = 1;
    } else {
        karv_key_file_load(path, &set);  // count 0 when unusable: fails closed
    }
    if (set.count > 0) sm4_key_for_encrypt(set.keys[0], &k.encrypt);
    for (size_t i = 0; i < set.count; ++i) sm4_key_for_decrypt(set.keys[i], &k.decrypt[i]);
    k.count = set.count;
    karv_key_set_wipe(&set);
    return k;
}

// state_key_choose's file, and whether the choice is made (by it, or by the
// first use of the keys).
char chosen_path[4096] = {};
std::atomic<bool> path_fixed{false};

const char* configured_path() {
    path_fixed = true;
    if (chosen_path[0] != '\0') return chosen_path;
    return karv_key_file_configured(STATE_KEY_ENV, karv_platform_system_state_key_file());
}

const LoadedKeys& loaded_keys() {
    static const LoadedKeys loaded = load_configured_keys();
    return loaded;
}

}  // namespace

const char* state_key_path() {
    static const char* const path = configured_path();
    return path;
}

bool state_key_choose(const char* path) {
    if (path == nullptr || path[0] == '\0' || std::strlen(path) >= sizeof chosen_path) return false;
    // Once the path is fixed a new choice is not copied, and the comparison below reports whether
    // it matches the file already in use.
    if (!path_fixed) std::memcpy(chosen_path, path, std::strlen(path) + 1);
    const char* in_use = state_key_path();
    return in_use != nullptr && std::strcmp(in_use, path) == 0;
}

bool state_key_load(const char* path, uint8_t keys[STATE_KEYS_MAX][STATE_KEY_SIZE], size_t* count) {
    karv_key_set set{};
    const bool ok = karv_key_file_load(path, &set) == KARV_KEY_FILE_OK;
    std::memcpy(keys, set.keys, sizeof set.keys);
    *count = set.count;
    karv_key_set_wipe(&set);
    return ok;
}

size_t state_key_count() {
    return loaded_keys().count;
}

const Sm4Key* state_key_encrypt_schedule() {
    return loaded_keys().count > 0 ? &loaded_keys().encrypt : nullptr;
}

const Sm4Key* state_key_decrypt_schedule(size_t index) {
    return index < loaded_keys().count ? &loaded_keys().decrypt[index] : nullptr;
}

}  // namespace karv
