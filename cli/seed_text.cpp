/*
 * Turns a seed typed or pasted by a user into bytes. parse_seed honours an optional "hex:" or
 * "base32:" prefix over the caller's encoding, trims surrounding whitespace and hands the body to
 * one of two decoders, each of which drops its separators first and rejects empty input.
 */
#include "seed_text.h"

#include <cctype>

namespace karvex_cli {
namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool decode_hex(const std::string& text, std::vector<uint8_t>* out) {
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != ':' && c != '-') digits += c;
    if (digits.empty() || digits.size() % 2 != 0) return false;
    out->clear();
    for (size_t i = 0; i < digits.size(); i += 2) {
        const auto hi = static_cast<unsigned char>(digits[i]),
                   lo = static_cast<unsigned char>(digits[i + 1]);
        if (!std::isxdigit(hi) || !std::isxdigit(lo)) return false;
        const auto value = [](unsigned char c) {
            // isxdigit was checked first, so any non-digit here is a letter from a to f in either
            // case and maps to 10 through 15.
            return std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
        };
        out->push_back(static_cast<uint8_t>(value(hi) << 4 | value(lo)));
    }
    return true;
}

// RFC 4648 Base32, case-insensitive, ignoring spaces and dashes and
// trailing '=' padding; leftover bits must be zero, as encoders write them.
bool decode_base32(const std::string& text, std::vector<uint8_t>* out) {
    std::string symbols;
    for (char c : text)
        if (c != ' ' && c != '-') symbols += c;
    while (!symbols.empty() && symbols.back() == '=') symbols.pop_back();
    if (symbols.empty()) return false;
    out->clear();
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : symbols) {
        const int u = std::toupper(static_cast<unsigned char>(c));
        int v;
        if (u >= 'A' && u <= 'Z')
            v = u - 'A';
        else if (u >= '2' && u <= '7')
            v = u - '2' + 26;
        else
            return false;
        // Only the unconsumed bits matter; at most 12 are ever pending (7 left over plus 5 new),
        // so masking to 16 bits keeps the buffer from overflowing.
        buffer = (buffer << 5 | static_cast<uint32_t>(v)) & 0xFFFF;
        bits += 5;
        if (bits >= 8) {
            // Example: "ME" gives 12 then 4, ten bits in all; the top eight, 0x61, are pushed,
            // leaving two bits that must be zero.
            out->push_back(static_cast<uint8_t>(buffer >> (bits - 8)));
            bits -= 8;
        }
    }
    // 1, 3, 4 or 6 symbols past a full group cannot end a valid text.
    const size_t tail = symbols.size() % 8;
    // (1u << bits) - 1 masks the leftover bits; when bits is zero the mask is zero and that check
    // passes.
    return tail != 1 && tail != 3 && tail != 6 && (buffer & ((1u << bits) - 1)) == 0;
}

}  // namespace

SeedEncoding seed_encoding_named(const std::string& name) {
    const std::string n = lower(name);
    if (n == "hex") return SeedEncoding::kHex;
    if (n == "base32") return SeedEncoding::kBase32;
    return SeedEncoding::kNone;
}

bool parse_seed(const std::string& text, SeedEncoding encoding, std::vector<uint8_t>* seed,
                std::string* error) {
    std::string body = text;
    // Only the text before the first colon is tried as a name, so for "ab:cd" the unknown prefix
    // is ignored and the hex decoder treats the colon as a separator.
    const size_t colon = text.find(':');
    if (colon != std::string::npos) {
        const SeedEncoding named = seed_encoding_named(text.substr(0, colon));
        if (named != SeedEncoding::kNone) {
            encoding = named;
            body = text.substr(colon + 1);
        }
    }
    while (!body.empty() && std::isspace(static_cast<unsigned char>(body.back()))) body.pop_back();
    while (!body.empty() && std::isspace(static_cast<unsigned char>(body.front())))
        body.erase(0, 1);
    switch (encoding) {
        case SeedEncoding::kNone:
            *error = "the seed's encoding is not given: prefix it with hex: or base32:";
            return false;
        case SeedEncoding::kHex:
            if (decode_hex(body, seed)) return true;
            *error = "the seed is not valid hexadecimal";
            return false;
        case SeedEncoding::kBase32:
            if (decode_base32(body, seed)) return true;
            *error = "the seed is not valid Base32";
            return false;
    }
    // Reached only if encoding holds a value outside the enum.
    return false;
}

}  // namespace karvex_cli
