#include "sha_ni.h"

#include <cstring>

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

// One SHA-1 block whose message words are already in registers, W(4g) in the
// high lane of w[g]. abcd holds A in its high lane, e holds E in its high
// lane and zeros below; both are updated to the chaining value.
KARV_SHA_TARGET inline void sha1_block(__m128i& abcd, __m128i& e, __m128i w[4]) {
    const __m128i abcd_save = abcd, e_save = e;
    __m128i previous = abcd;
    for (int g = 0; g < 20; ++g) {
        __m128i& wg = w[g & 3];
        if (g >= 4) {
            // W(t) = rotl1(W(t-16) ^ W(t-14) ^ W(t-8) ^ W(t-3)), four words at a time.
            wg = _mm_sha1msg2_epu32(
                _mm_xor_si128(_mm_sha1msg1_epu32(wg, w[(g + 1) & 3]), w[(g + 2) & 3]),
                w[(g + 3) & 3]);
        }
        const __m128i next_e = g == 0 ? _mm_add_epi32(e_save, wg) : _mm_sha1nexte_epu32(previous, wg);
        previous = abcd;
        switch (g / 5) {
            case 0: abcd = sha1_rounds<0>(abcd, next_e); break;
            case 1: abcd = sha1_rounds<1>(abcd, next_e); break;
            case 2: abcd = sha1_rounds<2>(abcd, next_e); break;
            default: abcd = sha1_rounds<3>(abcd, next_e); break;
        }
    }
    e = _mm_sha1nexte_epu32(previous, e_save);
    abcd = _mm_add_epi32(abcd, abcd_save);
}

KARV_SHA_TARGET inline void sha1_load(const uint32_t state[5], __m128i& abcd, __m128i& e) {
    abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
}

// One SHA-256 block, W(4g) in the low lane of w[g]. The instructions keep
// the state as ABEF and CDGH.
KARV_SHA_TARGET inline void sha256_block(__m128i& abef, __m128i& cdgh, __m128i w[4]) {
    const __m128i abef_save = abef, cdgh_save = cdgh;
    for (int g = 0; g < 16; ++g) {
        __m128i& wg = w[g & 3];
        if (g >= 4) {
            const __m128i x = _mm_add_epi32(_mm_sha256msg1_epu32(wg, w[(g + 1) & 3]),
                                            _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
            wg = _mm_sha256msg2_epu32(x, w[(g + 3) & 3]);
        }
        __m128i msg = _mm_add_epi32(
            wg, _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256Round + 4 * g)));
        cdgh = _mm_sha256rnds2_epu32(cdgh, abef, msg);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        abef = _mm_sha256rnds2_epu32(abef, cdgh, msg);
    }
    abef = _mm_add_epi32(abef, abef_save);
    cdgh = _mm_add_epi32(cdgh, cdgh_save);
}

KARV_SHA_TARGET inline void sha256_load(const uint32_t state[8], __m128i& abef, __m128i& cdgh) {
    const __m128i tmp =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    const __m128i s1 =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    abef = _mm_alignr_epi8(tmp, s1, 8);
    cdgh = _mm_blend_epi16(s1, tmp, 0xF0);
}

// ABEF/CDGH back to the words A..D and E..H, A in the low lane.
KARV_SHA_TARGET inline void sha256_words(__m128i abef, __m128i cdgh, __m128i& abcd,
                                         __m128i& efgh) {
    const __m128i tmp = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    abcd = _mm_blend_epi16(tmp, dchg, 0xF0);
    efgh = _mm_alignr_epi8(dchg, tmp, 8);
}

}  // namespace

KARV_SHA_TARGET void sha1_ni_compress(uint32_t state[5], const uint8_t* block) {
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd, e, w[4];
    sha1_load(state, abcd, e);
    for (int g = 0; g < 4; ++g)
        w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * g)),
                                reverse);
    sha1_block(abcd, e, w);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

