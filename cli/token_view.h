// A token's fields for a person: token data opened read-only under the
// engine's state key. Verification, enrolment and every change of token data
// go through the engine's exported interface; this only reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace karvex_cli {

struct TokenView {
    int version = 0;  // 1 or 2
    std::string serial;
    int serial_length = 0;
    bool has_record = false;
    bool time_based = true;
    int algorithm = 0;  // 0 SHA1 .. 6 SM3
    int step = 60;      // seconds, time-based
    int32_t counter = 0;
    int32_t drift = 0;
    int failures_allowed = 0;  // version 2
    int failures_left = 0;
    uint32_t lock_time = 0;
    uint32_t last_accepted = 0;
    std::vector<uint8_t> seed;  // the key of the passwords; wiped by the destructor
    ~TokenView();
};

// Opens token data; nullopt when it does not open (bad text or wrong key).
std::optional<TokenView> open_token(const std::string& token_data);

// The password the token shows at a moving factor (counter or time step).
std::string token_password(const TokenView& view, uint64_t moving_factor, int digits);

const char* algorithm_name(int algorithm);    // "sha1" .. "sm3"; nullptr if unknown
int algorithm_code(const std::string& name);  // -1 if unknown

}  // namespace karvex_cli
