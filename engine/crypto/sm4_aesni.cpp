/*
 * Runs SM4 in ECB mode on x86, four blocks per 128-bit register. Each block's big-endian words are
 * byte-swapped into native lanes and transposed so that one register holds the same word of four
 * blocks. The 32 rounds then run with each round key broadcast to all lanes, and the words are
 * transposed back in reverse order. The S-box is an AESENCLAST placed between two nibble-table
 * affine maps. sm4_aesni_ecb picks a path at run time: with VAES and AVX2 it uses 256-bit passes
 * of up to 24 blocks, otherwise 16-, 8- and 4-block groups, and a final one to three blocks go
 * through a zero-padded buffer that is wiped afterwards. Builds for other targets abort instead.
 */
#include "sm4_aesni.h"

#include <cstring>

#include "bytes.h"
#include "cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace karv {
namespace {

// Lets these functions use AES, SSSE3 and SSE4.1 instructions without building the whole file for
// them, so they may run only on CPUs that have those features.
#define KARV_AES_TARGET __attribute__((target("aes,ssse3,sse4.1")))

// SM4's S-box is A·inv(A·x ⊕ C) ⊕ C over GF(2^8) mod x^8+x^7+x^6+x^5+x^4+x^2+1.
// Mapping that field onto AES's (x -> 0x23^x is an isomorphism) turns it
// into post(AES_SubBytes(pre(x))) with affine pre and post maps, applied here
// as two 16-entry nibble lookups each (pshufb).
alignas(16) constexpr uint8_t kPreLow[16] = {0x3e, 0xb2, 0x0e, 0x82, 0xbb, 0x37, 0x8b, 0x07,
                                             0xa1, 0x2d, 0x91, 0x1d, 0x24, 0xa8, 0x14, 0x98};
// Each Low table is indexed by a byte's low nibble and each High table by its high nibble;
// affine() XORs the two lookups into the mapped byte.
alignas(16) constexpr uint8_t kPreHigh[16] = {0x00, 0xdc, 0x2e, 0xf2, 0xc5, 0x19, 0xeb, 0x37,
                                              0x08, 0xd4, 0x26, 0xfa, 0xcd, 0x11, 0xe3, 0x3f};
alignas(16) constexpr uint8_t kPostLow[16] = {0x6c, 0xd4, 0xa6, 0x1e, 0x52, 0xea, 0x98, 0x20,
                                              0x0b, 0xb3, 0xc1, 0x79, 0x35, 0x8d, 0xff, 0x47};
alignas(16) constexpr uint8_t kPostHigh[16] = {0x00, 0xe0, 0x50, 0xb0, 0x9d, 0x7d, 0xcd, 0x2d,
                                               0xc0, 0x20, 0x90, 0x70, 0x5d, 0xbd, 0x0d, 0xed};
// AESENCLAST also shifts rows; shifting them back first cancels it.
alignas(16) constexpr uint8_t kInvShiftRows[16] = {0, 13, 10, 7,  4,  1, 14, 11,
                                                   8, 5,  2,  15, 12, 9, 6,  3};
// Byte rotations of each 32-bit lane (little-endian): left by 8, 16, 24.
alignas(16) constexpr uint8_t kRotl8[16] = {3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14};
// In each lane, output byte k takes input byte (k - 2) mod 4. In little-endian order that is a
// rotation left by 16 bits, and the neighbouring tables rotate by 8 and 24 in the same way.
alignas(16) constexpr uint8_t kRotl16[16] = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13};
alignas(16) constexpr uint8_t kRotl24[16] = {1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12};
// Big-endian words to little-endian lanes and back.
alignas(16) constexpr uint8_t kSwapWords[16] = {3,  2,  1, 0, 7,  6,  5,  4,
                                                11, 10, 9, 8, 15, 14, 13, 12};

// _mm_load_si128 needs a 16-byte-aligned address, which the alignas(16) on every table provides.
KARV_AES_TARGET inline __m128i load(const uint8_t* table) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(table));
}

KARV_AES_TARGET inline __m128i affine(__m128i x, __m128i low, __m128i high) {
    const __m128i nibble = _mm_set1_epi8(0x0f);
    return _mm_xor_si128(_mm_shuffle_epi8(low, _mm_and_si128(x, nibble)),
                         _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi16(x, 4), nibble)));
}

// n must be between 1 and 31; the only call uses 2.
KARV_AES_TARGET inline __m128i rotl(__m128i x, int n) {
    return _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - n));
}

