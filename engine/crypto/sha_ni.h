// SHA-1 and SHA-256 compression with the x86 SHA extensions. Callers check
// cpu_has_sha_ni() first; the portable compressions remain the reference.
#pragma once

#include <cstddef>
#include <cstdint>

namespace karv {

void sha1_ni_compress(uint32_t state[5], const uint8_t* block);
void sha256_ni_compress(uint32_t state[8], const uint8_t* block);

// A block given as 16 native 32-bit words (message word i is words[i]): no
// byte order conversion, for blocks the caller builds from words anyway.
void sha1_ni_compress_words(uint32_t state[5], const uint32_t words[16]);
void sha256_ni_compress_words(uint32_t state[8], const uint32_t words[16]);

}  // namespace karv
