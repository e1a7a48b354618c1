// karvex enrol: a new token, its token data printed or stored, and its
// provisioning URI or QR code on request.
#include "enrol.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "bounded_read.h"
#include "command.h"
#include "crypto/bytes.h"
#include "karvex.h"
#include "key_check.h"
#include "param_record.h"
#include "provisioning.h"
#include "seed_text.h"
#include "store_access.h"
#include "token_target.h"
#include "token_view.h"
#include "tool_text.h"

namespace karvex_cli {
namespace {

// The engine's parameter record of a hexadecimal seed (at most 62 digits
// here, well inside the record's seed field).
std::string make_record(bool time_based, int algorithm, const std::string& seed_hex,
                        int64_t counter, int step) {
    // The record is built in a fixed-size buffer: 0 selects a time-based record and 1 an
    // event-based one, and the step or counter travels as uint32_t, which the ranges checked in
    // enrol_token keep it within.
    unsigned char r[KARV_PARAM_RECORD_SIZE];
    karv_param_record_build(r, time_based ? 0 : 1, algorithm, 1,
                            static_cast<uint32_t>(time_based ? step : counter), seed_hex.data(),
                            seed_hex.size());
    // Built from the buffer and its size, the string keeps every byte of the record, zero bytes
    // included.
    return std::string(reinterpret_cast<const char*>(r), sizeof r);
}

// The seed the options give, or a random one; BadInput (never with the
// seed) when there is none.
std::vector<uint8_t> enrol_seed(const EnrolOptions& o) {
    std::vector<uint8_t> seed;
    std::string error;
    bool ok = true;
    // A seed file comes first, then --seed-hex, then --seed-base32; the options' excludes keep
    // more than one from being given.
    if (!o.seed_file.empty()) {
        std::string text;
        if (!read_first_line(o.seed_file, kLineBytesMax, &text, &error))
            throw BadInput("the seed file: " + error);
        ok = parse_seed(text, seed_encoding_named(o.seed_encoding), &seed, &error);
        // The hint replaces the parser's error only when --seed-encoding names no encoding and the
        // text has no ':', that is, no prefix to read.
        if (!ok && seed_encoding_named(o.seed_encoding) == SeedEncoding::kNone &&
            text.find(':') == std::string::npos)
            error =
                "the seed file's encoding is not given: prefix the seed with hex: or base32:, "
                "or give --seed-encoding";
        // The file's text held the seed, so it is wiped whether or not it parsed.
        karv::secure_wipe(text.data(), text.size());
    } else if (!o.seed_hex.empty()) {
        ok = parse_seed(o.seed_hex, SeedEncoding::kHex, &seed, &error);
    } else if (!o.seed_base32.empty()) {
        ok = parse_seed(o.seed_base32, SeedEncoding::kBase32, &seed, &error);
    } else {
        // A negative --seed-bytes gives an empty seed, which enrol_token later refuses as too
        // short.
        seed.resize(static_cast<size_t>(o.seed_bytes < 0 ? 0 : o.seed_bytes));
        if (!random_bytes(seed)) error = "the system's random source failed";
        ok = error.empty();
    }
    if (!ok) throw BadInput(error);
    return seed;
}

// Where --qr sends the code: the terminal, or an image file.
void write_qr(const std::string& target, const std::string& uri) {
    // png:codes.png splits into kind png and file codes.png; a target with no colon has an empty
    // kind, so without one only "" or terminal is accepted.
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
    if (!ok) throw BadInput(error);
}

}  // namespace

std::string range_problem(const Range& range, int64_t value) {
    // Both bounds are inclusive: with kStepRange, 255 passes and 256 gets the message.
    return value < range.low || value > range.high ? range.message : "";
}

bool enrol_token(const EnrolRequest& t, std::string* token, std::string* error) {
    // The token holds 24 characters of its serial: a longer one would be cut
    // inside the token while a store keys the whole.
    if (t.serial.size() < 4 || t.serial.size() > 24) {
        *error = "the serial must have 4 to 24 characters, this one has " +
                 std::to_string(t.serial.size());
        return false;
    }
    // A parameter record lets the seed go down to 10 bytes; without one it must have 20; the
    // ceiling of 31 holds for both.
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
    // Without a record *error is left as given, so the caller must pass it empty or the request is
    // refused with that text.
    if (t.with_record)
        *error = t.time_based ? range_problem(kStepRange, t.step)
                              : range_problem(kCounterRange, t.counter);
    if (!error->empty()) return false;
    const std::string seed_hex = hex_of(t.seed);
    const std::string argument =
        t.with_record ? make_record(t.time_based, t.algorithm, seed_hex, t.counter, t.step)
                      : seed_hex;
    // The engine writes the token data into the zeroed buffer; *token then takes it up to its
    // first zero byte.
    char buffer[KARV_TOKEN_BUFFER] = {};
    const int rc = Karv_SeedEnv(t.envelope, t.serial.c_str(), argument.c_str(), buffer);
    if (rc != KARV_OK) {
        *error = "enrolment refused: " + result_text(rc) + ": " + karv_result_message(rc);
        return false;
    }
    *token = buffer;
    return true;
}

int run_enrol(const EnrolOptions& o) {
    // The state key is required before any option is checked or any seed read.
    require_state_key();
    const int algorithm = algorithm_code(o.algorithm);
    if (algorithm < 0)
        throw BadInput("unknown algorithm '" + printable(o.algorithm) +
                       "' (sha1, sha224, sha256, sha384, sha512, md5, sm3)");
    if (o.digits < 5 || o.digits > 8) throw BadInput("--digits must be 5 to 8");
    if (o.plain && (o.totp_step || o.hotp_counter))
        throw BadInput("--plain makes a token without a parameter record: no --totp or --hotp");
    UriFields uri_fields;
    uri_fields.issuer = o.issuer;
    uri_fields.account = o.account.value_or(o.serial);
    // The URI's fields are checked before the seed is read or made, so a refused URI costs no
    // random bytes and leaves no seed to wipe.
    const std::string uri_refused = o.uri || o.qr ? uri_problem(uri_fields) : "";
    if (!uri_refused.empty()) throw BadInput(uri_refused);
    std::vector<uint8_t> seed = enrol_seed(o);
    EnrolRequest request;
    request.serial = o.token_serial.value_or(o.serial);
    request.seed = seed;
    // A time-based record of 30 s unless told otherwise: what apps assume.
    request.with_record = !o.plain;
    // Event-based only when --hotp was given; the callback turns a bare --hotp into counter 0 so
    // that this test sees it.
    request.time_based = !o.hotp_counter;
    request.algorithm = algorithm;
    // --plain yields 60 so that a URI for a plain token states the engine's 60 s step; for a plain
    // token the step is neither range-checked nor recorded.
    request.step = o.plain ? 60 : o.totp_step.value_or(30);
    request.counter = o.hotp_counter.value_or(0);
    request.envelope = o.envelope;
    if (o.envelope == 1)
        std::cerr << "karvex: warning: version 1 token data has no replay guard and no failure "
                     "budget: a password is accepted as often as it is sent, and guesses are "
                     "never limited\n";
    std::string token, error;
    if (!enrol_token(request, &token, &error)) {
        // The seed is wiped before the exception leaves, since nothing later would reach it.
        karv::secure_wipe(seed.data(), seed.size());
        throw BadInput(error);
    }
    // With --db the row goes into the store and the token data is not printed; without it the
    // token data is printed instead.
    if (!o.db.empty()) {
        auto store = open_token_store(o.db, StoreOpen::kCreate);
        if (!store->insert_all(std::vector<karvex_store::NewRow>{{o.serial, token, o.digits}},
                               &error))
            throw BadInput("not stored: " + error);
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
        const std::string uri = otpauth_uri(f);
        // f holds its own copy of the seed, wiped as soon as the URI is made.
        karv::secure_wipe(f.seed.data(), f.seed.size());
        if (o.uri) std::cout << uri << "\n";
        if (o.qr) write_qr(*o.qr, uri);
        if (algorithm != 0 && algorithm != 2 && algorithm != 4)
            std::cerr << "karvex: warning: most authenticator apps know only SHA1, SHA256 and "
                         "SHA512\n";
    }
    karv::secure_wipe(seed.data(), seed.size());
    return kExitOk;
}

Run declare_enrol(CLI::App& e, const ToolConfig&) {
    // The options live in a shared_ptr because the returned callback reads them after this
    // function returns, once the parser has filled them.
    auto o = std::make_shared<EnrolOptions>();
    e.add_option("serial", o->serial,
                 "serial number (4 to 24 characters); with --db the row's key, the name the "
                 "user signs in with")
        ->required();
    e.add_option("--serial", o->token_serial,
                 "the token's serial number when the row's key is not one (a short user name)");
    auto* file = e.add_option("--seed-file", o->seed_file,
                              "read the seed from a file, or - for standard input (kept out of "
                              "ps and /proc; prefix hex: or base32:)");
    e.add_option("--seed-encoding", o->seed_encoding,
                 "hex or base32, for a seed file without "
                 "a prefix")
        ->needs(file);
    auto* hex = e.add_option("--seed-hex", o->seed_hex, "seed as hexadecimal (visible in ps)");
    auto* b32 = e.add_option("--seed-base32", o->seed_base32,
                             "seed as Base32, any case, spaces or dashes (visible in ps)");
    // Any two of --seed-hex, --seed-base32 and --seed-file given together are refused by the
    // parser.
    hex->excludes(b32)->excludes(file);
    b32->excludes(file);
    e.add_option("--seed-bytes", o->seed_bytes, "random seed length")->capture_default_str();
    e.add_option("--envelope", o->envelope, "envelope version, 1 or 2")->capture_default_str();
    // expected(0, 1) lets --totp stand alone; a bare --totp leaves totp_step empty, which the
    // callback fills in.
    auto* totp = e.add_option("--totp", o->totp_step,
                              "time-based (the default), step in seconds (default 30)")
                     ->expected(0, 1);
    auto* hotp = e.add_option("--hotp", o->hotp_counter, "event-based, counter (default 0)")
                     ->expected(0, 1);
    totp->excludes(hotp);
    e.add_flag("--plain", o->plain,
               "no parameter record: the engine's 60 s HMAC-SHA-1 time-based token");
    e.add_option("--algorithm", o->algorithm, "sha1|sha224|sha256|sha384|sha512|md5|sm3")
        ->capture_default_str();
    e.add_option("--digits", o->digits, "password length in the URI, 5 to 8")
        ->capture_default_str();
    e.add_flag("--uri", o->uri, "print the otpauth:// provisioning URI");
    auto* qr = e.add_option("--qr", o->qr,
                            "the provisioning URI as a QR code: on the terminal, or png:FILE / "
                            "svg:FILE")
                   ->expected(0, 1);
    e.add_option("--issuer", o->issuer, "issuer in the URI (empty: none)")->capture_default_str();
    e.add_option("--account", o->account, "account name in the URI (default: the serial)");
    add_store_option(e, o->db, "; stores the token data under the serial");
    return [o, totp, hotp, qr](const Globals&) {
        // A bare --totp, --hotp or --qr takes its default.
        if (totp->count() > 0 && !o->totp_step) o->totp_step = 30;
        if (hotp->count() > 0 && !o->hotp_counter) o->hotp_counter = 0;
        if (qr->count() > 0 && !o->qr) o->qr = "";
        return run_enrol(*o);
    };
}

}  // namespace karvex_cli
