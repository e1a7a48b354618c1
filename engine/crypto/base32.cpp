// RFC 4648 Base32 decoding with the engine's lenient '=' rules: an inner '='
// reads as value 0 and a short last group is completed with zeros.
#include <cstring>

#include "bytes.h"
#include "codecs.h"

namespace {

int base32_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '2' && c <= '7') return c - '2' + 26;
    if (c == '=') return 0;
    return -1;
}

// Bytes a trailing '=' run removes from the last group; -1 for a run no
// encoder produces.
int dropped_by_pad_run(size_t run) {
    switch (run) {
        case 0: return 0;
        case 1: return 1;
        case 3: return 2;
        case 4: return 3;
        case 6: return 4;
        default: return -1;
    }
}

}  // namespace

extern "C" KARV_API int base32_decode(const char* text, unsigned char* out) {
    if (text == nullptr) return -1;
    const size_t n = std::strlen(text);
    if (n == 0) return -1;

    size_t run = 0;
    while (run < n && text[n - 1 - run] == '=') ++run;
    const int drop = dropped_by_pad_run(run);
    if (drop < 0) return -1;

    for (size_t i = 0; i < n; ++i) {
        if (base32_value(text[i]) < 0) return -2;
    }
    if (out == nullptr) return -1;

    size_t groups = 0;
    for (size_t start = 0; start < n; start += 8, ++groups) {
        uint64_t acc = 0;
        for (size_t k = 0; k < 8; ++k) {
            const size_t i = start + k;
            acc = acc << 5 | static_cast<uint64_t>(i < n ? base32_value(text[i]) : 0);
        }
        unsigned char* dst = out + 5 * groups;
        for (int b = 0; b < 5; ++b) dst[b] = static_cast<unsigned char>(acc >> (32 - 8 * b));
    }
    return static_cast<int>(5 * groups) - drop;
}
