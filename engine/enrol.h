// Building a new TokenState and its token data (Karv_SeedEnv's internals).
#pragma once

#include <cstddef>
#include <cstdint>

namespace karv {

// Writes a fresh TokenState (171 or 180 bytes, by magic) into record_out and
// returns its length.
size_t state_build(uint32_t magic, const char* serial, const char* seed_hex, uint8_t* record_out);

// Builds the state, appends params (94 bytes) when given and seals the whole
// into token_out (may be null). 0, or KARV_ERR_DATA for a seed_hex of 64 or
// more characters or an unusable state key.
int32_t seed_env_build(uint32_t magic, const char* serial, const char* seed_hex,
                       const uint8_t* params, char* token_out);

}  // namespace karv
