/*
 * Checks a row-key template and expands it by putting the sign-in name in place of every ${USER}.
 */
#include "user_template.h"

namespace karvex_signin {
namespace {

constexpr const char kUser[] = "${USER}";
constexpr size_t kUserLength = sizeof kUser - 1;

}  // namespace

bool user_template_valid(const std::string& t, std::string* error) {
    // Every "${" found must start a full "${USER}"; a partial one near the end also fails the
    // comparison.
    for (size_t at = t.find("${"); at != std::string::npos; at = t.find("${", at + 1)) {
        if (t.compare(at, kUserLength, kUser) != 0) {
            *error = "a user template knows only ${USER}";
            return false;
        }
    }
    if (t.empty()) *error = "the user template is empty";
    return !t.empty();
}

std::optional<std::string> row_key_for(const std::string& t, const std::string& user) {
    std::string error;
    if (!user_template_valid(t, &error) || user.empty()) return std::nullopt;
    std::string key;
    size_t from = 0;
    // Copies the text before each match, then the name: "vpn-${USER}" with "x" appends "vpn-" and
    // "x", leaves from at 11 and gives "vpn-x".
    for (size_t at = t.find(kUser); at != std::string::npos; at = t.find(kUser, from)) {
        key.append(t, from, at - from).append(user);
        from = at + kUserLength;
    }
    key.append(t, from, std::string::npos);
    return key;
}

}  // namespace karvex_signin
