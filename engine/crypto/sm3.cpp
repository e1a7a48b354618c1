// SM3 (GB/T 32905-2016).
#include "bytes.h"
#include "hash.h"

namespace karv {
namespace {

// The SM3 initial chaining value, loaded by begin.
constexpr uint32_t kIv[8] = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600,
                             0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};

// P0, the permutation applied to TT2 to form the new E.
inline uint32_t p0(uint32_t x) {
    return x ^ rotl32(x, 9) ^ rotl32(x, 17);
}
// P1, the permutation used in the message expansion.
inline uint32_t p1(uint32_t x) {
    return x ^ rotl32(x, 15) ^ rotl32(x, 23);
}

}  // namespace

// Loads the initial value and clears the buffered stream, so an object can start a new message.
void Sm3::begin() {
    for (int i = 0; i < 8; ++i) state[i] = kIv[i];
    reset_stream();
}

// T_j rotated left by j mod 32, the constant each round adds.
struct RoundConstants {
    uint32_t value[64];
    constexpr RoundConstants() : value{} {
        for (unsigned j = 0; j < 64; ++j) {
            const uint32_t t = j < 16 ? 0x79cc4519u : 0x7a879d8au;
            const unsigned r = j % 32;
            // The r == 0 case avoids a shift by 32, which is undefined for a 32-bit value.
            value[j] = r == 0 ? t : (t << r) | (t >> (32 - r));
        }
    }
};
constexpr RoundConstants kRoundConstant;

void Sm3::compress(const uint8_t* p) {
    uint32_t w[68];
    for (int i = 0; i < 16; ++i) w[i] = load_u32_be(p + 4 * i);
    for (int j = 16; j < 68; ++j) {
        w[j] = p1(w[j - 16] ^ w[j - 9] ^ rotl32(w[j - 3], 15)) ^ rotl32(w[j - 13], 7) ^ w[j - 6];
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    // Rounds 0-15 and 16-63 differ only in FF and GG: two loops, no branch.
    auto round = [&](int j, uint32_t ff, uint32_t gg) {
        const uint32_t a12 = rotl32(a, 12);
        const uint32_t ss1 = rotl32(a12 + e + kRoundConstant.value[j], 7);
        const uint32_t ss2 = ss1 ^ a12;
        const uint32_t tt1 = ff + d + ss2 + (w[j] ^ w[j + 4]);
        const uint32_t tt2 = gg + h + ss1 + w[j];
        d = c;
        c = rotl32(b, 9);
        b = a;
        a = tt1;
        h = g;
        g = rotl32(f, 19);
        f = e;
        e = p0(tt2);
    };
    for (int j = 0; j < 16; ++j) round(j, a ^ b ^ c, e ^ f ^ g);
    for (int j = 16; j < 64; ++j) round(j, (a & b) | (a & c) | (b & c), (e & f) | (~e & g));
    // SM3's feed-forward combines with XOR, not with addition as SHA-2 does.
    state[0] ^= a;
    state[1] ^= b;
    state[2] ^= c;
    state[3] ^= d;
    state[4] ^= e;
    state[5] ^= f;
    state[6] ^= g;
    state[7] ^= h;
}

void Sm3::finish(uint8_t* out) {
    pad_and_compress();
    // Eight big-endian words give the 32-byte digest.
    for (int i = 0; i < 8; ++i) store_u32_be(out + 4 * i, state[i]);
}

void sm3_begin(Sm3Context* ctx) {
    ctx->hash.begin();
}

void sm3_absorb(Sm3Context* ctx, const uint8_t* data, int32_t length) {
    // A length of zero or below is ignored, which is how negative lengths given to the HMAC-SM3
    // call count as 0.
    if (length <= 0) return;
    ctx->hash.absorb(data, static_cast<size_t>(length));
}

void sm3_finish(Sm3Context* ctx, uint8_t out[32]) {
    ctx->hash.finish(out);
}

// One-shot digest. The context is wiped after use, and a non-positive length hashes the empty
// message.
void sm3_digest(const uint8_t* data, int32_t length, uint8_t out[32]) {
    Sm3Context ctx;
    sm3_begin(&ctx);
    sm3_absorb(&ctx, data, length);
    sm3_finish(&ctx, out);
    secure_wipe(&ctx, sizeof ctx);
}

}  // namespace karv
