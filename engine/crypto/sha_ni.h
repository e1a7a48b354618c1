// SHA-1 and SHA-256 compression with the x86 SHA extensions. Callers check
// cpu_has_sha_ni() first; the portable compressions remain the reference.
#pragma once

#include <cstddef>
#include <cstdint>

namespace karv {

void sha1_ni_compress(uint32_t state[5], const uint8_t* block);
void sha256_ni_compress(uint32_t state[8], const uint8_t* block);

// HMAC of an 8-byte big-endian moving factor from prepared inner and outer
// states (the key blocks already absorbed): the message and the inner digest
// each make one final block, and both blocks are formed in registers. The
// pair forms run two factors' dependency chains interleaved, which keeps
// the SHA units busier than two calls one after the other.
void sha1_ni_hmac_factor(const uint32_t inner[5], const uint32_t outer[5], uint64_t factor,
                         uint8_t out[20]);
void sha1_ni_hmac_factor_pair(const uint32_t inner[5], const uint32_t outer[5], uint64_t f0,
                              uint64_t f1, uint8_t out0[20], uint8_t out1[20]);
// digest_size is 28 (SHA-224) or 32 (SHA-256); out receives that many bytes.
void sha256_ni_hmac_factor(const uint32_t inner[8], const uint32_t outer[8], uint64_t factor,
                           size_t digest_size, uint8_t* out);
void sha256_ni_hmac_factor_pair(const uint32_t inner[8], const uint32_t outer[8], uint64_t f0,
                                uint64_t f1, size_t digest_size, uint8_t* out0, uint8_t* out1);

}  // namespace karv
