// A sign-in against the configured token store: the one place where the
// sign-in front ends reach the store and the engine. The row is read, the
// engine judges the password, and the result is written back only if the
// row still holds what was read (the store's conditional write), so two
// processes, or two hosts, can never both accept one password; within a
// process every engine call is serialised here as well. A judged attempt
// that cannot be written back is never an acceptance.
#pragma once

#include <string>

#include "config_file.h"
#include "outcome.h"

namespace karvex_signin {

struct SigninAnswer {
    Outcome outcome = Outcome::kStoreUnavailable;
    int failures_left = -1;  // after the attempt; -1 when not known
    std::string detail;      // for a debug log: the store's message, never a secret
};

// Judges password (already of the right shape) for the row row_key under
// the configuration's store, keys, the given window and timeout.
SigninAnswer verify_signin(const SigninConfig& config, const std::string& row_key,
                           const std::string& password, int window);

// Whether the row exists, without judging anything: kAccepted when it
// does, kNoToken when it does not, or the error that kept it from being read.
SigninAnswer find_token(const SigninConfig& config, const std::string& row_key);

// The store kind as the audit line names it: "postgresql" or "sqlite";
// empty for no store.
std::string store_kind(const std::string& db);

}  // namespace karvex_signin
