// Standard Base64 (RFC 4648 section 4) for the token data text.
//
// The decoder keeps the rules that stored token data was written under: the
// capacity figure counts '=' as if it carried data, and CR is accepted only
// directly before LF.
#include <cstring>

#include "base64_simd.h"
#include "codecs.h"
#include "cpu_features.h"

namespace karv {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kPad = 64;
constexpr uint8_t kInvalid = 127;

// Indexed by any byte: codes of 128 and above are invalid too.
struct DecodeTable {
    uint8_t value[256];
    constexpr DecodeTable() : value{} {
        for (auto& v : value) v = kInvalid;
        for (uint8_t i = 0; i < 64; ++i) value[static_cast<uint8_t>(kAlphabet[i])] = i;
        value[static_cast<uint8_t>('=')] = kPad;
    }
};
constexpr DecodeTable kTable;

// Two output characters for every 12-bit value: a group of three bytes is
// two lookups instead of four.
struct PairTable {
    char pair[4096][2];
    constexpr PairTable() : pair{} {
        for (unsigned v = 0; v < 4096; ++v) {
            pair[v][0] = kAlphabet[v >> 6];
            pair[v][1] = kAlphabet[v & 63];
        }
    }
};
constexpr PairTable kPairs;

bool is_skipped_break(const char* text, int32_t i, int32_t length) {
    if (text[i] == '\n') return true;
    return text[i] == '\r' && i + 1 < length && text[i + 1] == '\n';
}

uint8_t value_of(const char* text, int32_t i) {
    return kTable.value[static_cast<unsigned char>(text[i])];
}

}  // namespace

int32_t base64_encode(char* text, int32_t* size, const uint8_t* bytes, int32_t count) {
    if (count <= 0) return CODEC_OK;
    const int64_t needed = 4 * ((int64_t{count} + 2) / 3);
    if (int64_t{*size} < needed + 1) {
        *size = static_cast<int32_t>(needed + 1);
        return CODEC_BUFFER_TOO_SMALL;
    }
    int32_t o = 0;
    int32_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        std::memcpy(text + o, kPairs.pair[v >> 12], 2);
        std::memcpy(text + o + 2, kPairs.pair[v & 4095], 2);
        o += 4;
    }
    const int32_t rest = count - i;
    if (rest > 0) {
        const uint32_t v = uint32_t{bytes[i]} << 16 | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
        text[o++] = kAlphabet[v >> 18];
        text[o++] = kAlphabet[(v >> 12) & 63];
        text[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        text[o++] = '=';
    }
    text[o] = '\0';
    *size = o;
    return CODEC_OK;
}

int32_t base64_decode(uint8_t* out, int32_t* size, const char* text, int32_t length) {
    if (length <= 0) return CODEC_OK;

    // Token data is alphabet characters up to its last few: scan those
    // tightly, and the rest (pads, line breaks) with the full rules.
    const bool vector = cpu_has_ssse3();
    int32_t prefix = 0;
    if (vector)
        prefix = static_cast<int32_t>(base64_ssse3_alphabet_run(text, static_cast<size_t>(length)));
    while (prefix < length && value_of(text, prefix) < 64) ++prefix;
    int64_t significant = prefix;
    int pads = 0;
    for (int32_t i = prefix; i < length; ++i) {
        if (is_skipped_break(text, i, length)) continue;
        const uint8_t v = value_of(text, i);
        if (v == kInvalid) return CODEC_INVALID_CHARACTER;
        if (v == kPad) {
            if (++pads > 2) return CODEC_INVALID_CHARACTER;
        } else if (pads > 0) {
            return CODEC_INVALID_CHARACTER;
        }
        ++significant;
    }
    if (significant == 0) return CODEC_OK;

    const int64_t needed = (6 * significant + 7) / 8;
    if (int64_t{*size} < needed) {
        *size = static_cast<int32_t>(needed);
        return CODEC_BUFFER_TOO_SMALL;
    }

    // Whole groups of the alphabet prefix: sixteen characters at a time as
    // long as each 16-byte store stays inside the capacity, then four.
    int32_t written = 0;
    int32_t i = 0;
    if (vector) {
        int32_t chars = prefix / 16 * 16;
        if (chars > 0 && int64_t{chars} / 4 * 3 + 4 > int64_t{*size}) chars -= 16;
        base64_ssse3_decode_run(text, static_cast<size_t>(chars), out);
        i = chars;
        written = chars / 4 * 3;
    }
    for (; i + 4 <= prefix; i += 4) {
        const uint32_t v = uint32_t{value_of(text, i)} << 18 |
                           uint32_t{value_of(text, i + 1)} << 12 |
                           uint32_t{value_of(text, i + 2)} << 6 | value_of(text, i + 3);
        out[written] = static_cast<uint8_t>(v >> 16);
        out[written + 1] = static_cast<uint8_t>(v >> 8);
        out[written + 2] = static_cast<uint8_t>(v);
        written += 3;
    }
    uint32_t acc = 0;
    int in_group = 0;
    int keep = 3;  // bytes the current group yields; each '=' takes one away
    for (; i < length; ++i) {
        if (text[i] == '\r' || text[i] == '\n') continue;
        const uint8_t v = value_of(text, i);
        if (v == kPad) --keep;
        acc = acc << 6 | (v == kPad ? 0 : v);
        if (++in_group == 4) {
            if (keep >= 1) out[written++] = static_cast<uint8_t>(acc >> 16);
            if (keep >= 2) out[written++] = static_cast<uint8_t>(acc >> 8);
            if (keep >= 3) out[written++] = static_cast<uint8_t>(acc);
            acc = 0;
            in_group = 0;
        }
    }
    *size = written;
    return CODEC_OK;
}

}  // namespace karv
