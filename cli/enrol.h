// karvex enrol, and the enrolment of one token that import shares: the
// checks a token's fields must pass, then the engine's Karv_SeedEnv.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace karvex_cli {

struct EnrolOptions {
    std::string serial;  // with --db the row key: the name the user signs in with
    // The serial number sealed into the token (4 to 24 characters); the
    // row key's when not given. A sign-in name such as "bob" is too short
    // to be one.
    std::optional<std::string> token_serial;
    std::string seed_hex, seed_base32;
    std::string seed_file;      // a file or - (standard input): kept out of ps and /proc
    std::string seed_encoding;  // hex or base32, for a seed file without a prefix
    int seed_bytes = 20;
    int envelope = 2;
    std::optional<int> totp_step;
    std::optional<int64_t> hotp_counter;
    bool plain = false;  // no parameter record: the engine's 60 s HMAC-SHA-1
    std::string algorithm = "sha1";
    int digits = 6;
    bool uri = false;
    std::optional<std::string> qr;  // "" for the terminal, png:FILE or svg:FILE
    std::string issuer = "Karvex";
    std::optional<std::string> account;  // the serial when not given
    std::string db;
};

int run_enrol(const EnrolOptions& o);

// The range a token's number must lie in, and what is said when it does not.
struct Range {
    int64_t low, high;
    const char* message;
};
constexpr Range kStepRange{1, 255, "the time step must be 1 to 255 seconds"};
constexpr Range kCounterRange{0, INT32_MAX, "the counter must be 0 to 2147483647"};
constexpr Range kDigitsRange{5, 8, "the digits must be 5 to 8"};

// "" when value lies in range, else its message.
std::string range_problem(const Range& range, int64_t value);

// What one token is enrolled from.
struct EnrolRequest {
    std::string serial;
    std::vector<uint8_t> seed;
    bool with_record = false;  // a parameter record travels in the token data
    bool time_based = true;
    int algorithm = 0;
    int step = 30;
    int64_t counter = 0;
    int envelope = 2;
};

// Checks the request and enrols it through the engine; false with *error.
bool enrol_token(const EnrolRequest& request, std::string* token, std::string* error);

}  // namespace karvex_cli
