// Hexadecimal text to bytes and back.
#include <cstdint>
#include <cstring>

#include "codecs.h"

namespace {

constexpr int8_t kNotHex = -1;

// The value of every byte as a hexadecimal digit (either case), or kNotHex.
struct HexTable {
    int8_t value[256];
    constexpr HexTable() : value{} {
        for (auto& v : value) v = kNotHex;
        for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<int8_t>(i);
        for (int i = 0; i < 6; ++i) {
            value['a' + i] = static_cast<int8_t>(10 + i);
            value['A' + i] = static_cast<int8_t>(10 + i);
        }
    }
};
constexpr HexTable kHex;

int hex_value(char c) {
    return kHex.value[static_cast<unsigned char>(c)];
}

}  // namespace

extern "C" KARV_API int hex_encode(const unsigned char* bytes, int len, char* text, int uppercase) {
    if (text == nullptr) return 0;
    if (bytes == nullptr || len < 0) len = 0;
    const char* digits = uppercase ? "0123456789ABCDEF" : "0123456789abcdef";
    for (int i = 0; i < len; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    text[2 * len] = '\0';
    return 2 * len;
}

extern "C" KARV_API int hex_decode(const char* text, unsigned char* out, int* size) {
    if (text == nullptr || size == nullptr) return 3;
    const size_t n = std::strlen(text);
    if (n % 2 != 0) return 1;
    // A negative capacity is smaller than any size, even that of an empty text.
    if (*size < 0 || static_cast<size_t>(*size) < n / 2) return 2;
    if (n > 0 && out == nullptr) return 2;
    *size = static_cast<int>(n / 2);
    for (size_t i = 0; i < n; i += 2) {
        const int hi = hex_value(text[i]);
        const int lo = hi < 0 ? -1 : hex_value(text[i + 1]);
        if (lo < 0) {
            *size = 0;
            return 3;
        }
        out[i / 2] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return 0;
}
