// Reaches the store through the tool's store interface (token_store.h) and
// the engine through its C interface; the only file of the sign-in code
// that knows either.
#include "signin_store.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "audit_line.h"
#include "crypto/bytes.h"
#include "karvex.h"
#include "row_binding.h"
#include "state_key.h"
#include "token_store.h"

namespace karvex_signin {
namespace {

using karvex_cli::StoreError;

// Serialises the engine calls of every thread of the host process (and the
// key set-up below, which touches process-wide state).
std::mutex engine_mutex;

constexpr const char* kStoreKeyEnv = "KARVEX_STORE_KEY_FILE";

// The row binder is read once per process from the environment. A front
// end configured by its file names the store key there only for the
// moment the binder reads it, and puts the host's environment back.
void read_store_key(const std::string& file) {
    static bool read = false;  // under engine_mutex
    if (!read && !file.empty()) {
        const char* old = std::getenv(kStoreKeyEnv);
        const std::string saved = old != nullptr ? old : "";
        const bool had = old != nullptr;
        setenv(kStoreKeyEnv, file.c_str(), 1);
        auto restore = [&] {
            had ? setenv(kStoreKeyEnv, saved.c_str(), 1) : unsetenv(kStoreKeyEnv);
        };
        try {
            karvex_cli::row_binding_active();
        } catch (...) {
            restore();
            throw;
        }
        restore();
    }
    read = true;
    const auto& binder = karvex_cli::RowBinder::configured();
    if (!file.empty() && binder.path() != file)
        throw StoreError("another store key file is in use in this process");
}

// kAccepted when the state key and the store key can be used.
Outcome prepare_keys(const SigninConfig& c, std::string* detail) {
    if (!c.state_key_file.empty() && !karv::state_key_choose(c.state_key_file.c_str())) {
        *detail = "another state key file is in use in this process";
        return Outcome::kKeyUnusable;
    }
    if (karv::state_key_count() == 0) {
        *detail = "the state key file cannot be used";
        return Outcome::kKeyUnusable;
    }
    try {
        read_store_key(c.store_key_file);
    } catch (const StoreError& e) {
        *detail = e.what();
        return Outcome::kKeyUnusable;
    }
    return Outcome::kAccepted;
}

// A PostgreSQL URI with the configured deadlines, unless it sets its own:
// the connection (connect_timeout) and every statement (statement_timeout,
// enforced by the server).
std::string with_deadlines(const std::string& db, int timeout) {
    if (!karvex_cli::is_postgres_uri(db)) return db;
    std::string uri = db;
    auto add = [&](const std::string& parameter) {
        uri += uri.find('?') == std::string::npos ? '?' : '&';
        uri += parameter;
    };
    if (uri.find("connect_timeout=") == std::string::npos)
        add("connect_timeout=" + std::to_string(timeout));
    if (uri.find("options=") == std::string::npos)
        add("options=-c%20statement_timeout%3D" + std::to_string(timeout * 1000));
    return uri;
}

// The store's refusals of a row (no or a wrong MAC, no text) name the row.
bool refuses_row(const StoreError& e) {
    return std::strncmp(e.what(), "the row of ", 11) == 0;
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
    return karvex_cli::is_postgres_uri(db) ? "postgresql" : "sqlite";
}

SigninAnswer find_token(const SigninConfig& config, const std::string& row_key) {
    const std::lock_guard<std::mutex> lock(engine_mutex);
    if (config.db.empty()) return failed(Outcome::kConfigUnusable, "no db in the configuration");
    SigninAnswer a;
    if ((a.outcome = prepare_keys(config, &a.detail)) != Outcome::kAccepted) return a;
    try {
        auto store = karvex_cli::open_token_store(with_deadlines(config.db, config.timeout),
                                                  karvex_cli::StoreOpen::kExisting);
        a.outcome = store->contains(row_key) ? Outcome::kAccepted : Outcome::kNoToken;
        return a;
    } catch (const StoreError& e) {
        return failed(refuses_row(e) ? Outcome::kRowRefused : Outcome::kStoreUnavailable, e.what());
    }
}

SigninAnswer verify_signin(const SigninConfig& config, const std::string& row_key,
                           const std::string& password, int window) {
    const std::lock_guard<std::mutex> lock(engine_mutex);
    if (config.db.empty()) return failed(Outcome::kConfigUnusable, "no db in the configuration");
    SigninAnswer a;
    if ((a.outcome = prepare_keys(config, &a.detail)) != Outcome::kAccepted) return a;
    bool judged = false;
    int rc = KARV_ERR_DATA;
    std::string updated;
    try {
        auto store = karvex_cli::open_token_store(with_deadlines(config.db, config.timeout),
                                                  karvex_cli::StoreOpen::kExisting);
        const bool found = store->update(row_key, [&](const std::string& current) {
            char buffer[KARV_TOKEN_BUFFER] = {};
            if (current.size() >= sizeof buffer) {
                rc = KARV_ERR_DATA;
                return current;
            }
            std::memcpy(buffer, current.data(), current.size());
            int matched = 0;
            judged = true;
            rc = Karv_VerifyPwd(buffer, window, password.c_str(), &matched);
            updated = buffer;
            karv::secure_wipe(buffer, sizeof buffer);
            return updated;
        });
        if (!found) return failed(Outcome::kNoToken, "");
    } catch (const StoreError& e) {
        // Judged but not stored: the attempt counts for nothing, least of
        // all as an acceptance.
        return failed(judged           ? Outcome::kWriteFailed
                      : refuses_row(e) ? Outcome::kRowRefused
                                       : Outcome::kStoreUnavailable,
                      e.what());
    }
    a.outcome = outcome_of_engine(rc);
    a.failures_left = failures_left_of(updated);
    return a;
}

}  // namespace karvex_signin
