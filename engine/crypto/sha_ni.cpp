/*
 * Implements SHA-1 and SHA-256 block compression and HMAC of a 64-bit moving factor with the x86
 * SHA instructions; on other targets every entry point aborts, so callers check cpu_has_sha_ni
 * first. State words are loaded into the register layout the instructions need (A in the high lane
 * for SHA-1, ABEF/CDGH for SHA-256), blocks run through a four-register ring of message words, and
 * results are shuffled back to memory order. The HMAC routines build the padded inner block from
 * the factor, run it from the prepared inner state, turn the inner digest straight into the padded
 * outer block, and run that from the outer state. With N=2 two messages' rounds interleave.
 */
#include "sha_ni.h"

#include <cstring>

#include "sha256_constants.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace karv {
namespace {

// The target attribute enables the SHA and SSE4.1/SSSE3 intrinsics for individual functions, so
// the build need not target those extensions as a whole.
#define KARV_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))
// The block functions take their state as register arrays: inlined, the
// arrays never reach memory.
#define KARV_SHA_INLINE __attribute__((always_inline, target("sha,sse4.1,ssse3"))) inline

// Four SHA-1 rounds; the round function selector must be a constant.
template <int F>
KARV_SHA_TARGET inline __m128i sha1_rounds(__m128i abcd, __m128i e) {
    // The instruction takes the round group (0..3, picking function and constant) as an immediate,
    // hence the template parameter.
    return _mm_sha1rnds4_epu32(abcd, e, F);
}

// One SHA-1 block in each of N independent lanes (their dependency chains
// interleave), message words already in registers, W(4g) in the high lane
// of w[l][g]. abcd holds A in its high lane, e holds E in its high lane and
// zeros below; both are updated to the chaining value.
template <size_t N>
KARV_SHA_INLINE void sha1_blocks(__m128i abcd[N], __m128i e[N], __m128i w[N][4]) {
    // The saved values feed the final addition. previous holds abcd as it was before the latest
    // four rounds, which sha1nexte needs to derive the next E.
    __m128i abcd_save[N], e_save[N], previous[N];
#pragma GCC unroll 2
    for (size_t l = 0; l < N; ++l) {
        abcd_save[l] = previous[l] = abcd[l];
        e_save[l] = e[l];
    }
    // Unrolled, so that the message words stay in registers and every
    // round function selector is a constant.
#pragma GCC unroll 20
    for (int g = 0; g < 20; ++g) {
#pragma GCC unroll 2
        for (size_t l = 0; l < N; ++l) {
            // w[l] is a ring of four registers. Slot g&3 holds words 4g..4g+3, so 20 groups cover
            // all 80 words.
            __m128i& wg = w[l][g & 3];
            // From group 4 on, the slot holding group g-4 is overwritten with group g, computed
            // from groups g-3 (slot (g+1)&3), g-2 and g-1.
            if (g >= 4) {
                // W(t) = rotl1(W(t-16) ^ W(t-14) ^ W(t-8) ^ W(t-3)), four words at a time.
                wg = _mm_sha1msg2_epu32(
                    _mm_xor_si128(_mm_sha1msg1_epu32(wg, w[l][(g + 1) & 3]), w[l][(g + 2) & 3]),
                    w[l][(g + 3) & 3]);
            }
            // The first group adds the saved E to its words directly. Later groups let sha1nexte
            // rotate the previous A by 30 to form E and add the words.
            const __m128i next_e =
                g == 0 ? _mm_add_epi32(e_save[l], wg) : _mm_sha1nexte_epu32(previous[l], wg);
            previous[l] = abcd[l];
            // Five groups of four rounds per function: g=7 gives 1, the parity rounds 28-31.
            switch (g / 5) {
                case 0: abcd[l] = sha1_rounds<0>(abcd[l], next_e); break;
                case 1: abcd[l] = sha1_rounds<1>(abcd[l], next_e); break;
                case 2: abcd[l] = sha1_rounds<2>(abcd[l], next_e); break;
                default: abcd[l] = sha1_rounds<3>(abcd[l], next_e); break;
            }
        }
    }
#pragma GCC unroll 2
    // The final E comes from the last previous abcd plus the saved E, and abcd gets the
    // feed-forward addition.
    for (size_t l = 0; l < N; ++l) {
        e[l] = _mm_sha1nexte_epu32(previous[l], e_save[l]);
        abcd[l] = _mm_add_epi32(abcd[l], abcd_save[l]);
    }
}

KARV_SHA_INLINE void sha1_block(__m128i& abcd, __m128i& e, __m128i w[4]) {
    // Single-lane form: the casts present one state and one four-register block as arrays of one
    // lane.
    sha1_blocks<1>(&abcd, &e, reinterpret_cast<__m128i(*)[4]>(w));
}

KARV_SHA_TARGET inline void sha1_load(const uint32_t state[5], __m128i& abcd, __m128i& e) {
    // The 0x1B shuffle reverses the four words, putting A in the high lane as the instructions
    // expect, and E goes alone into the high lane of its register.
    abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
}

// One SHA-256 block in each of N lanes, W(4g) in the low lane of w[l][g].
// The instructions keep the state as ABEF and CDGH.
template <size_t N>
KARV_SHA_INLINE void sha256_blocks(__m128i abef[N], __m128i cdgh[N], __m128i w[N][4]) {
    // Saved for the feed-forward after the 64 rounds.
    __m128i abef_save[N], cdgh_save[N];
#pragma GCC unroll 2
    for (size_t l = 0; l < N; ++l) {
        abef_save[l] = abef[l];
        cdgh_save[l] = cdgh[l];
    }
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
        // Round constants four at a time. This aligned load requires kSha256Round to be 16-byte
        // aligned.
        const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256Round + 4 * g));