KARV_SHA_TARGET void sha256_ni_compress(uint32_t state[8], const uint8_t* block) {
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i abef, cdgh, w[4];
    sha256_load(state, abef, cdgh);
    for (int g = 0; g < 4; ++g)
        w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * g)),
                                swap);
    sha256_block(abef, cdgh, w);
    __m128i abcd, efgh;
    sha256_words(abef, cdgh, abcd, efgh);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), efgh);
}

KARV_SHA_TARGET void sha1_ni_hmac_factor(const uint32_t inner[5], const uint32_t outer[5],
                                         uint64_t factor, uint8_t out[20]) {
    // The inner block: the factor, 0x80, zeros, and the length of key block
    // and factor in bits.
    __m128i abcd, e;
    sha1_load(inner, abcd, e);
    __m128i w[4] = {_mm_set_epi32(static_cast<int>(factor >> 32), static_cast<int>(factor),
                                  static_cast<int>(0x80000000u), 0),
                    _mm_setzero_si128(), _mm_setzero_si128(), _mm_set_epi32(0, 0, 0, (64 + 8) * 8)};
    sha1_block(abcd, e, w);
    // The outer block: the 20-byte inner digest (A..D, then E), 0x80, length.
    w[0] = abcd;
    w[1] = _mm_or_si128(e, _mm_set_epi32(0, static_cast<int>(0x80000000u), 0, 0));
    w[2] = _mm_setzero_si128();
    w[3] = _mm_set_epi32(0, 0, 0, (64 + 20) * 8);
    sha1_load(outer, abcd, e);
    sha1_block(abcd, e, w);
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(abcd, reverse));
    const uint32_t last = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
    out[16] = static_cast<uint8_t>(last >> 24);
    out[17] = static_cast<uint8_t>(last >> 16);
    out[18] = static_cast<uint8_t>(last >> 8);
    out[19] = static_cast<uint8_t>(last);
}

KARV_SHA_TARGET void sha256_ni_hmac_factor(const uint32_t inner[8], const uint32_t outer[8],
                                           uint64_t factor, size_t digest_size, uint8_t* out) {
    __m128i abef, cdgh;
    sha256_load(inner, abef, cdgh);
    __m128i w[4] = {_mm_set_epi32(0, static_cast<int>(0x80000000u), static_cast<int>(factor),
                                  static_cast<int>(factor >> 32)),
                    _mm_setzero_si128(), _mm_setzero_si128(), _mm_set_epi32((64 + 8) * 8, 0, 0, 0)};
    sha256_block(abef, cdgh, w);
    // The outer block: the inner digest (seven or eight words), 0x80, length.
    __m128i abcd, efgh;
    sha256_words(abef, cdgh, abcd, efgh);
    w[0] = abcd;
    if (digest_size == 28) {
        w[1] = _mm_insert_epi32(efgh, static_cast<int>(0x80000000u), 3);
        w[2] = _mm_setzero_si128();
    } else {
        w[1] = efgh;
        w[2] = _mm_set_epi32(0, 0, 0, static_cast<int>(0x80000000u));
    }
    w[3] = _mm_set_epi32(static_cast<int>((64 + digest_size) * 8), 0, 0, 0);
    sha256_load(outer, abef, cdgh);
    sha256_block(abef, cdgh, w);
    sha256_words(abef, cdgh, abcd, efgh);
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(abcd, swap));
    const __m128i tail = _mm_shuffle_epi8(efgh, swap);
    if (digest_size == 32) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), tail);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), tail);
        const auto g = static_cast<uint32_t>(_mm_extract_epi32(tail, 2));
        std::memcpy(out + 24, &g, 4);
    }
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
void sha1_ni_hmac_factor(const uint32_t*, const uint32_t*, uint64_t, uint8_t*) {
    std::abort();
}
void sha256_ni_hmac_factor(const uint32_t*, const uint32_t*, uint64_t, size_t, uint8_t*) {
    std::abort();
}
}  // namespace karv

#endif
