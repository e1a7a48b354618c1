#include "sha_ni.h"

#include "sha256_constants.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace karv {
namespace {

#define KARV_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Four SHA-1 rounds; the round function selector must be a constant.
template <int F>
KARV_SHA_TARGET inline __m128i sha1_rounds(__m128i abcd, __m128i e) {
    return _mm_sha1rnds4_epu32(abcd, e, F);
}

// N independent messages at once (interleaved chains). On the machines
// measured the SHA instructions are throughput-bound and one lane is used.
// Blocks come as bytes (big-endian words) or, when Words, as 16 native
// 32-bit words that need no byte swap.
template <size_t N, bool Words = false>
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
                const __m128i m =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(block[l] + 16 * g));
                wg = Words ? _mm_shuffle_epi32(m, 0x1B) : _mm_shuffle_epi8(m, byte_swap);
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

template <size_t N, bool Words = false>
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
                const __m128i m =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(block[l] + 16 * g));
                wg = Words ? m : _mm_shuffle_epi8(m, byte_swap);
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

void sha256_ni_compress(uint32_t state[8], const uint8_t* block) {
    uint32_t* const s[1] = {state};
    const uint8_t* const b[1] = {block};
    sha256_lanes<1>(s, b);
}

void sha1_ni_compress_words(uint32_t state[5], const uint32_t words[16]) {
    uint32_t* const s[1] = {state};
    const uint8_t* const b[1] = {reinterpret_cast<const uint8_t*>(words)};
    sha1_lanes<1, true>(s, b);
}

void sha256_ni_compress_words(uint32_t state[8], const uint32_t words[16]) {
    uint32_t* const s[1] = {state};
    const uint8_t* const b[1] = {reinterpret_cast<const uint8_t*>(words)};
    sha256_lanes<1, true>(s, b);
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