// The round function T on four words at once: S-box, then the linear L.
KARV_AES_TARGET inline __m128i round_t(__m128i x) {
    x = affine(x, load(kPreLow), load(kPreHigh));
    // AESENCLAST applies ShiftRows, SubBytes and AddRoundKey. Undoing ShiftRows beforehand and
    // using a zero round key leaves only a bytewise SubBytes, so each byte stays in its own word.
    x = _mm_aesenclast_si128(_mm_shuffle_epi8(x, load(kInvShiftRows)), _mm_setzero_si128());
    x = affine(x, load(kPostLow), load(kPostHigh));
    // L(x) = x ^ rotl(x,2) ^ rotl(x,10) ^ rotl(x,18) ^ rotl(x,24)
    //      = x ^ rotl(x,24) ^ rotl(x ^ rotl(x,8) ^ rotl(x,16), 2), byte rotations by shuffle.
    const __m128i t = _mm_xor_si128(_mm_xor_si128(x, _mm_shuffle_epi8(x, load(kRotl8))),
                                    _mm_shuffle_epi8(x, load(kRotl16)));
    return _mm_xor_si128(_mm_xor_si128(x, _mm_shuffle_epi8(x, load(kRotl24))), rotl(t, 2));
}

// Groups of four blocks, lane j of word i holding word i of block j. A round
// is one long dependency chain, so G groups run interleaved to keep the
// vector units busy.
template <size_t G>
KARV_AES_TARGET void block_groups(const Sm4Key* k, const uint8_t* in, uint8_t* out) {
    // Swapping into native lanes gives the lane arithmetic the numeric value of each big-endian
    // word; the same shuffle undoes it on store.
    const __m128i swap = load(kSwapWords);
    __m128i x[G][4];
    for (size_t g = 0; g < G; ++g) {
        __m128i b[4];
        for (int j = 0; j < 4; ++j)
            b[j] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 64 * g + 16 * j)), swap);
        // Transpose example: t0 = [b0w0, b1w0, b0w1, b1w1] and t2 = [b2w0, b3w0, b2w1, b3w1], so
        // unpacklo_epi64(t0, t2) = [b0w0, b1w0, b2w0, b3w0], which is word 0 of all four blocks.
        const __m128i t0 = _mm_unpacklo_epi32(b[0], b[1]), t1 = _mm_unpackhi_epi32(b[0], b[1]);
        const __m128i t2 = _mm_unpacklo_epi32(b[2], b[3]), t3 = _mm_unpackhi_epi32(b[2], b[3]);
        x[g][0] = _mm_unpacklo_epi64(t0, t2);
        x[g][1] = _mm_unpackhi_epi64(t0, t2);
        x[g][2] = _mm_unpacklo_epi64(t1, t3);
        x[g][3] = _mm_unpackhi_epi64(t1, t3);
    }
    // Unrolling by four means round r+i always replaces x[i] and reads the other three words at
    // (i+1..3)&3, so no words have to be moved. After 32 rounds x[i] holds X(32+i).
    for (int r = 0; r < 32; r += 4) {
        for (int i = 0; i < 4; ++i) {
            // Every lane is a different block at the same round, so the key is broadcast. The cast
            // to int only matches the intrinsic's parameter type and keeps the bits.
            const __m128i rk = _mm_set1_epi32(static_cast<int>(k->rk[r + i]));
            // Keeping g innermost interleaves G independent round_t chains.
            for (size_t g = 0; g < G; ++g) {
                const __m128i t = _mm_xor_si128(_mm_xor_si128(x[g][(i + 1) & 3], x[g][(i + 2) & 3]),
                                                _mm_xor_si128(x[g][(i + 3) & 3], rk));
                x[g][i] = _mm_xor_si128(x[g][i], round_t(t));
            }
        }
    }
    for (size_t g = 0; g < G; ++g) {  // words in reverse order, transposed back
        // Reading x[3] down to x[0] writes X35, X34, X33, X32, which is SM4's final word reversal.
        const __m128i t0 = _mm_unpacklo_epi32(x[g][3], x[g][2]);
        const __m128i t1 = _mm_unpackhi_epi32(x[g][3], x[g][2]);
        const __m128i t2 = _mm_unpacklo_epi32(x[g][1], x[g][0]);
        const __m128i t3 = _mm_unpackhi_epi32(x[g][1], x[g][0]);
        const __m128i b[4] = {_mm_unpacklo_epi64(t0, t2), _mm_unpackhi_epi64(t0, t2),
                              _mm_unpacklo_epi64(t1, t3), _mm_unpackhi_epi64(t1, t3)};
        // Every group was loaded before the round loop, so storing into the same buffer cannot
        // disturb input that has not been read yet; unaligned stores allow any out address.
        for (int j = 0; j < 4; ++j)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 64 * g + 16 * j),
                             _mm_shuffle_epi8(b[j], swap));
    }
}

