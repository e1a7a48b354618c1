// Provisioning a phone authenticator: the otpauth:// URI and its QR code.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace karvex_cli {

std::string base32_encode(const std::vector<uint8_t>& bytes);  // RFC 4648, with '='

struct UriFields {
    std::string issuer;
    std::string account;
    std::vector<uint8_t> seed;
    bool time_based = true;
    int algorithm = 0;
    int digits = 6;
    int period = 30;
    int64_t counter = 0;
};

// Why the fields cannot make a key URI, or "": the label is issuer:account,
// so neither part may hold a ':' (not even percent-encoded).
std::string uri_problem(const UriFields& fields);

// The otpauth:// key URI; the label's parts and the issuer parameter
// percent-encoded.
std::string otpauth_uri(const UriFields& fields);

// QR codes drawn by the plug-in (qr_plugin.h): on the terminal, or as an
// image written as a secret file (secret_file.h: it holds the seed); false
// with *error.
bool print_qr(const std::string& text, std::ostream& out, std::string* error);
bool write_qr_png(const std::string& text, const std::string& path, std::string* error);
bool write_qr_svg(const std::string& text, const std::string& path, std::string* error);

}  // namespace karvex_cli
