// A string that is wiped when it goes: a password a user typed, held only
// as long as a sign-in needs it. Not copyable, so no second copy is left
// behind unwiped; a caller that appends to it reserves the room first, so
// no reallocation leaves a freed copy either.
#pragma once

#include <string>

#include "crypto/bytes.h"

namespace karvex_signin {

struct SecretText {
    std::string text;
    SecretText() = default;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { karv::secure_wipe(text.data(), text.size()); }
};

}  // namespace karvex_signin
