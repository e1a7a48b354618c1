// SM4 block cipher (GB/T 32907-2016): key schedules, one block, and ECB.
//
// A schedule is built for one direction; the block transformation is the
// same for both, so decryption is encryption with the round keys reversed.
#pragma once

#include <cstdint>

namespace karv {

struct Sm4Key {
    uint32_t rk[32];  // round keys in the order the rounds use them
};

void sm4_key_for_encrypt(const uint8_t key[16], Sm4Key* schedule);
void sm4_key_for_decrypt(const uint8_t key[16], Sm4Key* schedule);

// in and out may be the same 16 bytes.
void sm4_transform_block(const Sm4Key* schedule, const uint8_t in[16], uint8_t out[16]);

// Transforms every 16-byte block at offsets below length independently; a
// partial last block is transformed whole, so both buffers must reach the
// next multiple of 16. length <= 0 does nothing. in may equal out.
void sm4_ecb_process(const Sm4Key* schedule, int32_t length, const uint8_t* in, uint8_t* out);

}  // namespace karv
