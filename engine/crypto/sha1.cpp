// SHA-1 (FIPS 180-4). HOTP and TOTP are defined over HMAC-SHA-1, where its
// collision weakness does not matter.
#include "bytes.h"
#include "cpu_features.h"
#include "hash.h"
#include "sha_ni.h"

namespace karv {

// Loads the SHA-1 initial chaining value and clears the buffered stream, so a hash object can be
// reused for a new message.
void Sha1::begin() {
    state[0] = 0x67452301;
    state[1] = 0xEFCDAB89;
    state[2] = 0x98BADCFE;
    state[3] = 0x10325476;
    state[4] = 0xC3D2E1F0;
    reset_stream();
}

void Sha1::compress(const uint8_t* p) {
    // With the SHA extensions the same block is compressed in registers; both paths must leave
    // identical state.
    if (cpu_has_sha_ni()) return sha1_ni_compress(state, p);
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = load_u32_be(p + 4 * i);
    // Expands the 16 block words to 80, each one the XOR of four earlier words rotated left by
    // one.
    for (int i = 16; i < 80; ++i) w[i] = rotl32(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        // Eighty rounds in four groups of 20, each with its own boolean function and constant.
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t t = rotl32(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl32(b, 30);
        b = a;
        a = t;
    }
    // The feed-forward adds the round output to the incoming chaining value.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void Sha1::finish(uint8_t* out) {
    pad_and_compress();
    // Five big-endian words make the 20-byte digest.
    for (int i = 0; i < 5; ++i) store_u32_be(out + 4 * i, state[i]);
}

}  // namespace karv
