// karvex verify, sync and unlock.
#include "verify.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstring>
#include <iostream>

#include "audit_line.h"
#include "command.h"
#include "karvex.h"
#include "key_check.h"
#include "signin_store.h"
#include "store_access.h"
#include "token_target.h"
#include "tool_text.h"

namespace karvex_cli {
namespace {

using EngineCall = int (*)(char* token, const CallOptions& o);

// The sign-in audit line of one verifying command (syslog; standard error
// with --verbose).
void audit(const char* op, const CallOptions& o, karvex_signin::Outcome outcome,
           const std::string& updated, std::chrono::steady_clock::time_point start) {
    // The record's fields are filled from the options and the token text the command ended with;
    // ms is the elapsed time since start.
    karvex_signin::AuditRecord r;
    r.op = op;
    r.outcome = outcome;
    // The user is recorded only with a store, where the target is a serial; otherwise the target
    // is token data or "-".
    if (!o.db.empty()) r.user = o.target;
    r.service = "karvex";
    r.failures_left = karvex_signin::failures_left_of(updated);
    r.store = karvex_signin::store_kind(o.db);
    r.ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
    karvex_signin::syslog_sink(o.verbose)(outcome, karvex_signin::audit_line(r));
}

// A stored row's check refused before the engine judged: audited, then
// BadInput.
void refuse_early(const char* op, const CallOptions& o, const karvex_store::PasswordAnswer& a,
                  std::chrono::steady_clock::time_point start) {
    using karvex_store::Judged;
    // An unknown serial is audited, then thrown as bad input; the engine never sees it.
    if (a.judged == Judged::kNoToken) {
        audit(op, o, karvex_signin::Outcome::kNoToken, "", start);
        throw BadInput("no token with serial " + printable(o.target) + " in the store");
    }
    if (a.judged == Judged::kWrongLength) {
        // Not a guess at this token's code: refused as bad input, not booked.
        audit(op, o, karvex_signin::Outcome::kBadShape, a.token, start);
        throw BadInput("this token's passwords have " + std::to_string(a.digits) + " digits");
    }
}

// The shapes of the arguments, before any engine call: a mistake here is
// bad input (exit 2), never a refused password booked against the token.
void check_arguments(const CallOptions& o) {
    // The empty string counts as not all digits.
    auto all_digits = [](const std::string& t) {
        return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
    };
    // Example: 12 characters with a letter get the token-data hint; 12 digits get only the length
    // message.
    if (!all_digits(o.password) || o.password.size() < 5 || o.password.size() > 8)
        throw BadInput(std::string("expected a password of 5 to 8 digits") +
                       (o.password.size() > 8 && !all_digits(o.password)
                            ? " (this looks like token data: the token comes first, then the "
                              "password)"
                            : ""));
    // Without a store, a target of at most 8 digits (such as "123456") looks like a password typed
    // first.
    if (o.db.empty() && all_digits(o.target) && o.target.size() <= 8)
        throw BadInput(
            "expected token data first (or a serial with --db); this looks like a password");
    // Only commands that set check_window are held to the allowed window values.
    if (o.check_window && !karvex_store::allowed_window(o.window))
        throw BadInput(
            "the window must be 0, 2, 5 or 10 (steps or counters around the current one)");
}

// The shared path of verify, sync and unlock. It checks the key and arguments, then judges the
// password. With a store, the store's check_password judges it. Without one, the engine call runs
// on a copy of the token data. Either way it writes the audit line and prints the result, and it
// prints the updated token data when there is no store.
int call_on_target(const char* op, const CallOptions& o, karvex_store::PasswordUse use,
                   EngineCall call) {
    // Runs before the argument checks, so a missing state key is reported before any argument
    // shape.
    require_state_key();
    check_arguments(o);
    const auto start = std::chrono::steady_clock::now();
    // Stays a data error when the token data is too long for the engine buffer and no call is
    // made.
    int rc = KARV_ERR_DATA;
    std::string updated, judged;
    if (!o.db.empty()) {
        auto store = open_token_store(o.db, StoreOpen::kExisting);
        // With a store, the engine is reached through the store's check. The digits and base year
        // go with the check for rows that lack them.
        const karvex_store::PasswordAnswer a =
            store->check_password(o.target, use, o.password, o.window, {o.digits, o.base_year});
        refuse_early(op, o, a, start);
        rc = a.rc;
        // The row's token text serves both as the audit's updated text and as the text tested
        // below for opening.
        updated = judged = a.token;
        // The store's answer still sets rc; this only adds a note for the person at the terminal.
        if (a.judged == karvex_store::Judged::kUnlockMetered)
            std::cerr << "karvex: too many wrong unlocks of this token; an administrator clears "
                         "them with karvex unlock --reset\n";
    } else {
        judged = resolve_target(o.target, nullptr);
        char buffer[KARV_TOKEN_BUFFER] = {};
        // The length must be strictly less than the zeroed buffer, so a null always follows the
        // copied text.
        if (judged.size() < sizeof buffer) {
            std::memcpy(buffer, judged.data(), judged.size());
            // Set before the call; the engine reads this year as its clock's epoch.
            Karv_TotpSetUTCyear(o.base_year);
            rc = call(buffer, o);
            // The engine changes the buffer in place, and this reads back the changed data.
            updated = buffer;
        }
    }
    audit(op, o, karvex_signin::outcome_of_engine(rc), updated, start);
    std::cout << result_text(rc) << "\n";
    // A data error whose input will not open becomes bad input (exit 2) after the result line is
    // printed. A data error on data that does open stays a refusal.
    if (rc == KARV_ERR_DATA && !open_token(judged)) throw BadInput(unopened_message());
    // Without a store, the caller must keep this printed token data, since the changes live only
    // there.
    if (o.db.empty()) std::cout << updated << "\n";
    // Any result other than KARV_OK, including a data error on data that opens, exits as refused.
    return rc == KARV_OK ? kExitOk : kExitRefused;
}

// The options the three share; default_window 0: the command takes no
// window (sync searches 60 steps). Returns the password's option.
CLI::Option* add_call_options(CLI::App& cmd, CallOptions& o, int default_window) {
    // Set before the option is added, so capture_default_str shows this value.
    o.window = default_window;
    cmd.add_option("token", o.target, "token data, a serial number with --db, or - for stdin")
        ->required();
    auto* password = cmd.add_option("password", o.password, "the password the token shows");
    // A default window of 0 adds no --window option, and o.window stays 0.
    if (default_window != 0)
        cmd.add_option("-w,--window", o.window,
                       "search window: 0, 2, 5 or 10 steps (or counters) around the current one")
            ->capture_default_str();
    cmd.add_option("--digits", o.digits,
                   "the password's length for tokens stored without one (5 to 8)")
        ->capture_default_str()
        ->check(CLI::Range(5, 8));
    cmd.add_option("--base-year", o.base_year,
                   "the year the token's clock counts from (1970 to 9999): for tokens "
                   "programmed with a later epoch")
        ->capture_default_str()
        ->check(CLI::Range(1970, 9999));
    // With --db, the token argument is read as a serial.
    add_store_option(cmd, o.db, "; the token is then a serial number");
    return password;
}

}  // namespace

int run_verify(const CallOptions& options) {
    CallOptions o = options;
    // Verify and unlock restrict the window; sync passes its options through unchanged.
    o.check_window = true;
    return call_on_target("verify", o, karvex_store::PasswordUse::kVerify,
                          [](char* token, const CallOptions& c) {
        int matched = 0;
        return Karv_VerifyPwd(token, c.window, c.password.c_str(), &matched);
    });
}

int run_sync(const CallOptions& o) {
    return call_on_target("sync", o, karvex_store::PasswordUse::kSync,
                          [](char* token, const CallOptions& c) {
        return Karv_SyncTime(token, c.password.c_str());
    });
}

int run_unlock(const CallOptions& options) {
    // Reset clears the count in the store without judging a password.
    if (options.reset) {
        if (options.db.empty())
            throw BadInput("unlock --reset needs the store (--db) and a serial");
        // A false return means the serial is not in the store.
        if (!open_token_store(options.db, StoreOpen::kExisting)
                 ->reset_unlock_failures(options.target))
            throw BadInput("no token with serial " + printable(options.target) + " in the store");
        std::cout << "cleared the wrong unlocks of " << printable(options.target) << "\n";
        return kExitOk;
    }
    CallOptions o = options;
    o.check_window = true;
    return call_on_target("unlock", o, karvex_store::PasswordUse::kUnlock,
                          [](char* token, const CallOptions& c) {
        return Karv_UnLocked(token, c.window, c.password.c_str());
    });
}

Run declare_verify(CLI::App& cmd, const ToolConfig& config) {
    auto o = std::make_shared<CallOptions>();
    // The configured window is the default; a configured 0 leaves verify without a --window
    // option.
    add_call_options(cmd, *o, config.window)->required();
    return [o](const Globals& g) {
        o->verbose = g.verbose;
        return run_verify(*o);
    };
}

Run declare_sync(CLI::App& cmd, const ToolConfig&) {
    auto o = std::make_shared<CallOptions>();
    // Sync gets no window option.
    add_call_options(cmd, *o, 0)->required();
    return [o](const Globals& g) {
        o->verbose = g.verbose;
        return run_sync(*o);
    };
}

Run declare_unlock(CLI::App& cmd, const ToolConfig&) {
    auto o = std::make_shared<CallOptions>();
    // The password is left optional here so that --reset can run without one; the check below
    // requires it otherwise.
    auto* password = add_call_options(cmd, *o, 10);
    cmd.add_flag("--reset", o->reset,
                 "clear the count of wrong unlocks of a serial in --db (does not unlock)");
    return [o, password](const Globals& g) {
        // The password option's pointer is captured so its count can be checked once parsing is
        // done.
        if (!o->reset && password->count() == 0) throw CLI::RequiredError("password");
        o->verbose = g.verbose;
        return run_unlock(*o);
    };
}

}  // namespace karvex_cli
