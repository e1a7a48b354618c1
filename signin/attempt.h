// One sign-in attempt as every front end judges it, between reading what
// the user sent and writing the audit line: the password's shape first (a
// password of the wrong shape is refused without being booked), then the
// one door to the store and the engine, timed for the line's ms=.
#pragma once

#include <chrono>
#include <string>

#include "audit_line.h"
#include "config_file.h"
#include "signin_store.h"

namespace karvex_signin {

// Runs work, a call through the store door, and records how long it took
// in record->ms.
template <typename Work>
SigninAnswer timed(AuditRecord* record, Work work) {
    const auto start = std::chrono::steady_clock::now();
    SigninAnswer answer = work();
    record->ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count());
    return answer;
}

// Judges code for row_key with the configuration's store and digit count
// and the given window; the record gets the outcome, failures_left, the
// store's kind and ms.
SigninAnswer judge_code(const SigninConfig& config, const std::string& row_key,
                        const std::string& code, int window, AuditRecord* record);

}  // namespace karvex_signin
