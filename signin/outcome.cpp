/*
 * Maps each Outcome to its audit reason and result through one table, and maps engine result codes
 * to outcomes. Lookup is a linear scan, so an outcome's reason and result come from the same
 * entry.
 */
#include "outcome.h"

#include "karvex.h"

namespace karvex_signin {
namespace {

struct Entry {
    Outcome outcome;
    const char* reason;
    const char* result;
};

// Entry order does not affect lookup; a second entry for the same outcome would never be reached.
constexpr Entry kOutcomes[] = {
    {Outcome::kAccepted, "ok", "accept"},
    {Outcome::kWrongCode, "wrong_code", "reject"},
    {Outcome::kReplay, "replay", "reject"},
    {Outcome::kLocked, "locked", "reject"},
    {Outcome::kNoToken, "no_token", "reject"},
    {Outcome::kBadShape, "bad_shape", "reject"},
    {Outcome::kBadArgument, "bad_argument", "error"},
    {Outcome::kConfigUnusable, "config_unusable", "error"},
    {Outcome::kStoreUnavailable, "store_unavailable", "error"},
    {Outcome::kKeyUnusable, "key_unusable", "error"},
    {Outcome::kRowRefused, "row_refused", "error"},
    {Outcome::kTokenUnreadable, "token_unreadable", "error"},
    {Outcome::kWriteFailed, "write_failed", "error"},
};

const Entry& entry(Outcome outcome) {
    for (const Entry& e : kOutcomes)
        if (e.outcome == outcome) return e;
    // The fallback is the last entry, so a value missing from the table would read as write_failed
    // and error.
    return kOutcomes[sizeof kOutcomes / sizeof kOutcomes[0] - 1];  // not reached: all listed
}

}  // namespace

const char* outcome_reason(Outcome outcome) {
    return entry(outcome).reason;
}

const char* outcome_result(Outcome outcome) {
    return entry(outcome).result;
}

Outcome outcome_of_engine(int result) {
    switch (result) {
        case KARV_OK: return Outcome::kAccepted;
        case KARV_ERR_REPLAY: return Outcome::kReplay;
        case KARV_ERR_LOCKED: return Outcome::kLocked;
        // Both no-match codes are the same wrong password to the user, and both are booked.
        case KARV_ERR_NO_MATCH:
        case KARV_CLEAR_NO_MATCH: return Outcome::kWrongCode;
        // The engine's own length refusal is reported like the front end's shape check.
        case KARV_ERR_OTP_LENGTH: return Outcome::kBadShape;
        default:
            // Token data that does not open, or that the engine will not
            // verify: nothing the user typed can change it.
            return Outcome::kTokenUnreadable;
    }
}

}  // namespace karvex_signin
