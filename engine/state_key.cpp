#include "state_key.h"

#include <cstring>

#include "platform.h"

namespace karv {
namespace {

static_assert(sizeof KARV_DEFAULT_KEY - 1 == STATE_KEY_SIZE);

struct LoadedKeys {
    size_t count = 0;  // 0: unusable
    Sm4Key encrypt{};
    Sm4Key decrypt[STATE_KEYS_MAX]{};
};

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

const LoadedKeys& loaded_keys() {
    static const LoadedKeys loaded = load_configured_keys();
    return loaded;
}

}  // namespace

const char* state_key_path() {
    static const char* const path =
        karv_key_file_configured(STATE_KEY_ENV, karv_platform_system_state_key_file());
    return path;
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