// The same with VAES and AVX2: each 256-bit register holds two 4-block
// groups, so G registers carry 8·G blocks through one interleaved pass.
#define KARV_VAES_TARGET __attribute__((target("avx2,aes,vaes")))

// vpshufb and vaesenclast work within each 128-bit half, so every table is copied into both
// halves.
KARV_VAES_TARGET inline __m256i load2(const uint8_t* table) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table)));
}

KARV_VAES_TARGET inline __m256i affine2(__m256i x, __m256i low, __m256i high) {
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    return _mm256_xor_si256(
        _mm256_shuffle_epi8(low, _mm256_and_si256(x, nibble)),
        _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
}

KARV_VAES_TARGET inline __m256i round_t2(__m256i x) {
    x = affine2(x, load2(kPreLow), load2(kPreHigh));
    // The 256-bit AESENCLAST also works on each 128-bit half on its own, so the inverse row shift
    // inside each half cancels it as in round_t.
    x = _mm256_aesenclast_epi128(_mm256_shuffle_epi8(x, load2(kInvShiftRows)),
                                 _mm256_setzero_si256());
    x = affine2(x, load2(kPostLow), load2(kPostHigh));
    const __m256i t = _mm256_xor_si256(_mm256_xor_si256(x, _mm256_shuffle_epi8(x, load2(kRotl8))),
                                       _mm256_shuffle_epi8(x, load2(kRotl16)));
    // Rotation left by 2 done inline, the same as rotl(t, 2) in the 128-bit version.
    const __m256i t2 = _mm256_or_si256(_mm256_slli_epi32(t, 2), _mm256_srli_epi32(t, 30));
    return _mm256_xor_si256(_mm256_xor_si256(x, _mm256_shuffle_epi8(x, load2(kRotl24))), t2);
}

template <size_t G>
KARV_VAES_TARGET void wide_groups(const Sm4Key* k, const uint8_t* in, uint8_t* out) {
    const __m256i swap = load2(kSwapWords);
    __m256i x[G][4];
    for (size_t g = 0; g < G; ++g) {
        __m256i b[4];
        for (size_t j = 0; j < 4; ++j) {
            // Example for g = 1, j = 2: the low half is read from offset 160 and the high half
            // from 224. The two halves carry blocks 0–3 and 4–7 of the group's eight blocks.
            const auto* lo = reinterpret_cast<const __m128i*>(in + 128 * g + 16 * j);
            const auto* hi = reinterpret_cast<const __m128i*>(in + 128 * g + 64 + 16 * j);
            b[j] = _mm256_shuffle_epi8(
                _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(lo)),
                                        _mm_loadu_si128(hi), 1),
                swap);
        }
        // 256-bit unpacks work within each half, so this one sequence transposes both 4-block
        // groups at once.
        const __m256i t0 = _mm256_unpacklo_epi32(b[0], b[1]),
                      t1 = _mm256_unpackhi_epi32(b[0], b[1]);
        const __m256i t2 = _mm256_unpacklo_epi32(b[2], b[3]),
                      t3 = _mm256_unpackhi_epi32(b[2], b[3]);
        x[g][0] = _mm256_unpacklo_epi64(t0, t2);
        x[g][1] = _mm256_unpackhi_epi64(t0, t2);
        x[g][2] = _mm256_unpacklo_epi64(t1, t3);
        x[g][3] = _mm256_unpackhi_epi64(t1, t3);
    }
    for (int r = 0; r < 32; r += 4) {
        for (int i = 0; i < 4; ++i) {
            const __m256i rk = _mm256_set1_epi32(static_cast<int>(k->rk[r + i]));
            for (size_t g = 0; g < G; ++g) {
                const __m256i t =
                    _mm256_xor_si256(_mm256_xor_si256(x[g][(i + 1) & 3], x[g][(i + 2) & 3]),
                                     _mm256_xor_si256(x[g][(i + 3) & 3], rk));
                x[g][i] = _mm256_xor_si256(x[g][i], round_t2(t));
            }
        }
    }
    for (size_t g = 0; g < G; ++g) {
        const __m256i t0 = _mm256_unpacklo_epi32(x[g][3], x[g][2]);
        const __m256i t1 = _mm256_unpackhi_epi32(x[g][3], x[g][2]);
        const __m256i t2 = _mm256_unpacklo_epi32(x[g][1], x[g][0]);
        const __m256i t3 = _mm256_unpackhi_epi32(x[g][1], x[g][0]);
        const __m256i b[4] = {_mm256_unpacklo_epi64(t0, t2), _mm256_unpackhi_epi64(t0, t2),
                              _mm256_unpacklo_epi64(t1, t3), _mm256_unpackhi_epi64(t1, t3)};
        for (size_t j = 0; j < 4; ++j) {
            const __m256i v = _mm256_shuffle_epi8(b[j], swap);
            // Each half goes back to the offset it was loaded from, so block order is kept.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 128 * g + 16 * j),
                             _mm256_castsi256_si128(v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 128 * g + 64 + 16 * j),
                             _mm256_extracti128_si256(v, 1));
        }
    }
}