#pragma GCC unroll 2
        for (size_t l = 0; l < N; ++l) {
            __m128i& wg = w[l][g & 3];
            if (g >= 4) {
                const __m128i x =
                    _mm_add_epi32(_mm_sha256msg1_epu32(wg, w[l][(g + 1) & 3]),
                                  _mm_alignr_epi8(w[l][(g + 3) & 3], w[l][(g + 2) & 3], 4));
                wg = _mm_sha256msg2_epu32(x, w[l][(g + 3) & 3]);
            }
            __m128i msg = _mm_add_epi32(wg, k);
            // Each sha256rnds2 runs two rounds on the low two words of msg and returns the new
            // ABEF, while its old ABEF becomes CDGH. Alternating the destination register keeps
            // the pair current without moves, and the 0x0E shuffle brings the high two words down
            // for the next two rounds.
            cdgh[l] = _mm_sha256rnds2_epu32(cdgh[l], abef[l], msg);
            msg = _mm_shuffle_epi32(msg, 0x0E);
            abef[l] = _mm_sha256rnds2_epu32(abef[l], cdgh[l], msg);
        }
    }
#pragma GCC unroll 2
    for (size_t l = 0; l < N; ++l) {
        abef[l] = _mm_add_epi32(abef[l], abef_save[l]);
        cdgh[l] = _mm_add_epi32(cdgh[l], cdgh_save[l]);
    }
}

KARV_SHA_INLINE void sha256_block(__m128i& abef, __m128i& cdgh, __m128i w[4]) {
    sha256_blocks<1>(&abef, &cdgh, reinterpret_cast<__m128i(*)[4]>(w));
}

// Rearranges the eight state words A..H from memory into the ABEF and CDGH registers the round
// instruction uses.
KARV_SHA_TARGET inline void sha256_load(const uint32_t state[8], __m128i& abef, __m128i& cdgh) {
    const __m128i tmp =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    const __m128i s1 =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    abef = _mm_alignr_epi8(tmp, s1, 8);
    cdgh = _mm_blend_epi16(s1, tmp, 0xF0);
}

// ABEF/CDGH back to the words A..D and E..H, A in the low lane.
KARV_SHA_TARGET inline void sha256_words(__m128i abef, __m128i cdgh, __m128i& abcd, __m128i& efgh) {
    const __m128i tmp = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    abcd = _mm_blend_epi16(tmp, dchg, 0xF0);
    efgh = _mm_alignr_epi8(dchg, tmp, 8);
}

// A 64-byte block as four registers of message words, each byte-shuffled
// into the order the instructions take.
KARV_SHA_TARGET inline void load_block(const uint8_t* block, __m128i order, __m128i w[4]) {
    // order is the byte shuffle that makes big-endian words: a full 16-byte reversal for SHA-1
    // (which also puts W0 in the high lane), or a swap within each word for SHA-256.
    for (int g = 0; g < 4; ++g)
        w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * g)),
                                order);
}

}  // namespace

