// The 16-byte SM4 keys under which token data is sealed and opened.
//
// Read once per process from a key file: the one named by
// KARVEX_STATE_KEY_FILE, else /etc/karvex/state.key when it exists. Without
// either the built-in default applies, so token data sealed elsewhere under
// the default keeps opening. The file holds one key per line (32
// hexadecimal digits or exactly 16 characters; at most 8 lines, the last
// newline optional): the first key seals, every key opens, the first tried
// first. So an operator rotates by putting a new key first and keeping the
// old one after it; token data moves to the new key as it is rewritten.
//
// A named or present file that cannot be used fails closed: no token data
// is sealed or opened. It is opened without waiting (a FIFO cannot block)
// and only as a regular file of at most STATE_KEY_FILE_MAX bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/sm4.h"

namespace karv {

constexpr const char* STATE_KEY_ENV = "KARVEX_STATE_KEY_FILE";
constexpr const char* STATE_KEY_SYSTEM_FILE = "/etc/karvex/state.key";
constexpr size_t STATE_KEY_SIZE = 16;
constexpr size_t STATE_KEYS_MAX = 8;
constexpr size_t STATE_KEY_FILE_MAX = 1024;

// The key file in use: the one a host chose (state_key_choose), else the
// variable's value, the system file when it exists, or nullptr for the
// built-in default.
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

// Parses one key (a line without its line break); false when malformed.
bool state_key_parse(const char* content, size_t length, uint8_t key[STATE_KEY_SIZE]);

// Parses a key file's content into up to STATE_KEYS_MAX keys; false when
// any line is malformed, a line is empty, or there are no or too many keys.
bool state_key_parse_lines(const char* content, size_t length,
                           uint8_t keys[STATE_KEYS_MAX][STATE_KEY_SIZE], size_t* count);

// Reads and parses the key file at path; false when unreadable, not a
// regular file, too long or malformed.
bool state_key_load(const char* path, uint8_t keys[STATE_KEYS_MAX][STATE_KEY_SIZE], size_t* count);

}  // namespace karv
