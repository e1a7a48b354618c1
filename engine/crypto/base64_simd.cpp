#include "base64_simd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace karv {
namespace {

#define KARV_SSSE3_TARGET __attribute__((target("ssse3")))

constexpr bool in_alphabet(unsigned c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// A character is outside the alphabet exactly when the entry of its low
// nibble and the entry of its high nibble share a bit: bit h of the low
// entry marks (h, low) invalid for h < 8, and every high nibble of 8 or
// more selects bit 0, which is set everywhere (0x00-0x0F are all invalid).
struct NibbleClasses {
    alignas(16) uint8_t by_low[16];
    alignas(16) uint8_t by_high[16];
    constexpr NibbleClasses() : by_low{}, by_high{} {
        for (unsigned low = 0; low < 16; ++low)
            for (unsigned high = 0; high < 8; ++high)
                if (!in_alphabet(high << 4 | low)) by_low[low] |= static_cast<uint8_t>(1u << high);
        for (unsigned high = 0; high < 16; ++high)
            by_high[high] = static_cast<uint8_t>(high < 8 ? 1u << high : 1u);
    }
};
constexpr NibbleClasses kClasses;

// What to add to a character of the alphabet to get its value, by high
// nibble; '/' shares its nibble with '+' and gets 16 instead of 19.
alignas(16) constexpr int8_t kShiftByHigh[16] = {0, 0, 19, 4, -65, -65, -71, -71,
                                                 0, 0, 0,  0, 0,   0,   0,   0};
constexpr int8_t kSlashCorrection = 16 - 19;

KARV_SSSE3_TARGET inline __m128i load16(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

KARV_SSSE3_TARGET inline __m128i high_nibbles(__m128i chars) {
    return _mm_and_si128(_mm_srli_epi32(chars, 4), _mm_set1_epi8(0x0f));
}

KARV_SSSE3_TARGET inline bool all_in_alphabet(__m128i chars) {
    const __m128i low = _mm_and_si128(chars, _mm_set1_epi8(0x0f));
    const __m128i classes =
        _mm_and_si128(_mm_shuffle_epi8(load16(kClasses.by_low), low),
                      _mm_shuffle_epi8(load16(kClasses.by_high), high_nibbles(chars)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(classes, _mm_setzero_si128())) == 0xFFFF;
}

}  // namespace

KARV_SSSE3_TARGET size_t base64_ssse3_alphabet_run(const char* text, size_t length) {
    size_t i = 0;
    while (i + 16 <= length && all_in_alphabet(load16(text + i))) i += 16;
    return i;
}

KARV_SSSE3_TARGET void base64_ssse3_decode_run(const char* text, size_t chars, uint8_t* out) {
    const __m128i shifts = load16(kShiftByHigh);
    // Each 32-bit lane holds the four 6-bit values of one group; after the
    // two multiply-adds it holds the group's 24 bits, which the shuffle
    // puts in big-endian order, three bytes per group.
    const __m128i merge_pairs = _mm_set1_epi32(0x01400140);
    const __m128i merge_halves = _mm_set1_epi32(0x00011000);
    const __m128i pack = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    for (size_t i = 0; i < chars; i += 16) {
        const __m128i c = load16(text + i);
        const __m128i slash =
            _mm_and_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('/')), _mm_set1_epi8(kSlashCorrection));
        const __m128i values =
            _mm_add_epi8(c, _mm_add_epi8(_mm_shuffle_epi8(shifts, high_nibbles(c)), slash));
        const __m128i groups = _mm_madd_epi16(_mm_maddubs_epi16(values, merge_pairs), merge_halves);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i / 4 * 3),
                         _mm_shuffle_epi8(groups, pack));
    }
}

}  // namespace karv

#else

#include <cstdlib>

namespace karv {
size_t base64_ssse3_alphabet_run(const char*, size_t) {
    std::abort();
}
void base64_ssse3_decode_run(const char*, size_t, uint8_t*) {
    std::abort();
}
}  // namespace karv

#endif
