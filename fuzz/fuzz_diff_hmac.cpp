// Differential: our HMAC (all seven hashes) against OpenSSL's on
// fuzzer-chosen keys and messages; 8-byte messages also through the
// window step's moving-factor forms.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <cstring>

#include "crypto/bytes.h"
#include "crypto/hmac.h"

// data[0] % 7 indexes kinds and names together, so the two arrays must stay in the same order.
// data[1] is the key length, clamped to what remains: size 10 with data[1] = 200 gives an 8-byte
// key and an empty message.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const karv::MacKind kinds[] = {karv::MacKind::kMd5,    karv::MacKind::kSha1,
                                          karv::MacKind::kSha224, karv::MacKind::kSha256,
                                          karv::MacKind::kSha384, karv::MacKind::kSha512,
                                          karv::MacKind::kSm3};
    static const char* names[] = {"MD5", "SHA1", "SHA224", "SHA256", "SHA384", "SHA512", "SM3"};
    const size_t which = data[0] % 7;
    const size_t key_length = data[1] <= size - 2 ? data[1] : size - 2;
    const uint8_t* key = data + 2;
    const uint8_t* message = key + key_length;
    const size_t message_length = size - 2 - key_length;

    karv::HmacKey k;
    k.prepare(kinds[which], key, key_length);
    // 64 bytes holds the largest digest, SHA-512. The length mac returns must equal the length
    // OpenSSL reports.
    uint8_t ours[64];
    const size_t n = k.mac(message, message_length, ours);
    uint8_t theirs[EVP_MAX_MD_SIZE];
    unsigned int m = 0;
    HMAC(EVP_get_digestbyname(names[which]), key, static_cast<int>(key_length), message,
         message_length, theirs, &m);
    if (n != m || std::memcmp(ours, theirs, n) != 0) __builtin_trap();
    if (message_length == 8) {
        // The window step's forms: the message as a moving factor, alone
        // and in either lane of a pair.
        const uint64_t factor = karv::load_u64_be(message);
        uint8_t single[64], first[64], second[64];
        if (k.mac_factor(factor, single) != n || std::memcmp(single, theirs, n) != 0)
            __builtin_trap();
        k.mac_factor_pair(factor, ~factor, first, second);
        if (std::memcmp(first, theirs, n) != 0) __builtin_trap();
        k.mac_factor_pair(factor + 1, factor, first, second);
        if (std::memcmp(second, theirs, n) != 0) __builtin_trap();
    }
    // For SM3 the standalone hmac_sm3_compute must also match over SM3's 32-byte digest.
    if (which == 6) {
        uint8_t sm3[32];
        karv::hmac_sm3_compute(key, static_cast<int32_t>(key_length), message,
                               static_cast<int32_t>(message_length), sm3);
        if (std::memcmp(sm3, theirs, 32) != 0) __builtin_trap();
    }
    return 0;
}
