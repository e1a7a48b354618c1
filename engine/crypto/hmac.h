// HMAC (RFC 2104) over the seven hashes.
//
// hmac_compute and hmac_sm3_compute are the one-shot forms. HmacKey is the
// form for many messages under one key: prepare() absorbs the padded key
// into the inner and outer states once, and each mac() copies them, so a
// message costs two compressions for its own bytes and nothing for the key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>

#include "hash.h"

namespace karv {

// Selector codes of hmac_compute.
enum HashAlg : int32_t {
    HASH_MD5 = 1,
    HASH_SHA1 = 2,
    HASH_SHA224 = 3,
    HASH_SHA256 = 4,
    HASH_SHA384 = 5,
    HASH_SHA512 = 6,
};

struct HashDescriptor {
    HashAlg code;
    const char* name;
    size_t block_size;
    size_t digest_size;
};

// The row of a selector code, or nullptr for 0 and codes above 6.
const HashDescriptor* hash_descriptor(int32_t code);

// Returns 1 with the MAC in out (up to 64 bytes) and its size in *out_length,
// or 0 for an unknown code with nothing written.
int hmac_compute(int32_t code, const uint8_t* key, uint32_t key_length, const uint8_t* message,
                 uint32_t message_length, uint8_t* out, uint32_t* out_length);

// HMAC-SM3; negative lengths count as 0. Writes 32 bytes.
void hmac_sm3_compute(const uint8_t* key, int32_t key_length, const uint8_t* message,
                      int32_t message_length, uint8_t out[32]);

enum class MacKind { kMd5, kSha1, kSha224, kSha256, kSha384, kSha512, kSm3 };

template <class H>
struct HmacState {
    H inner;  // after absorbing key XOR 0x36
    H outer;  // after absorbing key XOR 0x5c
};

class HmacKey {
  public:
    static constexpr size_t kMaxDigest = 64;

    HmacKey() = default;
    HmacKey(const HmacKey&) = default;
    HmacKey& operator=(const HmacKey&) = default;
    ~HmacKey() { wipe(); }

    void prepare(MacKind kind, const uint8_t* key, size_t key_length);
    bool ready() const { return !std::holds_alternative<std::monostate>(states_); }
    // Writes the MAC of message into out and returns its size; 0 when no key
    // has been prepared.
    size_t mac(const uint8_t* message, size_t length, uint8_t* out) const;
    // The MAC of an 8-byte big-endian moving factor, the message of every
    // window step: with the SHA extensions both hashes are one final block
    // formed in registers. Returns the MAC size; 0 when no key is prepared.
    size_t mac_factor(uint64_t factor, uint8_t* out) const;
    // mac_factor of two factors; with the SHA extensions both run at once.
    size_t mac_factor_pair(uint64_t f0, uint64_t f1, uint8_t* out0, uint8_t* out1) const;
    void wipe();

  private:
    std::variant<std::monostate, HmacState<Md5>, HmacState<Sha1>, HmacState<Sha224>,
                 HmacState<Sha256>, HmacState<Sha384>, HmacState<Sha512>, HmacState<Sm3>>
        states_;
};

}  // namespace karv
