// The tools' one door into token data: reading a token's fields, the
// password it shows at a moving factor, and (for key rotation) resealing
// it under the sealing key. Linked statically into the tools; nothing here
// is exported from libKarvex.x64.so, whose interface stays karvex.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace karv {

// Room for any token data text and its NUL.
constexpr size_t TOKEN_TEXT_BUFFER = 1025;

struct TokenFields {
    int version = 0;  // 1 or 2
    char serial[25] = {};
    int serial_length = 0;  // as enrolled (only 24 characters are kept)
    bool has_record = false;
    bool time_based = true;
    int algorithm = 0;  // 0 SHA-1 .. 6 SM3
    int step = 60;      // seconds, time-based
    int32_t counter = 0;
    int32_t drift = 0;
    int failures_allowed = 0;  // version 2
    int failures_left = 0;
    uint32_t lock_time = 0;
    uint32_t last_accepted = 0;
    uint8_t seed[64] = {};  // the passwords' key: wipe with token_fields_wipe
    int seed_length = 0;
    size_t key_index = 0;  // which state key opened it (0: the sealing key)
};

// Opens token data; false when it does not open (bad text, or sealed under
// no key of the key file).
bool token_read(const char* text, TokenFields* out);

// The password (digits 5 to 8) at a moving factor into out (9 bytes);
// false when it cannot be computed.
bool token_password_at(const TokenFields& fields, uint64_t moving_factor, int digits, char out[9]);

void token_fields_wipe(TokenFields* fields);

enum class Resealing { kCurrent, kResealed, kUnreadable };

// Token data sealed under a retired key, rewritten under the sealing key
// with every field kept (new noise only) into out (TOKEN_TEXT_BUFFER bytes).
Resealing token_reseal_current(const char* text, char* out);

}  // namespace karv
