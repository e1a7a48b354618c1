/*
 * Derives the memory key from the first state key. It then produces the HMAC texts a row stores
 * for its last accepted and last wrong password, and gives a constant-time comparison for checking
 * them.
 */
#include "password_memory.h"

#include <cstring>

#include "crypto/bytes.h"
#include "crypto/hmac.h"
#include "key_file.h"
#include "keyed_hash.h"
#include "state_key.h"

namespace karvex_store {
namespace {

constexpr char kLabel[] = "karvex password memory";

}  // namespace

PasswordMemory PasswordMemory::from_state_key() {
    PasswordMemory m;
    uint8_t keys[KARV_KEYS_MAX][KARV_KEY_SIZE] = {};
    size_t count = 0;
    const char* path = karv::state_key_path();
    // With no key file the default key is used; a key file that fails to load leaves count at 0
    // and the memory unusable.
    if (path == nullptr) {
        // The built-in default seals: so does it key the memory.
        std::memcpy(keys[0], KARV_DEFAULT_KEY, KARV_KEY_SIZE);
        count = 1;
    } else if (!karv::state_key_load(path, keys, &count)) {
        count = 0;
    }
    if (count > 0) m = from_key(keys[0], KARV_KEY_SIZE);
    karv::secure_wipe(keys, sizeof keys);
    return m;
}

PasswordMemory PasswordMemory::from_key(const uint8_t* state_key, size_t length) {
    PasswordMemory m;
    uint32_t mac_length = 0;
    karv::hmac_compute(karv::HASH_SHA256, state_key, static_cast<uint32_t>(length),
                       reinterpret_cast<const uint8_t*>(kLabel), sizeof kLabel - 1, m.key_.bytes,
                       &mac_length);
    // The memory is usable only when the HMAC filled all 32 key bytes.
    m.usable_ = mac_length == sizeof m.key_.bytes;
    return m;
}

std::string PasswordMemory::mac(const std::string& message) const {
    return hmac_sha256_hex(key_.bytes, sizeof key_.bytes, message);
}

std::string PasswordMemory::accepted(const std::string& row_key,
                                     const std::string& password) const {
    std::string message = row_key;
    // The NUL separator keeps row key and password apart, so "ab"+"c" and "a"+"bc" give different
    // MACs.
    message += '\0';
    message += password;
    const std::string m = mac(message);
    // The message holds the password, so it is wiped before returning.
    karv::secure_wipe(message.data(), message.size());
    return m;
}

std::string PasswordMemory::wrong(const std::string& row_key, const std::string& password,
                                  int64_t unix_time) const {
    std::string message = row_key;
    message += '\0';
    message += password;
    message += '\0';
    // Time 1000 gives bucket 33, as does every time from 990 to 1019.
    message += std::to_string(unix_time / kWrongMemorySeconds);
    const std::string m = mac(message);
    karv::secure_wipe(message.data(), message.size());
    return m;
}

bool same_text(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    // Every byte is compared with no early exit, so the time taken depends only on the length.
    for (size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace karvex_store
