/*
 * Runs the enrol, verify, sync, unlock, code and inspect commands on top of the engine's C calls.
 * Each command first needs a usable state key, then checks the shape of its arguments before any
 * engine call, so a mistake exits 2 and is never booked against a token. Its target comes from the
 * argument, from standard input ("-"), or from a store row named by serial when --db is given. The
 * verifying commands share call_on_target: with a store, the store's check_password judges the
 * password; without one, the token is copied into a fixed engine buffer and the given EngineCall
 * rewrites it in place, and the audit line and result text follow either way. Enrolment gets a
 * seed (file, hex, base32 or random), builds an optional parameter record, seals the token through
 * Karv_SeedEnv, then stores or prints it and can add an otpauth URI or QR code.
 */
#include "commands.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <vector>

#include "audit_line.h"
#include "bounded_read.h"
#include "crypto/bytes.h"
#include "karvex.h"
#include "key_check.h"
#include "param_record.h"
#include "provisioning.h"
#include "seed_text.h"
#include "signin_store.h"
#include "token_view.h"

namespace karvex_cli {

// The string is sized one byte past two digits per byte so the encoder has that byte to write
// into; pop_back then drops it, so 3 bytes give exactly 6 characters.
std::string hex_of(const std::vector<uint8_t>& bytes) {
    std::string text(bytes.size() * 2 + 1, '\0');
    hex_encode(bytes.data(), static_cast<int>(bytes.size()), text.data(), 1);
    text.pop_back();
    return text;
}

// getrandom may fill fewer bytes than asked, so the loop advances by what it got until the vector
// is full. An interrupted call is retried, and a zero or failed read gives false. An empty vector
// returns true without a call.
bool random_bytes(std::vector<uint8_t>& out) {
    size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        filled += static_cast<size_t>(n);
    }
    return true;
}

