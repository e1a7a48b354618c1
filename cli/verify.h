// karvex verify, sync and unlock: a password judged against a token, by
// the engine, with the token data given or the row of a serial in a store.
// Each writes the sign-in audit line (syslog; standard error with
// --verbose).
#pragma once

#include <string>

namespace karvex_cli {

struct CallOptions {
    std::string target;  // token data, a serial with --db, or "-" for standard input
    std::string password;
    int window = 2;
    bool check_window = false;  // verify and unlock: 0, 2, 5 and 10 only
    int base_year = 1970;
    std::string db;
    bool verbose = false;  // the audit line on standard error as well as syslog
    int digits = 6;        // for rows without a digit count
    bool reset = false;    // unlock --reset: clear the count of wrong unlocks
};

int run_verify(const CallOptions& o);
int run_sync(const CallOptions& o);
int run_unlock(const CallOptions& o);

}  // namespace karvex_cli
