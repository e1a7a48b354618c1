#include "provisioning.h"

#include <qrencode.h>

#include "token_view.h"

namespace karvex_cli {

std::string base32_encode(const std::vector<uint8_t>& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    uint64_t buffer = 0;
    int bits = 0;
    for (uint8_t b : bytes) {
        buffer = buffer << 8 | b;
        bits += 8;
        while (bits >= 5) {
            out += alphabet[(buffer >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    if (bits > 0) out += alphabet[(buffer << (5 - bits)) & 31];
    while (out.size() % 8 != 0) out += '=';
    return out;
}

namespace {

std::string percent_encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::string otpauth_uri(const UriFields& f) {
    std::string secret = base32_encode(f.seed);
    while (!secret.empty() && secret.back() == '=') secret.pop_back();  // apps expect none
    std::string algorithm = algorithm_name(f.algorithm);
    for (char& c : algorithm) c = static_cast<char>(std::toupper(c));
    std::string uri = std::string("otpauth://") + (f.time_based ? "totp/" : "hotp/") +
                      percent_encode(f.issuer) + ":" + percent_encode(f.account) +
                      "?secret=" + secret + "&issuer=" + percent_encode(f.issuer) +
                      "&algorithm=" + algorithm + "&digits=" + std::to_string(f.digits);
    uri += f.time_based ? "&period=" + std::to_string(f.period)
                        : "&counter=" + std::to_string(f.counter);
    return uri;
}

bool print_qr(const std::string& text, std::ostream& out) {
    QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (code == nullptr) return false;
    const int n = code->width;
    const int quiet = 2;
    auto dark = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= n || y >= n) return false;
        return (code->data[y * n + x] & 1) != 0;
    };
    // Two modules per character cell: upper and lower half blocks, light on
    // dark terminals drawn as inverse so scanners see dark modules.
    for (int y = -quiet; y < n + quiet; y += 2) {
        for (int x = -quiet; x < n + quiet; ++x) {
            const bool top = dark(x, y), bottom = dark(x, y + 1);
            out << (top && bottom ? " " : top ? "\u2584" : bottom ? "\u2580" : "\u2588");
        }
        out << "\n";
    }
    QRcode_free(code);
    return true;
}

}  // namespace karvex_cli
