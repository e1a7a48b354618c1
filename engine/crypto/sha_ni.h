// SHA-1 and SHA-256 compression with the x86 SHA extensions. Callers check
// cpu_has_sha_ni() first; the portable compressions remain the reference.
#pragma once

#include <cstddef>
#include <cstdint>

namespace karv {

void sha1_ni_compress(uint32_t state[5], const uint8_t* block);
void sha256_ni_compress(uint32_t state[8], const uint8_t* block);

// Two independent compressions at once (two states, two blocks).
void sha1_ni_compress_x2(uint32_t* s0, const uint8_t* b0, uint32_t* s1, const uint8_t* b1);
void sha256_ni_compress_x2(uint32_t* s0, const uint8_t* b0, uint32_t* s1, const uint8_t* b1);

}  // namespace karv
