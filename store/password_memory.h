// What a row remembers of the passwords it was last sent, so that a
// repeated password is not a new guess: a browser's double submission of a
// valid code is answered "replay" without booking a failure, and a client
// retrying one wrong code within its 30-second bucket books one failure,
// not one per retry.
//
// The row keeps no password, only HMAC-SHA-256 under the memory key, as 64
// lower-case hexadecimal digits:
//   last_ok    = HMAC(memory key, row key \0 password)
//   last_wrong = HMAC(memory key, row key \0 password \0 bucket)
// where bucket is the Unix time divided by 30, in decimal. The memory key is
// HMAC-SHA-256(first state key, "karvex password memory"): it never leaves
// the server, so a copy of the store reveals no password (five to eight
// digits would fall to a search under a plain hash), and a key rotation
// merely forgets (the engine is asked again). The PHP extension computes
// the same values (php/password_memory.c); tests/vectors/password_memo.txt holds both to
// the same values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "wiped_key.h"

namespace karvex_store {

constexpr int64_t kWrongMemorySeconds = 30;

class PasswordMemory {
  public:
    // Under the state key the engine uses in this process; false when it
    // cannot be read (the memory then holds nothing and matches nothing).
    static PasswordMemory from_state_key();
    // Under this state key (the first of its file).
    static PasswordMemory from_key(const uint8_t* state_key, size_t length);

    bool usable() const { return usable_; }
    std::string accepted(const std::string& row_key, const std::string& password) const;
    std::string wrong(const std::string& row_key, const std::string& password,
                      int64_t unix_time) const;

  private:
    PasswordMemory() = default;
    std::string mac(const std::string& message) const;

    bool usable_ = false;
    WipedKey<32> key_;
};

// Two texts compared in constant time.
bool same_text(const std::string& a, const std::string& b);

}  // namespace karvex_store
