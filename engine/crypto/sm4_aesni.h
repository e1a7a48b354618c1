// SM4-ECB on x86 with AES-NI: the SM4 S-box computed as an AES S-box
// between two affine maps, four blocks at a time. No table lookups depend on
// the data or the key, so this path runs in constant time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sm4.h"

namespace karv {

// Transforms `blocks` 16-byte blocks of in into out (may be the same).
void sm4_aesni_ecb(const Sm4Key* schedule, size_t blocks, const uint8_t* in, uint8_t* out);

}  // namespace karv
