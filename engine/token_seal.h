// Token data text: the records, padded, encrypted with SM4-ECB under the
// state key and Base64-encoded.
//
// Opening decodes in a fixed order, each step with its own outcome: Base64,
// length, cipher, padding, magic, record size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "token_state.h"

namespace karv {

// Largest plaintext that is ever sealed: a version 2 state and a parameter
// record (274 bytes), rounded to the seal's work area.
constexpr size_t SEAL_PLAIN_MAX = 344;

// Copies a token text of at least 180 characters (at most the first 1024)
// into work (TOKEN_TEXT_MAX + 1 bytes, zeroed) and returns its length; a
// shorter text is not copied and the result is 0.
size_t token_copy_in(const char* text, char* work);

// Decodes text and decrypts it into plain (TOKEN_TEXT_MAX bytes) under the
// first state key that yields valid padding and a whole state record;
// returns the plaintext length and, when key_index is given, that key's
// place in the key file (0: the sealing key). 0 on any failure.
size_t token_open(const char* text, uint8_t* plain, size_t* key_index = nullptr);

// Opens text into state (STATE_SIZE_V2 bytes, zeroed) and, when params is
// given and the plaintext is exactly 274 bytes, its last 94 bytes into
// params. Returns 0 or KARV_ERR_DATA (also when the state key is unusable,
// and when the plaintext is shorter than the record its magic announces).
// key_index as for token_open.
int32_t token_unseal(const char* text, uint8_t* state, uint8_t* params,
                     size_t* key_index = nullptr);

// Seals length bytes (at most SEAL_PLAIN_MAX) into text_out (may be null):
// at most 384 characters and a NUL. Returns 0, or KARV_ERR_DATA when the
// state key is unusable.
int32_t token_seal(const uint8_t* plain, size_t length, char* text_out);

// Seals state_length bytes of a TokenState, followed by params (94 bytes)
// when given.
int32_t token_seal_records(const uint8_t* state, size_t state_length, const uint8_t* params,
                           char* text_out);

// Fills the three noise fields of a TokenState from the random source.
void state_fill_noise(uint8_t* state);

// Renews the noise of state and seals it, followed by params when given.
int32_t token_reseal(uint8_t* state, const uint8_t* params, char* text_out);

}  // namespace karv
