#include "sha_ni.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace karv {
namespace {

#define KARV_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

alignas(16) constexpr uint32_t kSha256Round[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Four SHA-1 rounds; the round function selector must be a constant.
template <int F>
KARV_SHA_TARGET inline __m128i sha1_rounds(__m128i abcd, __m128i e) {
    return _mm_sha1rnds4_epu32(abcd, e, F);
}

// N independent messages at once: each compression is one long dependency
// chain, so interleaving lanes fills the pipeline.
template <size_t N>
KARV_SHA_TARGET void sha1_lanes(uint32_t* const state[N], const uint8_t* const block[N]) {
    const __m128i byte_swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd[N], abcd_save[N], e_save[N], previous[N], w[N][4];
    for (size_t l = 0; l < N; ++l) {
        abcd[l] =
            _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state[l])), 0x1B);
        e_save[l] = _mm_set_epi32(static_cast<int>(state[l][4]), 0, 0, 0);
        abcd_save[l] = previous[l] = abcd[l];
    }
    for (int g = 0; g < 20; ++g) {
        for (size_t l = 0; l < N; ++l) {
            __m128i& wg = w[l][g & 3];
            if (g < 4) {
                wg = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(block[l] + 16 * g)),
                    byte_swap);
            } else {
                // W(g) = rotl1(W(g-16) ^ W(g-14) ^ W(g-8) ^ W(g-3)), four words at a time.
                wg = _mm_sha1msg2_epu32(
                    _mm_xor_si128(_mm_sha1msg1_epu32(wg, w[l][(g + 1) & 3]), w[l][(g + 2) & 3]),
                    w[l][(g + 3) & 3]);
            }
            const __m128i e =
                g == 0 ? _mm_add_epi32(e_save[l], wg) : _mm_sha1nexte_epu32(previous[l], wg);
            previous[l] = abcd[l];
            switch (g / 5) {
                case 0: abcd[l] = sha1_rounds<0>(abcd[l], e); break;
                case 1: abcd[l] = sha1_rounds<1>(abcd[l], e); break;
                case 2: abcd[l] = sha1_rounds<2>(abcd[l], e); break;
                default: abcd[l] = sha1_rounds<3>(abcd[l], e); break;
            }
        }
    }
    for (size_t l = 0; l < N; ++l) {
        const __m128i e = _mm_sha1nexte_epu32(previous[l], e_save[l]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(state[l]),
                         _mm_shuffle_epi32(_mm_add_epi32(abcd[l], abcd_save[l]), 0x1B));
        state[l][4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
    }
}

template <size_t N>
KARV_SHA_TARGET void sha256_lanes(uint32_t* const state[N], const uint8_t* const block[N]) {
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i state0[N], state1[N], abef_save[N], cdgh_save[N], w[N][4];
    for (size_t l = 0; l < N; ++l) {
        // The instructions keep the state as ABEF and CDGH.
        const __m128i tmp =
            _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state[l])), 0xB1);
        const __m128i s1 = _mm_shuffle_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(state[l] + 4)), 0x1B);
        abef_save[l] = state0[l] = _mm_alignr_epi8(tmp, s1, 8);
        cdgh_save[l] = state1[l] = _mm_blend_epi16(s1, tmp, 0xF0);
    }
    for (int g = 0; g < 16; ++g) {
        const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256Round + 4 * g));
        for (size_t l = 0; l < N; ++l) {
            __m128i& wg = w[l][g & 3];
            if (g < 4) {
                wg = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(block[l] + 16 * g)),
                    byte_swap);
            } else {
                const __m128i x =
                    _mm_add_epi32(_mm_sha256msg1_epu32(wg, w[l][(g + 1) & 3]),
                                  _mm_alignr_epi8(w[l][(g + 3) & 3], w[l][(g + 2) & 3], 4));
                wg = _mm_sha256msg2_epu32(x, w[l][(g + 3) & 3]);
            }
            __m128i msg = _mm_add_epi32(wg, k);
            state1[l] = _mm_sha256rnds2_epu32(state1[l], state0[l], msg);
            msg = _mm_shuffle_epi32(msg, 0x0E);
            state0[l] = _mm_sha256rnds2_epu32(state0[l], state1[l], msg);
        }
    }
    for (size_t l = 0; l < N; ++l) {
        const __m128i s0 = _mm_add_epi32(state0[l], abef_save[l]);
        const __m128i s1 = _mm_add_epi32(state1[l], cdgh_save[l]);
        const __m128i tmp = _mm_shuffle_epi32(s0, 0x1B);
        const __m128i dchg = _mm_shuffle_epi32(s1, 0xB1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(state[l]), _mm_blend_epi16(tmp, dchg, 0xF0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(state[l] + 4), _mm_alignr_epi8(dchg, tmp, 8));
    }
}

}  // namespace

void sha1_ni_compress(uint32_t state[5], const uint8_t* block) {
    uint32_t* const s[1] = {state};
    const uint8_t* const b[1] = {block};
    sha1_lanes<1>(s, b);
}

void sha1_ni_compress_x2(uint32_t* s0, const uint8_t* b0, uint32_t* s1, const uint8_t* b1) {
    uint32_t* const s[2] = {s0, s1};
    const uint8_t* const b[2] = {b0, b1};
    sha1_lanes<2>(s, b);
}

void sha256_ni_compress(uint32_t state[8], const uint8_t* block) {
    uint32_t* const s[1] = {state};
    const uint8_t* const b[1] = {block};
    sha256_lanes<1>(s, b);
}

void sha256_ni_compress_x2(uint32_t* s0, const uint8_t* b0, uint32_t* s1, const uint8_t* b1) {
    uint32_t* const s[2] = {s0, s1};
    const uint8_t* const b[2] = {b0, b1};
    sha256_lanes<2>(s, b);
}

}  // namespace karv

#else

#include <cstdlib>

namespace karv {
void sha1_ni_compress(uint32_t*, const uint8_t*) {
    std::abort();
}
void sha256_ni_compress(uint32_t*, const uint8_t*) {
    std::abort();
}
}  // namespace karv

#endif
