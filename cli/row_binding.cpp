/*
 * Holds the store key that binds token rows to their table and row key, and offers the MAC helpers
 * the store code calls when it reads and writes rows. RowBinder::configured loads the key lazily,
 * once, into a function-local static, and the free functions all go through it, so the first call
 * decides for the whole process whether binding is active. A MAC is HMAC-SHA-256 over table, row
 * key and token, given as hexadecimal and compared in constant time.
 */
#include "row_binding.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "crypto/bytes.h"
#include "crypto/hmac.h"
#include "karvex.h"
#include "printable.h"
#include "state_key.h"
#include "token_store.h"

namespace karvex_cli {
namespace {

constexpr const char* kStoreKeyEnv = "KARVEX_STORE_KEY_FILE";
constexpr const char* kStoreKeySystemFile = "/etc/karvex/store.key";

}  // namespace

const RowBinder& RowBinder::configured() {
    static const RowBinder binder = [] {
        RowBinder b;
        const char* path = std::getenv(kStoreKeyEnv);
        // The environment variable wins; the system file is used only if it exists, so without
        // either, binding stays off instead of raising an error.
        if (path == nullptr && access(kStoreKeySystemFile, F_OK) == 0) path = kStoreKeySystemFile;
        if (path == nullptr) return b;
        uint8_t keys[karv::STATE_KEYS_MAX][karv::STATE_KEY_SIZE];
        size_t count = 0;
        // A key file may hold several keys, but a store key must be exactly one; a file with two
        // keys counts as unusable.
        const bool ok = karv::state_key_load(path, keys, &count) && count == 1;
        if (ok) std::memcpy(b.key_, keys[0], sizeof b.key_);
        // The loaded copies are wiped on both paths, before the throw as well as after a good
        // load.
        karv::secure_wipe(keys, sizeof keys);
        if (!ok)
            throw StoreError(std::string("store key file ") + printable(path) +
                             ": not found, unreadable or not one line of 32 hexadecimal digits "
                             "or 16 characters");
        // path_ is set only after a good load, and active() tests it, so a binder whose key never
        // loaded stays inactive.
        b.path_ = path;
        return b;
    }();
    return binder;
}

RowBinder::~RowBinder() {
    karv::secure_wipe(key_, sizeof key_);
}

std::string RowBinder::mac(const std::string& table, const std::string& row_key,
                           const std::string& token) const {
    // The three fields joined by NUL bytes, which none of them holds.
    std::string message = table;
    message += '\0';
    message += row_key;
    message += '\0';
    message += token;
    // 64 bytes fits the largest digest; for SHA-256 length comes back as 32, giving 64 hexadecimal
    // digits plus the terminator within hex.
    uint8_t digest[64];
    uint32_t length = 0;
    karv::hmac_compute(karv::HASH_SHA256, key_, sizeof key_,
                       reinterpret_cast<const uint8_t*>(message.data()),
                       static_cast<uint32_t>(message.size()), digest, &length);
    char hex[2 * sizeof digest + 1] = {};
    hex_encode(digest, static_cast<int>(length), hex, 0);
    return hex;
}

bool RowBinder::matches(const std::string& table, const std::string& row_key,
                        const std::string& token, const std::optional<std::string>& mac) const {
    // Checking the length first keeps the loop below within the given string, since expected is
    // always 64 digits long.
    if (!mac || mac->size() != 64) return false;
    const std::string expected = this->mac(table, row_key, token);
    // Every byte is OR-ed in with no early exit, so the time taken does not show where the first
    // difference lies.
    unsigned char difference = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(expected[i] ^ (*mac)[i]);
    return difference == 0;
}

bool row_binding_active() {
    return RowBinder::configured().active();
}

const char* row_binding_problem(const std::string& serial, const std::string& token,
                                const std::optional<std::string>& mac) {
    const RowBinder& binder = RowBinder::configured();
    if (!binder.active()) return nullptr;
    // Callers compare against these exact strings with strcmp to tell a missing MAC from a wrong
    // one.
    if (!mac) return "no MAC";
    return binder.matches(kStoreTable, serial, token, mac) ? nullptr : "MAC wrong";
}

std::optional<std::string> row_binding_mac(const std::string& serial, const std::string& token) {
    const RowBinder& binder = RowBinder::configured();
    if (!binder.active()) return std::nullopt;
    return binder.mac(kStoreTable, serial, token);
}

void refuse_unbound_row(const std::string& serial, bool missing) {
    throw StoreError("the row of serial " + printable(serial) +
                     (missing ? " has no MAC: written before rows were bound (karvex store bind "
                                "binds the rows of a store)"
                              : " fails its MAC: copied from another row or altered; refused"));
}

}  // namespace karvex_cli
