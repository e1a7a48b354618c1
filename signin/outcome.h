// What one sign-in attempt came to, in the words every front end logs and
// maps to its own answer (a PAM code, an exit status). One table holds each
// outcome's reason (the audit line's reason=) and its result: accept, reject
// (the user's password was judged or refused), or error (the attempt could
// not be judged: the store, a key or the configuration is unusable).
#pragma once

namespace karvex_signin {

enum class Outcome {
    kAccepted,
    kWrongCode,         // no password in the window matched (booked)
    kReplay,            // a password already used (booked)
    kLocked,            // the token is locked
    kNoToken,           // no token for the user
    kBadShape,          // not digits, or not the configured length: not booked
    kBadArgument,       // the front end's own settings are wrong
    kConfigUnusable,    // the configuration file is refused
    kStoreUnavailable,  // the store cannot be reached or read in time
    kKeyUnusable,       // the state or store key file cannot be used
    kRowRefused,        // the row fails its binding, or holds no token data
    kTokenUnreadable,   // the token data does not open under the state key
    kWriteFailed,       // judged, but the result could not be stored
};

const char* outcome_reason(Outcome outcome);  // "ok", "wrong_code", ...
const char* outcome_result(Outcome outcome);  // "accept", "reject" or "error"

// The outcome of an engine result code (Karv_VerifyPwd's).
Outcome outcome_of_engine(int result);

}  // namespace karvex_signin
