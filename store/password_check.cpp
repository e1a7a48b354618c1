// TokenStore::check_password: the rules every front end's verifying call
// keeps, in the order that books nothing that is not a new guess: the row's
// digit count, the password memory, the unlock meter, then the engine, and
// the outcome written with the token data in one conditional write.
#include <cstring>
#include <stdexcept>

#include "crypto/bytes.h"
#include "engine_time.h"
#include "karvex.h"
#include "password_memory.h"
#include "printable.h"
#include "store_backend.h"
#include "token_reader.h"
#include "token_store.h"

namespace karvex_store {
namespace {

// Whether the token data is locked (a version 2 token with no failures
// left): a wrong unlock of it is what the meter counts.
bool locked(const std::string& token) {
    karv::TokenFields fields;
    const bool is_locked =
        karv::token_read(token.c_str(), &fields) && fields.version == 2 && fields.failures_left == 0;
    karv::token_fields_wipe(&fields);
    return is_locked;
}

int engine_call(PasswordUse use, char* buffer, int window, const std::string& password,
                int base_year) {
    if (base_year != karv::BASE_YEAR_DEFAULT) Karv_TotpSetUTCyear(base_year);
    int matched = 0;
    switch (use) {
        case PasswordUse::kVerify: return Karv_VerifyPwd(buffer, window, password.c_str(), &matched);
        case PasswordUse::kSync: return Karv_SyncTime(buffer, password.c_str());
        case PasswordUse::kUnlock: return Karv_UnLocked(buffer, window, password.c_str());
    }
    return KARV_ERR_DATA;
}

bool wrong_answer(int rc) {
    return rc == KARV_ERR_NO_MATCH || rc == KARV_CLEAR_NO_MATCH;
}

}  // namespace

bool allowed_window(int window) {
    return window == 0 || window == 2 || window == 5 || window == 10;
}

PasswordAnswer TokenStore::check_password(const std::string& key, PasswordUse use,
                                          const std::string& password, int window,
                                          const PasswordRules& rules) {
    if (use != PasswordUse::kSync && !allowed_window(window))
        throw std::invalid_argument("the window must be 0, 2, 5 or 10");
    // Derived once per process, as the engine reads its keys once: not a
    // key file read per sign-in.
    static const PasswordMemory memory = PasswordMemory::from_state_key();
    PasswordAnswer a;
    for (int attempt = 0; attempt < kUpdateAttempts; ++attempt) {
        std::optional<StoredRow> stored = backend_->read(key, false);
        if (!stored) return a;  // kNoToken
        const RowGuard guard = stored->guard();
        const std::string current = usable_token(key, std::move(*stored));
        a.token = current;
        a.digits = guard.digits.value_or(rules.default_digits);
        if (password.size() != static_cast<size_t>(a.digits)) {
            a.judged = Judged::kWrongLength;
            a.rc = KARV_ERR_OTP_LENGTH;
            return a;
        }
        // The engine's clock, which tests control.
        const int64_t now = karv::engine_now(karv::BASE_YEAR_DEFAULT);
        const std::string accepted = memory.usable() ? memory.accepted(key, password) : "";
        const std::string wrong = memory.usable() ? memory.wrong(key, password, now) : "";
        a.judged = Judged::kRemembered;
        if (guard.last_ok && memory.usable() && same_text(*guard.last_ok, accepted)) {
            a.rc = KARV_ERR_REPLAY;
            return a;
        }
        if (guard.last_wrong && memory.usable() && same_text(*guard.last_wrong, wrong)) {
            a.rc = KARV_ERR_NO_MATCH;
            return a;
        }
        // The meter's count, forgotten once the lock it counted for is over.
        const bool meter_running =
            guard.unlock_failures > 0 && now < guard.unlock_since + kUnlockMeterSeconds;
        const int64_t unlock_failures = meter_running ? guard.unlock_failures : 0;
        if (use == PasswordUse::kUnlock && unlock_failures >= kUnlockFailuresMax) {
            a.judged = Judged::kUnlockMetered;
            a.rc = KARV_ERR_LOCKED;
            return a;
        }
        a.judged = Judged::kEngine;
        if (current.size() >= KARV_TOKEN_BUFFER) {
            a.rc = KARV_ERR_DATA;
            return a;
        }
        char buffer[KARV_TOKEN_BUFFER] = {};
        std::memcpy(buffer, current.data(), current.size());
        const bool was_locked = use == PasswordUse::kUnlock && locked(current);
        a.rc = engine_call(use, buffer, window, password, rules.base_year);
        const std::string next = buffer;
        karv::secure_wipe(buffer, sizeof buffer);
        if (a.rc == KARV_ERR_DATA) return a;
        RowGuard next_guard = guard;
        next_guard.unlock_failures = unlock_failures;
        next_guard.unlock_since = unlock_failures > 0 ? guard.unlock_since : 0;
        if (a.rc == KARV_OK) {
            next_guard.last_ok = memory.usable() ? std::optional<std::string>(accepted) : std::nullopt;
            next_guard.last_wrong.reset();
            next_guard.unlock_failures = 0;
            next_guard.unlock_since = 0;
        } else if (wrong_answer(a.rc) || was_locked) {
            // A wrong unlock of a locked token is answered "locked" by the
            // engine, which books nothing for it: the meter does.
            if (memory.usable()) next_guard.last_wrong = wrong;
            if (was_locked) {
                if (next_guard.unlock_failures == 0) next_guard.unlock_since = now;
                ++next_guard.unlock_failures;
            }
        }
        a.token = next;
        if (next == current && next_guard == guard) return a;
        if (write_change(key, current, guard, next, next_guard)) return a;
        // Another writer changed the row since it was read: its outcome (an
        // accepted password, a booked failure, a counted unlock) must count
        // for this password.
    }
    throw StoreError(backend_->name() + ": the row of serial " + printable(key) +
                     " kept changing; gave up after " + std::to_string(kUpdateAttempts) +
                     " attempts");
}

bool TokenStore::reset_unlock_failures(const std::string& key) {
    for (int attempt = 0; attempt < kUpdateAttempts; ++attempt) {
        std::optional<StoredRow> stored = backend_->read(key, false);
        if (!stored) return false;
        const RowGuard guard = stored->guard();
        const std::string current = usable_token(key, std::move(*stored));
        RowGuard cleared = guard;
        cleared.unlock_failures = 0;
        cleared.unlock_since = 0;
        if (cleared == guard || write_change(key, current, guard, current, cleared)) return true;
    }
    throw StoreError(backend_->name() + ": the row of serial " + printable(key) +
                     " kept changing; gave up after " + std::to_string(kUpdateAttempts) +
                     " attempts");
}

}  // namespace karvex_store
