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

namespace karvex_store {

const char* verdict_text(RowVerdict v) {
    switch (v) {
        case RowVerdict::kNoMac: return "no MAC";
        case RowVerdict::kWrongMac: return "MAC wrong";
        case RowVerdict::kBound:
        case RowVerdict::kNotBound: break;
    }
    return "";
}

RowBinder RowBinder::from_key_file(const std::string& path) {
    RowBinder b;
    uint8_t keys[karv::STATE_KEYS_MAX][karv::STATE_KEY_SIZE];
    size_t count = 0;
    const bool ok = karv::state_key_load(path.c_str(), keys, &count) && count == 1;
    if (ok) std::memcpy(b.key_, keys[0], sizeof b.key_);
    karv::secure_wipe(keys, sizeof keys);
    if (!ok)
        throw StoreError("store key file " + printable(path) +
                         ": not found, unreadable or not one line of 32 hexadecimal digits "
                         "or 16 characters");
    b.path_ = path;
    return b;
}

RowBinder row_binder_from_environment() {
    const char* path = std::getenv(kStoreKeyEnv);
    if (path == nullptr && access(kStoreKeySystemFile, F_OK) == 0) path = kStoreKeySystemFile;
    return path != nullptr ? RowBinder::from_key_file(path) : RowBinder();
}

RowBinder::RowBinder(const RowBinder& other) : path_(other.path_) {
    std::memcpy(key_, other.key_, sizeof key_);
}

RowBinder& RowBinder::operator=(const RowBinder& other) {
    path_ = other.path_;
    std::memcpy(key_, other.key_, sizeof key_);
    return *this;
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
    uint8_t digest[64];
    uint32_t length = 0;
    karv::hmac_compute(karv::HASH_SHA256, key_, sizeof key_,
                       reinterpret_cast<const uint8_t*>(message.data()),
                       static_cast<uint32_t>(message.size()), digest, &length);
    char hex[2 * sizeof digest + 1] = {};
    hex_encode(digest, static_cast<int>(length), hex, 0);
    return hex;
}

std::optional<std::string> RowBinder::mac_to_write(const std::string& table,
                                                   const std::string& row_key,
                                                   const std::string& token) const {
    if (!active()) return std::nullopt;
    return mac(table, row_key, token);
}

RowVerdict RowBinder::judge(const std::string& table, const std::string& row_key,
                            const std::string& token,
                            const std::optional<std::string>& stored) const {
    if (!active()) return RowVerdict::kNotBound;
    if (!stored) return RowVerdict::kNoMac;
    if (stored->size() != 64) return RowVerdict::kWrongMac;
    const std::string expected = mac(table, row_key, token);
    unsigned char difference = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(expected[i] ^ (*stored)[i]);
    return difference == 0 ? RowVerdict::kBound : RowVerdict::kWrongMac;
}

}  // namespace karvex_store