KARV_SHA_TARGET void sha1_ni_compress(uint32_t state[5], const uint8_t* block) {
    // Reverses all 16 bytes, so each word is byte-swapped and the word order is reversed, matching
    // sha1_blocks's layout.
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd, e, w[4];
    sha1_load(state, abcd, e);
    load_block(block, reverse, w);
    sha1_block(abcd, e, w);
    // Reversing the words again restores memory order A..D; E is read from the high lane.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

KARV_SHA_TARGET void sha256_ni_compress(uint32_t state[8], const uint8_t* block) {
    // Swaps bytes within each 32-bit word and leaves word order as it is, so W0 stays in the low
    // lane.
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i abef, cdgh, w[4];
    sha256_load(state, abef, cdgh);
    load_block(block, swap, w);
    sha256_block(abef, cdgh, w);
    __m128i abcd, efgh;
    sha256_words(abef, cdgh, abcd, efgh);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), efgh);
}

// HMAC-SHA-1 of N moving factors at once.
template <size_t N>
KARV_SHA_INLINE void sha1_hmac_lanes(const uint32_t inner[5], const uint32_t outer[5],
                                     const uint64_t factor[N], uint8_t* const out[N]) {
    // Both blocks of each lane are built here from constants and the factor; the message never
    // goes through a byte buffer.
    __m128i abcd[N], e[N], w[N][4];
    // The inner block: the factor, 0x80, zeros, and the length of key block
    // and factor in bits.
    for (size_t l = 0; l < N; ++l) {
        sha1_load(inner, abcd[l], e[l]);
        // _mm_set_epi32 lists the highest lane first, so W0 is the factor's high half (high lane),
        // W1 its low half, and W2 the 0x80000000 word holding the padding byte.
        w[l][0] = _mm_set_epi32(static_cast<int>(factor[l] >> 32), static_cast<int>(factor[l]),
                                static_cast<int>(0x80000000u), 0);
        w[l][1] = w[l][2] = _mm_setzero_si128();
        // W15 in the low lane holds the bit length, counting the key block already absorbed:
        // (64+8)*8 = 576.
        w[l][3] = _mm_set_epi32(0, 0, 0, (64 + 8) * 8);
    }
    sha1_blocks<N>(abcd, e, w);
    // The outer block: the 20-byte inner digest (A..D, then E), 0x80, length.
    for (size_t l = 0; l < N; ++l) {
        // The inner digest's A..D already sit high-to-low as W0..W3. e holds E in the high lane
        // and zeros below, so ORing in the padding word gives W4 = E and W5 = 0x80000000.
        w[l][0] = abcd[l];
        w[l][1] = _mm_or_si128(e[l], _mm_set_epi32(0, static_cast<int>(0x80000000u), 0, 0));
        w[l][2] = _mm_setzero_si128();
        // The outer message is the key block plus the 20-byte inner digest: (64+20)*8 = 672 bits.
        w[l][3] = _mm_set_epi32(0, 0, 0, (64 + 20) * 8);
        // The outer state is loaded only after the inner digest has been copied out of these
        // registers, since loading overwrites them.
        sha1_load(outer, abcd[l], e[l]);
    }
    sha1_blocks<N>(abcd, e, w);
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    for (size_t l = 0; l < N; ++l) {
        // Reversing the register gives A..D as 16 big-endian bytes; E is then written byte by byte
        // into bytes 16..19.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out[l]), _mm_shuffle_epi8(abcd[l], reverse));
        const uint32_t last = static_cast<uint32_t>(_mm_extract_epi32(e[l], 3));
        out[l][16] = static_cast<uint8_t>(last >> 24);
        out[l][17] = static_cast<uint8_t>(last >> 16);
        out[l][18] = static_cast<uint8_t>(last >> 8);
        out[l][19] = static_cast<uint8_t>(last);
    }
}

KARV_SHA_TARGET void sha1_ni_hmac_factor(const uint32_t inner[5], const uint32_t outer[5],
                                         uint64_t factor, uint8_t out[20]) {
    uint8_t* const outs[1] = {out};
    sha1_hmac_lanes<1>(inner, outer, &factor, outs);
}

KARV_SHA_TARGET void sha1_ni_hmac_factor_pair(const uint32_t inner[5], const uint32_t outer[5],
                                              uint64_t f0, uint64_t f1, uint8_t out0[20],
                                              uint8_t out1[20]) {
    const uint64_t factors[2] = {f0, f1};
    uint8_t* const outs[2] = {out0, out1};
    sha1_hmac_lanes<2>(inner, outer, factors, outs);
}

