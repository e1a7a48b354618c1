#include "printable.h"

#include <cstdio>
#include <string>

namespace karvex_store {
namespace {

// The length of the valid UTF-8 sequence (2 to 4 bytes) starting at i, or
// 0: overlong forms, surrogates and values past U+10FFFF are not valid.
size_t utf8_sequence(const std::string& s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t n = 0;
    unsigned lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c == 0xE0)
        n = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC)
        n = 3;
    else if (c == 0xED)
        n = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF)
        n = 3;
    else if (c == 0xF0)
        n = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
        n = 4;
    else if (c == 0xF4)
        n = 4, hi = 0x8F;
    else
        return 0;
    if (i + n > s.size() || b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
}

// The length of the character at i when it shows as it is, else 0.
size_t shown_as_is(const std::string& s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return c >= 0x20 && c < 0x7F ? 1 : 0;
    const size_t n = utf8_sequence(s, i);
    if (n == 0) return 0;
    const auto second = static_cast<unsigned char>(s[i + 1]);
    // C1 controls (U+0080 to U+009F) act on terminals too.
    if (c == 0xC2 && second < 0xA0) return 0;
    // Bidirectional controls: U+061C, U+200E/F, U+202A to U+202E,
    // U+2066 to U+2069.
    if (c == 0xD8 && second == 0x9C) return 0;
    if (c == 0xE2 && n == 3) {
        const auto third = static_cast<unsigned char>(s[i + 2]);
        if (second == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE)))
            return 0;
        if (second == 0x81 && third >= 0xA6 && third <= 0xA9) return 0;
    }
    return n;
}

}  // namespace

std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t n = text[i] == '\\' ? 0 : shown_as_is(text, i);
        if (n != 0) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[i]));
        out += escaped;
        ++i;
    }
    return out;
}

bool from_printable(const std::string& shown, std::string* text) {
    std::string out;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\') {
            out += shown[i];
            continue;
        }
        const auto hex = [&](size_t k) {
            const char c = k < shown.size() ? shown[k] : '\0';
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        };
        if (shown.compare(i, 2, "\\x") != 0 || !hex(i + 2) || !hex(i + 3)) return false;
        out += static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16));
        i += 3;
    }
    // One text, one form: what printable() would not have written is no
    // escape of it (an unescaped control character, \x41 for A).
    if (printable(out) != shown) return false;
    *text = std::move(out);
    return true;
}

bool is_plain_text(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const size_t n = shown_as_is(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

}  // namespace karvex_store
