// The 16-byte SM4 keys under which token data is sealed and opened.
//
// Read once per process from a key file: the one named by
// KARVEX_STATE_KEY_FILE, else the system's (/etc/karvex/state.key) when it
// exists. Without either the built-in default applies, so token data
// sealed elsewhere under the default keeps opening. The file is read by the
// shared key-file reader (key_file.h: its format and the rules it must
// meet): the first key seals, every key opens, the first tried first. So an
// operator rotates by putting a new key first and keeping the old one after
// it; token data moves to the new key as it is rewritten.
//
// A named or present file that cannot be used (an empty variable too)
// fails closed: no token data is sealed or opened.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/sm4.h"
#include "key_file.h"

namespace karv {

constexpr const char* STATE_KEY_ENV = KARV_STATE_KEY_ENV;
constexpr size_t STATE_KEY_SIZE = KARV_KEY_SIZE;
constexpr size_t STATE_KEYS_MAX = KARV_KEYS_MAX;
constexpr size_t STATE_KEY_FILE_MAX = KARV_KEY_FILE_MAX;

// The key file in use: the one a host chose (state_key_choose), else the
// variable's value (possibly empty), the system file when it exists, or
// nullptr for the built-in default.
const char* state_key_path();

// For a host configured by a file rather than by its environment (a PAM
// module inside sshd): names the key file before the keys are first used in
// the process. True when path is the file in use from now on; false when
// the keys were already chosen, from another file. Not thread-safe against
// itself: the caller serialises.
bool state_key_choose(const char* path);

// The keys' SM4 schedules, expanded once per process. The count is 0 when
// the key file is unusable; the encrypt schedule (the first key's) is then
// nullptr.
size_t state_key_count();
const Sm4Key* state_key_encrypt_schedule();
const Sm4Key* state_key_decrypt_schedule(size_t index);

// Reads the key file at path through the shared reader; false when it
// cannot be used (karv_key_file_load gives the reason).
bool state_key_load(const char* path, uint8_t keys[STATE_KEYS_MAX][STATE_KEY_SIZE], size_t* count);

}  // namespace karv