// HMAC-SHA-224 (digest_size 28) or HMAC-SHA-256 (32) of N moving factors.
template <size_t N>
KARV_SHA_INLINE void sha256_hmac_lanes(const uint32_t inner[8], const uint32_t outer[8],
                                       size_t digest_size, const uint64_t factor[N],
                                       uint8_t* const out[N]) {
    __m128i abef[N], cdgh[N], w[N][4];
    for (size_t l = 0; l < N; ++l) {
        sha256_load(inner, abef[l], cdgh[l]);
        // SHA-256 keeps W0 in the low lane: factor high half, low half, then the 0x80000000
        // padding word.
        w[l][0] = _mm_set_epi32(0, static_cast<int>(0x80000000u), static_cast<int>(factor[l]),
                                static_cast<int>(factor[l] >> 32));
        w[l][1] = w[l][2] = _mm_setzero_si128();
        // W15, the bit length (64+8)*8 = 576, sits in the high lane here.
        w[l][3] = _mm_set_epi32((64 + 8) * 8, 0, 0, 0);
    }
    sha256_blocks<N>(abef, cdgh, w);
    // The outer block: the inner digest (seven or eight words), 0x80, length.
    for (size_t l = 0; l < N; ++l) {
        __m128i abcd, efgh;
        sha256_words(abef[l], cdgh[l], abcd, efgh);
        w[l][0] = abcd;
        // A SHA-224 inner digest has seven words, so the padding word replaces H in lane 3. A
        // SHA-256 digest fills two registers, and the padding starts the third.
        if (digest_size == 28) {
            w[l][1] = _mm_insert_epi32(efgh, static_cast<int>(0x80000000u), 3);
            w[l][2] = _mm_setzero_si128();
        } else {
            w[l][1] = efgh;
            w[l][2] = _mm_set_epi32(0, 0, 0, static_cast<int>(0x80000000u));
        }
        // (64+28)*8 = 736 bits for SHA-224, (64+32)*8 = 768 for SHA-256.
        w[l][3] = _mm_set_epi32(static_cast<int>((64 + digest_size) * 8), 0, 0, 0);
        sha256_load(outer, abef[l], cdgh[l]);
    }
    sha256_blocks<N>(abef, cdgh, w);
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    for (size_t l = 0; l < N; ++l) {
        __m128i abcd, efgh;
        sha256_words(abef[l], cdgh[l], abcd, efgh);
        // The per-word byte swap turns A..D into big-endian bytes 0..15.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out[l]), _mm_shuffle_epi8(abcd, swap));
        const __m128i tail = _mm_shuffle_epi8(efgh, swap);
        if (digest_size == 32) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out[l] + 16), tail);
        } else {
            // For 28 bytes, the low eight bytes (E and F) are stored, then G from lane 2, already
            // byte-swapped, goes to bytes 24..27. H is never written.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out[l] + 16), tail);
            const auto g = static_cast<uint32_t>(_mm_extract_epi32(tail, 2));
            std::memcpy(out[l] + 24, &g, 4);
        }
    }
}

// One lane; out receives digest_size bytes.
KARV_SHA_TARGET void sha256_ni_hmac_factor(const uint32_t inner[8], const uint32_t outer[8],
                                           uint64_t factor, size_t digest_size, uint8_t* out) {
    uint8_t* const outs[1] = {out};
    sha256_hmac_lanes<1>(inner, outer, digest_size, &factor, outs);
}

// Two lanes whose rounds interleave under one key; each output receives digest_size bytes.
KARV_SHA_TARGET void sha256_ni_hmac_factor_pair(const uint32_t inner[8], const uint32_t outer[8],
                                                uint64_t f0, uint64_t f1, size_t digest_size,
                                                uint8_t* out0, uint8_t* out1) {
    const uint64_t factors[2] = {f0, f1};
    uint8_t* const outs[2] = {out0, out1};
    sha256_hmac_lanes<2>(inner, outer, digest_size, factors, outs);
}

}  // namespace karv

#else

#include <cstdlib>

namespace karv {
// Without x86 intrinsics every entry point aborts, so on such targets only the portable
// compressions can run.
void sha1_ni_compress(uint32_t*, const uint8_t*) {
    std::abort();
}
void sha256_ni_compress(uint32_t*, const uint8_t*) {
    std::abort();
}
void sha1_ni_hmac_factor(const uint32_t*, const uint32_t*, uint64_t, uint8_t*) {
    std::abort();
}
void sha1_ni_hmac_factor_pair(const uint32_t*, const uint32_t*, uint64_t, uint64_t, uint8_t*,
                              uint8_t*) {
    std::abort();
}
void sha256_ni_hmac_factor(const uint32_t*, const uint32_t*, uint64_t, size_t, uint8_t*) {
    std::abort();
}
void sha256_ni_hmac_factor_pair(const uint32_t*, const uint32_t*, uint64_t, uint64_t, size_t,
                                uint8_t*, uint8_t*) {
    std::abort();
}
}  // namespace karv

#endif
