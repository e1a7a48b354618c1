// The 16-byte SM4 key under which all token data is sealed and opened.
//
// Read once per process from the file named by KARVEX_STATE_KEY_FILE: 32
// hexadecimal digits or exactly 16 characters, one trailing newline allowed.
// Without the variable the built-in default applies, so token data sealed
// elsewhere under the default keeps opening. A file that cannot be read or
// is malformed fails closed: no token data is sealed or opened.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/sm4.h"

namespace karv {

constexpr const char* STATE_KEY_ENV = "KARVEX_STATE_KEY_FILE";
constexpr size_t STATE_KEY_SIZE = 16;

// The key's SM4 schedules, expanded once per process; nullptr when unusable.
const Sm4Key* state_key_encrypt_schedule();
const Sm4Key* state_key_decrypt_schedule();

// Parses a key file's content; false when it is malformed.
bool state_key_parse(const char* content, size_t length, uint8_t key[STATE_KEY_SIZE]);

// Reads and parses the key file at path; false when unreadable or malformed.
bool state_key_load(const char* path, uint8_t key[STATE_KEY_SIZE]);

}  // namespace karv