// Up to 24 blocks in one pass, padded to whole 8-block registers.
void wide_pass(const Sm4Key* k, size_t blocks, const uint8_t* in, uint8_t* out) {
    // Callers pass 1 to 24 blocks, and sm4_aesni_ecb's loop never passes zero. Example: 13 blocks
    // give 2 groups, run as 16 blocks with 3 zero blocks as padding.
    const size_t groups = (blocks + 7) / 8;
    uint8_t padded[24 * 16];
    const uint8_t* src = in;
    uint8_t* dst = out;
    // A whole number of 8-block groups runs directly on in and out; any other count is copied into
    // the stack buffer first.
    if (blocks != 8 * groups) {
        std::memcpy(padded, in, 16 * blocks);
        // The padding blocks are zeroed so that their input is defined; their output is thrown
        // away.
        std::memset(padded + 16 * blocks, 0, 16 * (8 * groups - blocks));
        src = dst = padded;
    }
    switch (groups) {
        case 1: wide_groups<1>(k, src, dst); break;
        case 2: wide_groups<2>(k, src, dst); break;
        // Reached for 17 to 24 blocks.
        default: wide_groups<3>(k, src, dst); break;
    }
    if (dst == padded) {
        // Only the real blocks are copied out, so out is never written past 16·blocks. The buffer
        // is then wiped because it held cipher data.
        std::memcpy(out, padded, 16 * blocks);
        secure_wipe(padded, sizeof padded);
    }
}

}  // namespace

void sm4_aesni_ecb(const Sm4Key* schedule, size_t blocks, const uint8_t* in, uint8_t* out) {
    if (cpu_has_vaes_avx2()) {
        // Example: 50 blocks run as passes of 24, 24 and 2, and the last pass is padded to 8.
        for (size_t i = 0; i < blocks; i += 24) {
            const size_t n = blocks - i < 24 ? blocks - i : 24;
            wide_pass(schedule, n, in + 16 * i, out + 16 * i);
        }
        return;
    }
    size_t i = 0;
    // Example: 23 blocks take one 16-block call (i = 16), skip the 8-block loop, take one 4-block
    // call (i = 20), and leave 3 blocks for the padded group.
    for (; i + 16 <= blocks; i += 16) block_groups<4>(schedule, in + 16 * i, out + 16 * i);
    for (; i + 8 <= blocks; i += 8) block_groups<2>(schedule, in + 16 * i, out + 16 * i);
    for (; i + 4 <= blocks; i += 4) block_groups<1>(schedule, in + 16 * i, out + 16 * i);
    if (i < blocks) {  // the last one to three blocks, through a padded group
        // Zero-initialised so that the unused tail blocks have defined input.
        uint8_t group[64] = {};
        const size_t rest = 16 * (blocks - i);
        std::memcpy(group, in + 16 * i, rest);
        block_groups<1>(schedule, group, group);
        std::memcpy(out + 16 * i, group, rest);
        secure_wipe(group, sizeof group);
    }
}

}  // namespace karv

#else

#include <cstdlib>

namespace karv {
// Stops the process when built for a non-x86 target.
void sm4_aesni_ecb(const Sm4Key*, size_t, const uint8_t*, uint8_t*) {
    std::abort();
}
}  // namespace karv

#endif
