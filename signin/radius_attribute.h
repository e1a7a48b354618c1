// The value of a request attribute as FreeRADIUS's exec module puts it in a
// program's environment with shell_escape = yes: the name upper-cased with
// '-' as '_' (User-Name is USER_NAME), a string value in double quotes
// with \\, \", \n, \r, \t and three-digit octal escapes (\001, and \377 for
// a byte that is not UTF-8), an address as it is. A string that is not
// quoted, or whose escapes or closing quote are wrong (a value cut short),
// is refused rather than guessed at: the program then names the setting.
#pragma once

#include <string>

namespace karvex_signin {

// Appends the string attribute's value, unquoted, to *out (which it first
// reserves room for, so a secret is never copied by a reallocation); false
// when text is not a quoted value.
bool radius_string_value(const char* text, std::string* out);

}  // namespace karvex_signin
