// Reaches the store through the store library (token_store.h) and the
// engine through its C interface; the only file of the sign-in code that
// knows either.
#include "signin_store.h"

#include <chrono>
#include <cstring>
#include <mutex>

#include "audit_line.h"
#include "crypto/bytes.h"
#include "karvex.h"
#include "row_binding.h"
#include "state_key.h"
#include "store_name.h"
#include "token_store.h"

namespace karvex_signin {
namespace {

using karvex_store::RowBinder;
using karvex_store::RowError;
using karvex_store::StoreError;

// Serialises the engine calls of every thread of the host process (and the
// key set-up below, which touches process-wide state).
std::mutex engine_mutex;

// kAccepted when the state key and the store key can be used; the row
// binder, read for this sign-in alone, in *binder.
Outcome prepare_keys(const SigninConfig& c, RowBinder* binder, std::string* detail) {
    if (!c.state_key_file.empty() && !karv::state_key_choose(c.state_key_file.c_str())) {
        *detail = "another state key file is in use in this process";
        return Outcome::kKeyUnusable;
    }
    if (karv::state_key_count() == 0) {
        *detail = "the state key file cannot be used";
        return Outcome::kKeyUnusable;
    }
    try {
        *binder = c.store_key_file.empty() ? karvex_store::row_binder_from_environment()
                                           : RowBinder::from_key_file(c.store_key_file);
    } catch (const StoreError& e) {
        *detail = e.what();
        return Outcome::kKeyUnusable;
    }
    return Outcome::kAccepted;
}

// The store named by the configuration, under its deadlines and binder.
std::unique_ptr<karvex_store::TokenStore> open_store(const SigninConfig& c, RowBinder binder) {
    return karvex_store::open_token_store(
        c.db, karvex_store::StoreOpen::kExisting,
        {std::move(binder), nullptr, std::chrono::seconds(c.timeout)});
}

SigninAnswer failed(Outcome outcome, std::string detail) {
    SigninAnswer a;
    a.outcome = outcome;
    a.detail = std::move(detail);
    return a;
}

}  // namespace

std::string store_kind(const std::string& db) {
    if (db.empty()) return "";
    return karvex_store::is_postgres_name(db) ? "postgresql" : "sqlite";
}

SigninAnswer find_token(const SigninConfig& config, const std::string& row_key) {
    const std::lock_guard<std::mutex> lock(engine_mutex);
    if (config.db.empty()) return failed(Outcome::kConfigUnusable, "no db in the configuration");
    SigninAnswer a;
    RowBinder binder;
    if ((a.outcome = prepare_keys(config, &binder, &a.detail)) != Outcome::kAccepted) return a;
    try {
        auto store = open_store(config, std::move(binder));
        a.outcome = store->contains(row_key) ? Outcome::kAccepted : Outcome::kNoToken;
        return a;
    } catch (const RowError& e) {
        return failed(Outcome::kRowRefused, e.what());
    } catch (const StoreError& e) {
        return failed(Outcome::kStoreUnavailable, e.what());
    }
}

SigninAnswer verify_signin(const SigninConfig& config, const std::string& row_key,
                           const std::string& password, int window) {
    const std::lock_guard<std::mutex> lock(engine_mutex);
    if (config.db.empty()) return failed(Outcome::kConfigUnusable, "no db in the configuration");
    SigninAnswer a;
    RowBinder binder;
    if ((a.outcome = prepare_keys(config, &binder, &a.detail)) != Outcome::kAccepted) return a;
    bool judged = false;
    karvex_store::PasswordAnswer answer;
    try {
        auto store = open_store(config, std::move(binder));
        judged = true;
        answer = store->check_password(row_key, karvex_store::PasswordUse::kVerify, password,
                                       window, {config.digits, 1970});
    } catch (const RowError& e) {
        return failed(Outcome::kRowRefused, e.what());
    } catch (const StoreError& e) {
        // Judged but not stored: the attempt counts for nothing, least of
        // all as an acceptance.
        return failed(judged ? Outcome::kWriteFailed : Outcome::kStoreUnavailable, e.what());
    } catch (const std::invalid_argument& e) {
        return failed(Outcome::kConfigUnusable, e.what());
    }
    if (answer.judged == karvex_store::Judged::kNoToken) return failed(Outcome::kNoToken, "");
    // Another length than the row's: a slip or a probe, refused unbooked.
    if (answer.judged == karvex_store::Judged::kWrongLength)
        return failed(Outcome::kBadShape, "");
    a.outcome = outcome_of_engine(answer.rc);
    a.failures_left = failures_left_of(answer.token);
    return a;
}

}  // namespace karvex_signin
