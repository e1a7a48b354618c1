// The shape of a one-time password, checked before the engine sees it: a
// password of the wrong shape is refused without being booked against the
// token (it cannot be a guess at the code, only a slip or a probe).
#pragma once

#include <string>

namespace karvex_signin {

// True when password is exactly digits decimal digits.
bool code_has_shape(const std::string& password, int digits);

// True when password is 5 to 8 decimal digits: the shape of any token's
// password (the row's own count is the store's to check).
bool code_has_digits(const std::string& password);

}  // namespace karvex_signin
