/*
 * Decodes one quoted attribute value by walking the characters between its quotes: plain ones are
 * appended and each backslash escape is translated. A stray quote or a malformed escape rejects
 * the whole value.
 */
#include "radius_attribute.h"

#include <cstring>

namespace karvex_signin {
namespace {

bool octal(char c) {
    return c >= '0' && c <= '7';
}

}  // namespace

bool radius_string_value(const char* text, std::string* out) {
    const size_t n = std::strlen(text);
    if (n < 2 || text[0] != '"' || text[n - 1] != '"') return false;
    // The decoded text is never longer than n - 2 bytes, so this reservation rules out any
    // reallocation during the loop.
    out->reserve(out->size() + n);
    for (size_t i = 1; i + 1 < n; ++i) {
        const char c = text[i];
        if (c == '"') return false;  // an unescaped quote: not one value
        if (c != '\\') {
            out->push_back(c);
            continue;
        }
        if (i + 2 >= n) return false;  // an escape cut short by the closing quote
        const char e = text[++i];
        if (e == '\\' || e == '"') {
            out->push_back(e);
        } else if (e == 'n' || e == 'r' || e == 't') {
            out->push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : '\t');
        } else if (octal(e) && i + 3 < n && octal(text[i + 1]) && octal(text[i + 2]) && e <= '3') {
            out->push_back(static_cast<char>(((e - '0') << 6) | ((text[i + 1] - '0') << 3) |
                                             (text[i + 2] - '0')));
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace karvex_signin
