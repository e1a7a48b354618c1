#include "attempt.h"

#include "code_shape.h"

namespace karvex_signin {

SigninAnswer judge_code(const SigninConfig& config, const std::string& row_key,
                        const std::string& code, int window, AuditRecord* record) {
    record->store = store_kind(config.db);
    SigninAnswer answer;
    // Any length a token may have here; the row's own count is checked by
    // the store.
    if (code_has_digits(code)) {
        answer = timed(record, [&] { return verify_signin(config, row_key, code, window); });
    } else {
        answer.outcome = Outcome::kBadShape;
    }
    record->outcome = answer.outcome;
    record->failures_left = answer.failures_left;
    return answer;
}

}  // namespace karvex_signin
