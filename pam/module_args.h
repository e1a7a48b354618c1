// pam_karvex's arguments on its line in /etc/pam.d, parsed into one struct.
// An argument the module does not know, or a value it cannot use, is
// refused with a message naming it: a mistyped "nullok" must not quietly
// change who may sign in. Arguments with spaces use Linux-PAM's brackets,
// [prompt=One-time password: ], which libpam removes before the module
// sees the argument.
#pragma once

#include <optional>
#include <string>

namespace karvex_pam {

struct ModuleArgs {
    std::string config;         // config=FILE
    std::string user_template;  // user=TEMPLATE, "${USER}" the PAM user
    std::optional<int> window;  // window=N, else the configuration's
    std::string prompt = "Verification code: ";
    bool try_first_pass = false;  // take the stack's password if it has the shape, else ask
    bool use_first_pass = false;  // take the stack's password, never ask
    bool forward_pass = false;    // one prompt for "password then code"; the password goes on
    bool nullok = false;          // a user without a token: PAM_IGNORE
    bool debug = false;
};

// Fills *out; false with *error naming the argument.
bool parse_module_args(int argc, const char** argv, ModuleArgs* out, std::string* error);

}  // namespace karvex_pam
