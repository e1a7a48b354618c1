/*
 * Computes HMAC-SHA-256 of a message under a key and returns the digest, at the length the HMAC
 * call reports, as hex text.
 */
#include "keyed_hash.h"

#include "crypto/hmac.h"
#include "karvex.h"

namespace karvex_store {

std::string hmac_sha256_hex(const uint8_t* key, size_t key_length, const std::string& message) {
    uint8_t digest[64];
    uint32_t length = 0;
    karv::hmac_compute(karv::HASH_SHA256, key, static_cast<uint32_t>(key_length),
                       reinterpret_cast<const uint8_t*>(message.data()),
                       static_cast<uint32_t>(message.size()), digest, &length);
    // The buffer is zero-filled and sized for twice the digest buffer plus one, so the text is
    // terminated whatever length is reported.
    char hex[2 * sizeof digest + 1] = {};
    hex_encode(digest, static_cast<int>(length), hex, 0);
    return hex;
}

}  // namespace karvex_store