namespace {

// Token data is at most 1024 characters; a line of this many is not one.
constexpr size_t kLineBytesMax = 4096;

// The line is read no further than its end and capped at kLineBytesMax. The error is printed here,
// so callers only see nullopt. Trailing spaces are stripped, so "ABC  " gives "ABC".
std::optional<std::string> read_stdin_line() {
    std::string line, error;
    if (!read_first_line("-", kLineBytesMax, &line, &error)) {
        std::cerr << "karvex: " << error << "\n";
        return std::nullopt;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// The token data a command works on: the argument, standard input, or the
// row of a serial number in the store.
std::optional<std::string> resolve_target(const std::string& target, TokenStore* store) {
    // With a store the target is a serial and the row's token data is returned, or nullopt after
    // the message. Without one, "-" reads a line from standard input and anything else is the
    // token data itself.
    if (store != nullptr) {
        auto token = store->load(target);
        if (!token)
            std::cerr << "karvex: no token with serial " << printable(target) << " in the store\n";
        return token;
    }
    return target == "-" ? read_stdin_line() : target;
}

// The engine's parameter record of a hexadecimal seed (at most 62 digits
// here, well inside the record's seed field).
std::string make_record(bool time_based, int algorithm, const std::string& seed_hex,
                        int64_t counter, int step) {
    // The kind argument is 0 for time-based and 1 for event-based, and the 32-bit field carries
    // the step for one and the counter for the other. enrol_token keeps the counter within
    // 0..INT32_MAX, so the cast keeps its value. The record's raw bytes go back as a string of
    // KARV_PARAM_RECORD_SIZE characters.
    unsigned char r[KARV_PARAM_RECORD_SIZE];
    karv_param_record_build(r, time_based ? 0 : 1, algorithm, 1,
                            static_cast<uint32_t>(time_based ? step : counter), seed_hex.data(),
                            seed_hex.size());
    return std::string(reinterpret_cast<const char*>(r), sizeof r);
}

// Token data that opens under no state key: one message for every command,
// which then exits 2 (bad input, not a refused password).
void say_unopened() {
    // An empty key path is reported as the built-in default instead of an empty name.
    const KeyCheck key = check_state_key();
    std::cerr << "karvex: the token data opens under none of the keys in "
              << (key.path.empty() ? std::string("the built-in default") : printable(key.path))
              << " (sealed under another state key, or damaged)\n";
}

// The token data a reading command works on, opened; nullopt after saying why.
std::optional<TokenView> open_target(const std::string& target, const std::string& db) {
    // The store is opened only for a non-empty --db, and kExisting means a missing store is not
    // created. The unique_ptr keeps it open while resolve_target reads the row.
    std::unique_ptr<TokenStore> store;
    if (!db.empty()) store = open_token_store(db, StoreOpen::kExisting);
    auto token = resolve_target(target, store.get());
    if (!token) return std::nullopt;
    auto view = open_token(*token);
    if (!view) say_unopened();
    return view;
}

using EngineCall = int (*)(char* token, const CallOptions& o);

// The sign-in audit line of one verifying command (syslog; standard error
// with --verbose).
void audit(const char* op, const CallOptions& o, karvex_signin::Outcome outcome,
           const std::string& updated, std::chrono::steady_clock::time_point start) {
    // A user is recorded only with --db, because only then is the target a serial; without a store
    // it is token data. failures_left comes from the updated token, and ms is the time from start
    // until the record is sent.
    karvex_signin::AuditRecord r;
    r.op = op;
    r.outcome = outcome;
    if (!o.db.empty()) r.user = o.target;
    r.service = "karvex";
    r.failures_left = karvex_signin::failures_left_of(updated);
    r.store = karvex_signin::store_kind(o.db);
    r.ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
    karvex_signin::syslog_sink(o.verbose)(outcome, karvex_signin::audit_line(r));
}

// What a stored row's check says, as the tool reports it; nullopt when the
// engine's code stands.
std::optional<int> answer_refused_early(const char* op, const CallOptions& o,
                                        const karvex_store::PasswordAnswer& a,
                                        std::chrono::steady_clock::time_point start) {
    using karvex_store::Judged;
    // Both early answers exit 2 with an audit line: a serial with no row, and a password of the
    // wrong length for this row, whose digit count the message gives.
    if (a.judged == Judged::kNoToken) {
        audit(op, o, karvex_signin::Outcome::kNoToken, "", start);
        std::cerr << "karvex: no token with serial " << printable(o.target) << " in the store\n";
        return kExitBadInput;
    }
    if (a.judged == Judged::kWrongLength) {
        // Not a guess at this token's code: refused as bad input, not booked.
        audit(op, o, karvex_signin::Outcome::kBadShape, a.token, start);
        std::cerr << "karvex: this token's passwords have " << a.digits << " digits\n";
        return kExitBadInput;
    }
    return std::nullopt;
}

// The checks run in this order: state key, password shape, target shape, window. A 14-character
// non-digit password such as token data gets the hint that the arguments are swapped. Without
// --db, an all-digit target of 8 or fewer characters is taken for a misplaced password. The window
// is checked only when check_window is set.
int call_on_target(const char* op, const CallOptions& o, karvex_store::PasswordUse use,
                   EngineCall call) {
    if (!require_state_key()) return kExitBadInput;
    // The shapes of the arguments, before any engine call: a mistake here is
    // bad input (exit 2), never a refused password booked against the token.
    auto all_digits = [](const std::string& t) {
        return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!all_digits(o.password) || o.password.size() < 5 || o.password.size() > 8) {
        std::cerr << "karvex: expected a password of 5 to 8 digits";
        if (o.password.size() > 8 && !all_digits(o.password))
            std::cerr << " (this looks like token data: the token comes first, then the password)";
        std::cerr << "\n";
        return kExitBadInput;
    }
    if (o.db.empty() && all_digits(o.target) && o.target.size() <= 8) {
        std::cerr << "karvex: expected token data first (or a serial with --db); this looks like a "
                     "password\n";
        return kExitBadInput;
    }
    if (o.check_window && !karvex_store::allowed_window(o.window)) {
        std::cerr << "karvex: the window must be 0, 2, 5 or 10 (steps or counters around the "
                     "current one)\n";
        return kExitBadInput;
    }
    const auto start = std::chrono::steady_clock::now();
    // rc starts as KARV_ERR_DATA, so token data too long for the engine buffer skips the engine
    // call and is then reported as data that does not open.
    int rc = KARV_ERR_DATA;
    std::string updated, judged;
    if (!o.db.empty()) {
        auto store = open_token_store(o.db, StoreOpen::kExisting);
        const karvex_store::PasswordAnswer a =
            store->check_password(o.target, use, o.password, o.window, {o.digits, o.base_year});
        if (auto exit = answer_refused_early(op, o, a, start)) return *exit;
        rc = a.rc;
        updated = judged = a.token;
        // The password was already judged here; this message is added on top of the engine's code.
        if (a.judged == karvex_store::Judged::kUnlockMetered)
            std::cerr << "karvex: too many wrong unlocks of this token; an administrator clears "
                         "them with karvex unlock --reset\n";
    } else {
        auto token = resolve_target(o.target, nullptr);
        if (!token) return kExitBadInput;
        judged = *token;
        char buffer[KARV_TOKEN_BUFFER] = {};
        // The strict less-than keeps at least one zero byte after the copied token, so the engine
        // gets a terminated string in the zeroed buffer.
        if (token->size() < sizeof buffer) {
            std::memcpy(buffer, token->data(), token->size());
            // The base year is handed to the engine before each call, and the call rewrites the
            // token in buffer, which is read back as updated.
            Karv_TotpSetUTCyear(o.base_year);
            rc = call(buffer, o);
            updated = buffer;
        }
    }
    // The audit line is written before the result is printed, using the outcome mapped from the
    // engine's code.
    audit(op, o, karvex_signin::outcome_of_engine(rc), updated, start);
    std::cout << result_text(rc) << "\n";
    // A data error on token data that does not open under any state key exits 2, not 1: the data
    // is unusable, and no password was refused.
    if (rc == KARV_ERR_DATA && !open_token(judged)) {
        say_unopened();
        return kExitBadInput;
    }
    // Without a store the rewritten token data is printed after the result line, since the buffer
    // was its only copy here.
    if (o.db.empty()) std::cout << updated << "\n";
    // Any other engine code, such as a wrong password or a lock, exits 1.
    return rc == KARV_OK ? kExitOk : kExitRefused;
}

}  // namespace

std::string result_text(int code) {
    char number[16];
    // The code is cast to unsigned, so a negative code prints in two's complement, e.g. -1 gives
    // 0xffffffff.
    std::snprintf(number, sizeof number, "0x%x", static_cast<unsigned>(code));
    const char* name = karv_result_name(code);
    // A code the engine has no name for reads as "UNKNOWN (0x...)".
    return std::string(name != nullptr ? name : "UNKNOWN") + " (" + number + ")";
}

bool enrol_token(const EnrolRequest& t, std::string* token, std::string* error) {
    // The token holds 24 characters of its serial: a longer one would be cut
    // inside the token while a store keys the whole.
    if (t.serial.size() < 4 || t.serial.size() > 24) {
        *error = "the serial must have 4 to 24 characters, this one has " +
                 std::to_string(t.serial.size());
        return false;
    }
    // A parameter record lowers the shortest seed from 20 to 10 bytes, so a plain token with a
    // 16-byte seed is refused. The 31-byte ceiling gives at most 62 hex digits for make_record.
    const size_t min_bytes = t.with_record ? 10 : 20;
    if (t.seed.size() < min_bytes || t.seed.size() > 31) {
        *error = "the seed must have " + std::to_string(min_bytes) + " to 31 bytes" +
                 (t.with_record ? "" : " (a parameter record allows 10)") + ", this one has " +
                 std::to_string(t.seed.size());
        return false;
    }
    if (!t.with_record && t.algorithm != 0) {
        *error = "an algorithm other than sha1 needs a parameter record (--totp or --hotp)";
        return false;
    }
    if (t.with_record && t.time_based && (t.step < 1 || t.step > 255)) {
        *error = "the time step must be 1 to 255 seconds";
        return false;
    }
    // The counter ceiling matches the 32-bit field make_record writes it into.
    if (t.with_record && !t.time_based && (t.counter < 0 || t.counter > INT32_MAX)) {
        *error = "the counter must be 0 to 2147483647";
        return false;
    }
    const std::string seed_hex = hex_of(t.seed);
    const std::string argument =
        t.with_record ? make_record(t.time_based, t.algorithm, seed_hex, t.counter, t.step)
                      : seed_hex;
    // The buffer is zeroed and sized by the engine, and Karv_SeedEnv writes the sealed token into
    // it only when rc is KARV_OK.
    char buffer[KARV_TOKEN_BUFFER] = {};
    const int rc = Karv_SeedEnv(t.envelope, t.serial.c_str(), argument.c_str(), buffer);
    if (rc != KARV_OK) {
        *error = "enrolment refused: " + result_text(rc) + ": " + karv_result_message(rc);
        return false;
    }
    *token = buffer;
    return true;
}

namespace {

// The seed the options give, or a random one; false after saying why
// (never with the seed).
bool enrol_seed(const EnrolOptions& o, std::vector<uint8_t>* seed) {
    // Seed sources are tried in order: seed file, then hex, then base32, then random bytes, so a
    // seed file overrides the other two.
    std::string error;
    bool ok = true;
    if (!o.seed_file.empty()) {
        std::string text;
        if (!read_first_line(o.seed_file, kLineBytesMax, &text, &error)) {
            std::cerr << "karvex: the seed file: " << error << "\n";
            return false;
        }
        ok = parse_seed(text, seed_encoding_named(o.seed_encoding), seed, &error);
        // When parsing fails with no encoding given and the text has no colon, the parser's error
        // is replaced by a hint to add an encoding prefix.
        if (!ok && seed_encoding_named(o.seed_encoding) == SeedEncoding::kNone &&
            text.find(':') == std::string::npos)
            error =
                "the seed file's encoding is not given: prefix the seed with hex: or base32:, "
                "or give --seed-encoding";
        // The file's text is wiped once parsed, whether or not the parse succeeded.
        karv::secure_wipe(text.data(), text.size());
    } else if (!o.seed_hex.empty()) {
        ok = parse_seed(o.seed_hex, SeedEncoding::kHex, seed, &error);
    } else if (!o.seed_base32.empty()) {
        ok = parse_seed(o.seed_base32, SeedEncoding::kBase32, seed, &error);
    } else {
        // A negative byte count gives an empty seed: random_bytes succeeds on it, and enrol_token
        // then refuses it as too short.
        seed->resize(static_cast<size_t>(o.seed_bytes < 0 ? 0 : o.seed_bytes));
        if (!random_bytes(*seed)) error = "the system's random source failed";
        ok = error.empty();
    }
    if (!ok) std::cerr << "karvex: " << error << "\n";
    return ok;
}

// Where --qr sends the code: the terminal, or an image file.
bool write_qr(const std::string& target, const std::string& uri) {
    // The kind is the text before the first colon and the file is everything after it, so
    // "png:a:b.png" writes a:b.png. A target with no colon has an empty kind, so only "" or
    // "terminal" are accepted for it.
    const size_t colon = target.find(':');
    const std::string kind = target.substr(0, colon == std::string::npos ? 0 : colon);
    const std::string file = colon == std::string::npos ? "" : target.substr(colon + 1);
    std::string error;
    bool ok = false;
    if (target.empty() || target == "terminal")
        ok = print_qr(uri, std::cout, &error);
    else if (kind == "png" && !file.empty())
        ok = write_qr_png(uri, file, &error);
    else if (kind == "svg" && !file.empty())
        ok = write_qr_svg(uri, file, &error);
    else
        error = "--qr takes png:FILE, svg:FILE or nothing (the terminal)";
    if (!ok) std::cerr << "karvex: " << error << "\n";
    return ok;
}

}  // namespace

int run_enrol(const EnrolOptions& o) {
    // Options are checked before the seed is read or drawn, so a bad algorithm, digit count or URI
    // field ends the command before any seed exists.
    if (!require_state_key()) return kExitBadInput;
    const int algorithm = algorithm_code(o.algorithm);
    if (algorithm < 0) {
        std::cerr << "karvex: unknown algorithm '" << printable(o.algorithm)
                  << "' (sha1, sha224, sha256, sha384, sha512, md5, sm3)\n";
        return kExitBadInput;
    }
    if (o.digits < 5 || o.digits > 8) {
        std::cerr << "karvex: --digits must be 5 to 8\n";
        return kExitBadInput;
    }
    if (o.plain && (o.totp_step || o.hotp_counter)) {
        std::cerr
            << "karvex: --plain makes a token without a parameter record: no --totp or --hotp\n";
        return kExitBadInput;
    }
    UriFields uri_fields;
    uri_fields.issuer = o.issuer;
    uri_fields.account = o.account.value_or(o.serial);
    // The URI fields are checked only when a URI or QR code was asked for.
    const std::string uri_refused = o.uri || o.qr ? uri_problem(uri_fields) : "";
    if (!uri_refused.empty()) {
        std::cerr << "karvex: " << uri_refused << "\n";
        return kExitBadInput;
    }
    std::vector<uint8_t> seed;
    if (!enrol_seed(o, &seed)) return kExitBadInput;
    EnrolRequest request;
    // The token seals token_serial when it is given, while the store row stays keyed by serial, so
    // a short sign-in name can key a row holding a longer sealed serial.
    request.serial = o.token_serial.value_or(o.serial);
    request.seed = seed;
    // A time-based record of 30 s unless told otherwise: what apps assume.
    request.with_record = !o.plain;
    // A given --hotp counter makes the token event-based; otherwise it is time-based.
    request.time_based = !o.hotp_counter;
    request.algorithm = algorithm;
    // A plain token is given a step of 60, and that step also goes into the URI's period.
    request.step = o.plain ? 60 : o.totp_step.value_or(30);
    request.counter = o.hotp_counter.value_or(0);
    request.envelope = o.envelope;
    if (o.envelope == 1)
        std::cerr << "karvex: warning: version 1 token data has no replay guard and no failure "
                     "budget: a password is accepted as often as it is sent, and guesses are "
                     "never limited\n";
    std::string token, error;
    if (!enrol_token(request, &token, &error)) {
        std::cerr << "karvex: " << error << "\n";
        return kExitBadInput;
    }
    if (!o.db.empty()) {
        // kCreate lets the first enrolment make the store.
        auto store = open_token_store(o.db, StoreOpen::kCreate);
        if (!store->insert_all(std::vector<karvex_store::NewRow>{{o.serial, token, o.digits}},
                               &error)) {
            std::cerr << "karvex: not stored: " << error << "\n";
            return kExitBadInput;
        }
        std::cout << "stored " << printable(o.serial) << " in "
                  << (is_postgres_name(o.db) ? "the PostgreSQL store" : printable(o.db)) << "\n";
    } else {
        std::cout << token << "\n";
    }
    if (o.uri || o.qr) {
        UriFields f = uri_fields;
        f.seed = seed;
        f.time_based = request.time_based;
        f.algorithm = algorithm;
        f.digits = o.digits;
        f.period = request.step;
        f.counter = request.counter;
        // The URI is built from a copy of the seed, and that copy is wiped as soon as the URI
        // exists.
        const std::string uri = otpauth_uri(f);
        karv::secure_wipe(f.seed.data(), f.seed.size());
        if (o.uri) std::cout << uri << "\n";
        if (o.qr && !write_qr(*o.qr, uri)) return kExitBadInput;
        if (algorithm != 0 && algorithm != 2 && algorithm != 4)
            std::cerr << "karvex: warning: most authenticator apps know only SHA1, SHA256 and "
                         "SHA512\n";
    }
    karv::secure_wipe(seed.data(), seed.size());
    return kExitOk;
}

// verify always limits the window to the allowed values. The lambda captures nothing, so it
// converts to an EngineCall; the matched result it receives is not used here.
int run_verify(const CallOptions& options) {
    CallOptions o = options;
    o.check_window = true;
    return call_on_target("verify", o, karvex_store::PasswordUse::kVerify,
                          [](char* token, const CallOptions& c) {
        int matched = 0;
        return Karv_VerifyPwd(token, c.window, c.password.c_str(), &matched);
    });
}

// check_window keeps the caller's value, which defaults to false, so sync does not limit the
// window the way verify and unlock do.
int run_sync(const CallOptions& o) {
    return call_on_target("sync", o, karvex_store::PasswordUse::kSync,
                          [](char* token, const CallOptions& c) {
        return Karv_SyncTime(token, c.password.c_str());
    });
}

int run_unlock(const CallOptions& options) {
    // The reset path needs neither a password nor the state key: it only clears the row's count of
    // wrong unlocks, and without --db it is refused.
    if (options.reset) {
        if (options.db.empty()) {
            std::cerr << "karvex: unlock --reset needs the store (--db) and a serial\n";
            return kExitBadInput;
        }
        if (!open_token_store(options.db, StoreOpen::kExisting)->reset_unlock_failures(options.target)) {
            std::cerr << "karvex: no token with serial " << printable(options.target)
                      << " in the store\n";
            return kExitBadInput;
        }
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

int run_code(const CodeOptions& o) {
    if (!require_state_key()) return kExitBadInput;
    // The target is opened before digits is checked, so an unusable target is reported first.
    auto view = open_target(o.target, o.db);
    if (!view) return kExitBadInput;
    if (o.digits < 5 || o.digits > 8) {
        std::cerr << "karvex: digits must be 5 to 8\n";
        return kExitBadInput;
    }
    // With no --at the current system time is used.
    const int64_t at = o.at.value_or(static_cast<int64_t>(std::time(nullptr)));
    std::cout << token_password(*view, moving_factor_at(*view, at), o.digits) << "\n";
    return kExitOk;
}

// The seconds are read as UTC, so 0 gives "0 (1970-01-01 00:00:00 UTC)".
std::string utc_when(uint32_t seconds) {
    const auto t = static_cast<time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return std::to_string(seconds) + " (" + text + ")";
}

namespace {

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

int run_inspect(const InspectOptions& o) {
    if (!require_state_key()) return kExitBadInput;
    auto v = open_target(o.target, o.db);
    if (!v) return kExitBadInput;
    // locked is worked out once and shared by the JSON and the text output.
    const bool locked = locked_now(*v);
    const std::string kind = v->time_based ? "time" : "event";
    if (o.json) {
        std::cout << "{\"version\":" << v->version
                  << ",\"serial\":" << json_string(printable(v->serial)) << ",\"kind\":\"" << kind
                  << "\",\"algorithm\":\"" << algorithm_name(v->algorithm)
                  << "\",\"parameter_record\":" << (v->has_record ? "true" : "false");
        if (v->time_based)
            std::cout << ",\"step\":" << v->step;
        else
            std::cout << ",\"counter\":" << v->counter;
        std::cout << ",\"drift\":" << v->drift;
        // Only version 2 token data carries the failure budget, lock and last-accepted fields.
        if (v->version == 2)
            std::cout << ",\"failures_allowed\":" << v->failures_allowed
                      << ",\"failures_left\":" << v->failures_left
                      << ",\"locked\":" << (locked ? "true" : "false")
                      << ",\"lock_time\":" << v->lock_time
                      << ",\"last_accepted\":" << v->last_accepted;
        // The seed is shown only when asked for.
        if (o.show_seed) std::cout << ",\"seed\":\"" << seed_hex(*v) << "\"";
        std::cout << "}\n";
        return kExitOk;
    }
    std::cout << "version        " << v->version << "\n"
              << "serial         " << printable(v->serial) << "\n"
              << "kind           " << kind << "-based"
              << (v->has_record ? "" : " (no parameter record)") << "\n"
              << "algorithm      " << algorithm_name(v->algorithm) << "\n";
    if (v->time_based)
        std::cout << "step           " << v->step << " s\n";
    else
        std::cout << "counter        " << v->counter << "\n";
    std::cout << "drift          " << v->drift << " steps\n";
    if (v->version == 2) {
        std::cout << "failures left  " << v->failures_left << " of " << v->failures_allowed << "\n";
        std::cout << "locked since   " << (locked ? utc_when(v->lock_time) : "-") << "\n";
        std::cout << "last accepted  ";
        // last_accepted 0 means nothing has been accepted yet. For an event token the value is one
        // past the counter, so 5 is shown as counter 4.
        if (v->last_accepted == 0)
            std::cout << "-";
        else if (v->time_based)
            std::cout << utc_when(v->last_accepted);
        else
            std::cout << "counter " << v->last_accepted - 1;
        std::cout << "\n";
    }
    if (o.show_seed) std::cout << "seed           " << seed_hex(*v) << "\n";
    return kExitOk;
}

}  // namespace karvex_cli
