// SHA-256 and SHA-224 (FIPS 180-4).
#include "bytes.h"
#include "cpu_features.h"
#include "hash.h"
#include "sha256_constants.h"
#include "sha_ni.h"

namespace karv {
namespace {

// Initial chaining values. SHA-256 and SHA-224 share every other step, and only these eight words
// tell them apart.
constexpr uint32_t kIv256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
constexpr uint32_t kIv224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};

}  // namespace

// Shared start for both variants: it loads the given IV and clears the buffered stream.
void Sha256Core::begin_with(const uint32_t iv[8]) {
    for (int i = 0; i < 8; ++i) state[i] = iv[i];
    reset_stream();
}

void Sha256Core::compress(const uint8_t* p) {
    // Hardware compression when the CPU offers it; it must produce the same state as the portable
    // rounds below.
    if (cpu_has_sha_ni()) return sha256_ni_compress(state, p);
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = load_u32_be(p + 4 * i);
    // Message schedule: words 16..63 are built from words t-2, t-7, t-15 and t-16 with the small
    // sigma functions.
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = rotr32(w[i - 15], 7) ^ rotr32(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotr32(w[i - 2], 17) ^ rotr32(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    // Sixty-four rounds. Only E and A take new values; the other words shift one place down the
    // chain.
    for (int i = 0; i < 64; ++i) {
        const uint32_t s1 = rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25);
        const uint32_t ch = (e & f) ^ (~e & g);
        const uint32_t t1 = h + s1 + ch + kSha256Round[i] + w[i];
        const uint32_t s0 = rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22);
        const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + s0 + maj;
    }
    // The feed-forward adds the round output into the chaining value.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

// Writes words*4 big-endian bytes, so 7 words give a 28-byte digest and 8 give 32.
void Sha256Core::finish_words(uint8_t* out, size_t words) {
    pad_and_compress();
    for (size_t i = 0; i < words; ++i) store_u32_be(out + 4 * i, state[i]);
}

void Sha256::begin() {
    begin_with(kIv256);
}
void Sha224::begin() {
    begin_with(kIv224);
}

}  // namespace karv
