/*
 * Builds a row binder from a key file or from the environment, then computes and checks the
 * HMAC-SHA-256 that ties each stored row to its table and key. from_key_file copies the single key
 * out of the loaded set and wipes the set whatever the outcome. A non-empty path is what marks a
 * binder active, so a default binder never computes a MAC. mac_to_write and judge both go through
 * mac, so writing and checking hash the same message.
 */
#include "row_binding.h"

#include <cstring>

#include "crypto/bytes.h"
#include "crypto/hmac.h"
#include "karvex.h"
#include "key_file.h"
#include "keyed_hash.h"
#include "password_memory.h"
#include "printable.h"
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
    static_assert(sizeof key_.bytes == KARV_KEY_SIZE);
    RowBinder b;
    karv_key_set set;
    int status = karv_key_file_load(path.c_str(), &set);
    // A file that loads but holds zero keys or several is refused, since there would be no single
    // key to bind with.
    if (status == KARV_KEY_FILE_OK && set.count != 1) status = KARV_KEY_FILE_NOT_ONE_KEY;
    if (status == KARV_KEY_FILE_OK) std::memcpy(b.key_.bytes, set.keys[0], sizeof b.key_.bytes);
    // Runs on success and failure alike, before any throw.
    karv_key_set_wipe(&set);
    if (status != KARV_KEY_FILE_OK)
        throw StoreError("store key file " + printable(path) + ": " + karv_key_file_reason(status));
    b.path_ = path;
    return b;
}

RowBinder row_binder_from_environment() {
    const char* path = karv_key_file_configured(KARV_STORE_KEY_ENV, KARV_STORE_KEY_SYSTEM_FILE);
    return path != nullptr ? RowBinder::from_key_file(path) : RowBinder();
}

std::string RowBinder::mac(const std::string& table, const std::string& row_key,
                           const std::string& token, std::optional<int> digits) const {
    // The fields joined by NUL bytes, which none of them holds.
    std::string message = table;
    message += '\0';
    message += row_key;
    message += '\0';
    message += token;
    // With digits 6 the message ends in a NUL and "6"; without digits it ends at the token.
    if (digits) {
        message += '\0';
        message += std::to_string(*digits);
    }
    return hmac_sha256_hex(key_.bytes, sizeof key_.bytes, message);
}

std::optional<std::string> RowBinder::mac_to_write(const std::string& table,
                                                   const std::string& row_key,
                                                   const std::string& token,
                                                   std::optional<int> digits) const {
    if (!active()) return std::nullopt;
    return mac(table, row_key, token, digits);
}

RowVerdict RowBinder::judge(const std::string& table, const std::string& row_key,
                            const std::string& token,
                            const std::optional<std::string>& stored,
                            std::optional<int> digits) const {
    if (!active()) return RowVerdict::kNotBound;
    if (!stored) return RowVerdict::kNoMac;
    // A stored MAC of any length other than 64, the hex length of a SHA-256 digest, is wrong
    // without computing one. same_text then compares only strings of equal length.
    if (stored->size() != 64) return RowVerdict::kWrongMac;
    return same_text(mac(table, row_key, token, digits), *stored) ? RowVerdict::kBound
                                                                  : RowVerdict::kWrongMac;
}

}  // namespace karvex_store
