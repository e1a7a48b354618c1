/*
 * Checks a password's shape before verification: exactly a given count of ASCII digits, or any
 * length from 5 to 8.
 */
#include "code_shape.h"

#include <algorithm>

namespace karvex_signin {

bool code_has_shape(const std::string& password, int digits) {
    return digits > 0 && password.size() == static_cast<size_t>(digits) &&
           std::all_of(password.begin(), password.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

bool code_has_digits(const std::string& password) {
    // Example: "0123456" passes with 7 digits; "1234" fails on length before any digit is looked
    // at.
    return password.size() >= 5 && password.size() <= 8 &&
           code_has_shape(password, static_cast<int>(password.size()));
}

}  // namespace karvex_signin
