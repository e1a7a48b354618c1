// The row key a sign-in looks up, made from the name the user signs in with
// through a template: "${USER}" stands for that name, everything else is
// taken as it is ("${USER}@example.org", "vpn-${USER}"). Any other "${" is
// refused, so a typo in a template is found rather than matched literally.
#pragma once

#include <optional>
#include <string>

namespace karvex_signin {

constexpr const char* kDefaultUserTemplate = "${USER}";

// Whether the template is well formed; *error says why not.
bool user_template_valid(const std::string& user_template, std::string* error);

// The row key for user; nullopt when the template is malformed or the
// result would be empty.
std::optional<std::string> row_key_for(const std::string& user_template, const std::string& user);

}  // namespace karvex_signin
