/*
 * Builds otpauth key URIs from UriFields (unpadded base32 secret, percent-encoded label and
 * issuer) and turns text into QR codes through a loaded plug-in, either printed to a stream or
 * written as secret image files. Drawing buffers are wiped after use because they encode the seed.
 * uri_problem is meant to be checked before otpauth_uri, since the label relies on neither part
 * holding a ':'.
 */
#include "provisioning.h"

#include <cctype>
#include <cstdio>
#include <sstream>

#include "crypto/bytes.h"
#include "qr_plugin.h"
#include "secret_file.h"
#include "token_view.h"

namespace karvex_cli {

// Bits collect in buffer and each full 5-bit group gives one letter; leftover bits are padded with
// zeros on the right, then '=' pads to a multiple of 8. The byte 0x66 gives M from 01100, Y from
// 110 padded to 11000, then six '='.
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
        // Letters, digits and - . _ ~ pass unchanged; every other byte becomes % and two uppercase
        // hex digits, so a space becomes %20 and ':' becomes %3A.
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

std::string uri_problem(const UriFields& f) {
    if (f.issuer.find(':') != std::string::npos)
        return "the issuer may not hold a ':' (the key URI's label is issuer:account)";
    if (f.account.find(':') != std::string::npos)
        return "the account may not hold a ':' (the key URI's label is issuer:account): give "
               "another with --account";
    return "";
}

std::string otpauth_uri(const UriFields& f) {
    std::string secret = base32_encode(f.seed);
    while (!secret.empty() && secret.back() == '=') secret.pop_back();  // apps expect none
    std::string algorithm = algorithm_name(f.algorithm);
    // Each character of the algorithm's name is uppercased for the URI's algorithm parameter.
    for (char& c : algorithm) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The label is issuer:account, or the account alone without an issuer;
    // both parts percent-encoded (uri_problem keeps ':' out of either).
    std::string label = percent_encode(f.account);
    if (!f.issuer.empty()) label = percent_encode(f.issuer) + ":" + label;
    std::string uri = std::string("otpauth://") + (f.time_based ? "totp/" : "hotp/") + label +
                      "?secret=" + secret;
    if (!f.issuer.empty()) uri += "&issuer=" + percent_encode(f.issuer);
    uri += "&algorithm=" + algorithm + "&digits=" + std::to_string(f.digits);
    // Time-based keys carry the period, counter-based ones the starting counter.
    uri += f.time_based ? "&period=" + std::to_string(f.period)
                        : "&counter=" + std::to_string(f.counter);
    return uri;
}

namespace {

// The drawing, through the plug-in; false with *error.
bool draw(const std::string& text, QrFormat format, std::string* drawing, std::string* error) {
    const auto* plugin =
        static_cast<const QrPlugin*>(karvex_store::load_plugin(kQrPlugin, error));
    // A failed load leaves *error as load_plugin set it.
    if (plugin == nullptr) return false;
    if (plugin->draw(text, format, drawing)) return true;
    *error = "the URI does not fit a QR code";
    return false;
}

// The image holds the seed: written as a secret file, its buffer wiped.
bool write_image(const std::string& text, QrFormat format, const std::string& path,
                 std::string* error) {
    std::string image;
    const bool ok = draw(text, format, &image, error) && write_secret_file(path, image, error);
    // Wiped on both the success and the failure path.
    karv::secure_wipe(image.data(), image.size());
    return ok;
}

}  // namespace

bool print_qr(const std::string& text, std::ostream& out, std::string* error) {
    std::string drawing;
    if (!draw(text, QrFormat::kTerminal, &drawing, error)) return false;
    out << drawing;
    // The terminal drawing encodes the seed as well, so it is wiped once printed.
    karv::secure_wipe(drawing.data(), drawing.size());
    return true;
}

bool write_qr_svg(const std::string& text, const std::string& path, std::string* error) {
    return write_image(text, QrFormat::kSvg, path, error);
}

bool write_qr_png(const std::string& text, const std::string& path, std::string* error) {
    return write_image(text, QrFormat::kPng, path, error);
}

}  // namespace karvex_cli
