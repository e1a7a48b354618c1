// A token's fields for a person: token data opened read-only under the
// engine's state key, through the engine's reader (token_reader.h).
// Verification, enrolment and every change of token data go through the
// engine's exported interface; this only reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "token_reader.h"

namespace karvex_cli {

// The engine reader's fields; the seed is wiped when the view goes.
struct TokenView : karv::TokenFields {
    TokenView() = default;
    TokenView(const TokenView&) = default;
    TokenView& operator=(const TokenView&) = default;
    ~TokenView() { karv::token_fields_wipe(this); }
};

// Opens token data; nullopt when it does not open (bad text or wrong key).
std::optional<TokenView> open_token(const std::string& token_data);

// Whether the token refuses every password at Unix time now: a version 2
// token whose failures are used up and whose lock has not yet expired
// (the engine lifts a lock LOCK_SECONDS after it began, at the next call).
bool locked_now(const TokenView& view, int64_t now);
bool locked_now(const TokenView& view);  // at the system clock's time

// The moving factor of the password the token shows at Unix time at (a
// time step, or the counter), with the drift a resynchronisation stored
// applied as the engine applies it.
uint64_t moving_factor_at(const TokenView& view, int64_t at);

// The password the token shows at a moving factor (counter or time step).
std::string token_password(const TokenView& view, uint64_t moving_factor, int digits);

// The seed in upper-case hexadecimal (a secret: for --show-seed only).
std::string seed_hex(const TokenView& view);

const char* algorithm_name(int algorithm);    // "sha1" .. "sm3"; nullptr if unknown
int algorithm_code(const std::string& name);  // -1 if unknown

}  // namespace karvex_cli
