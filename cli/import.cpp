// karvex import: bulk enrolment from a seed file, all or nothing.
//
// Formats (--format):
//   karvex  serial,seed[,kind[,algorithm[,step-or-counter]]]: the seed with
//           a hex: or base32: prefix; kind totp (default, 30 s), hotp or
//           plain (no parameter record: 60 s HMAC-SHA-1, as the engine's
//           default); algorithm sha1 (default) .. sm3.
//   oath    serial,seed,type,digits,step-or-counter (the layout of token
//           vendors' seed files), or any order under a header row naming
//           the columns (serial, secret/seed/key, type/algorithm,
//           digits/length/response_length, step/period/time_interval,
//           counter, suite/hash, time_offset and time_drift when zero), as
//           pskc2csv writes; seeds hexadecimal unless prefixed. A column
//           of any other name refuses the file: none is ignored.
//   pskc    an RFC 6030 key container, plain or encrypted.
//   backup  what karvex export writes (backup.h): rows restored exactly as
//           they were stored, never enrolled again. Recognised by its
//           first line without --format as well.
// Files are read up to a ceiling (kCsvBytesMax, kPskcBytesMax, and
// kSecretBytesMax for key and password files).
// Every row is checked and enrolled first; the rows are then stored in one
// transaction. A refused row refuses the whole import unless --partial.

#include <CLI/CLI.hpp>
#include <cctype>
#include <iostream>
#include <map>
#include <unordered_set>

#include "backup.h"
#include "bounded_read.h"
#include "command.h"
#include "csv_reader.h"
#include "decimal.h"
#include "enrol.h"
#include "key_check.h"
#include "printable.h"
#include "progress.h"
#include "pskc_plugin.h"
#include "seed_text.h"
#include "store_access.h"
#include "token_store.h"
#include "token_view.h"

namespace karvex_cli {
namespace {

struct ImportOptions {
    std::string db;
    std::string input;  // a file, or - for standard input
    std::string format = "karvex";
    bool dry_run = false, partial = false;
    std::string pskc_key_file, pskc_password_file;
};

struct Candidate {
    std::string where;  // "line 7" or "key 3": never a field's value
    EnrolRequest request;
    std::string problem;
    int digits = 6;  // the password's length, kept with the row
};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

constexpr size_t kCsvBytesMax = size_t{128} << 20;
constexpr size_t kPskcBytesMax = size_t{32} << 20;
constexpr size_t kSecretBytesMax = 4096;

// A number of a row in range: "" with *out set, else the range's message.
std::string parse_in_range(const std::string& text, const Range& range, int64_t* out) {
    const auto value = parse_decimal(text);
    const std::string problem = value ? range_problem(range, *value) : range.message;
    if (problem.empty()) *out = *value;
    return problem;
}

// The kind's step or counter, range-checked.
std::string set_step_or_counter(const std::string& text, EnrolRequest& r) {
    if (text.empty()) return "";
    int64_t value = 0;
    const std::string problem = parse_in_range(text, r.time_based ? kStepRange : kCounterRange, &value);
    if (r.time_based)
        r.step = static_cast<int>(value);
    else
        r.counter = value;
    return problem;
}

std::string set_kind(const std::string& kind, EnrolRequest& r) {
    const std::string k = lower(kind);
    r.with_record = k != "plain";
    r.time_based = k != "hotp" && k.find(":hotp") == std::string::npos;
    if (k.empty() || k == "totp" || k == "hotp" || k == "plain" ||
        k.find(":totp") != std::string::npos || k.find(":hotp") != std::string::npos)
        return "";
    return "unknown kind (totp, hotp or plain)";
}

Candidate from_karvex_row(const CsvRow& row) {
    Candidate c{"line " + std::to_string(row.line), {}, {}};
    const auto& f = row.fields;
    if (f.size() < 2 || f.size() > 5) {
        c.problem = "expected 2 to 5 fields, found " + std::to_string(f.size());
        return c;
    }
    c.request.serial = f[0];
    if (!parse_seed(f[1], SeedEncoding::kNone, &c.request.seed, &c.problem)) return c;
    c.problem = set_kind(f.size() > 2 ? f[2] : "", c.request);
    if (!c.problem.empty()) return c;
    if (f.size() > 3 && !f[3].empty()) {
        c.request.algorithm = algorithm_code(f[3]);
        if (c.request.algorithm < 0)
            c.problem = "unknown algorithm (sha1, sha224, sha256, sha384, sha512, md5, sm3)";
    }
    if (c.problem.empty() && f.size() > 4) c.problem = set_step_or_counter(f[4], c.request);
    return c;
}

// Header names of the OATH layout and of pskc2csv, to a column role.
std::string role_of(const std::string& header) {
    static const std::map<std::string, std::string> roles = {
        {"serial", "serial"},
        {"serialno", "serial"},
        {"serial number", "serial"},
        {"secret", "seed"},
        {"seed", "seed"},
        {"key", "seed"},
        {"type", "type"},
        {"algorithm", "type"},
        {"suite", "hash"},
        {"algorithm_suite", "hash"},
        {"algorithm.suite", "hash"},
        {"hash", "hash"},
        {"digits", "digits"},
        {"length", "digits"},
        {"response.length", "digits"},
        {"response_length", "digits"},
        {"step", "step"},
        {"period", "step"},
        {"time_interval", "step"},
        {"interval", "step"},
        {"timestep", "step"},
        {"counter", "counter"},
        {"time_offset", "time_offset"},
        {"time_drift", "time_drift"},
    };
    const auto it = roles.find(lower(header));
    return it == roles.end() ? "" : it->second;
}

constexpr const char* kOathColumns =
    "serial, secret, type, suite, digits, step, counter, time_offset, time_drift";

// The algorithm a suite names (HMAC-SHA256, HMAC-SHA-256, SHA256, sm3 ..;
// empty: SHA-1), or a problem naming the value.
std::string set_suite(const std::string& suite, EnrolRequest& r) {
    if (suite.empty()) return "";
    r.algorithm = algorithm_code(suite);
    if (r.algorithm >= 0) return "";
    return "suite " + printable(suite) +
           " is not one a token here can have (HMAC-SHA1, -SHA224, -SHA256, -SHA384, -SHA512, "
           "-MD5, -SM3)";
}

Candidate from_oath_row(const CsvRow& row, const std::map<std::string, size_t>& columns) {
    Candidate c{"line " + std::to_string(row.line), {}, {}};
    auto field = [&](const char* role) -> std::string {
        const auto it = columns.find(role);
        return it != columns.end() && it->second < row.fields.size() ? row.fields[it->second] : "";
    };
    if (row.fields.size() < 2) {
        c.problem = "expected at least a serial and a seed";
        return c;
    }
    if (row.fields.size() > columns.size()) {
        c.problem = "expected at most " + std::to_string(columns.size()) + " fields, found " +
                    std::to_string(row.fields.size());
        return c;
    }
    c.request.serial = field("serial");
    if (!parse_seed(field("seed"), SeedEncoding::kHex, &c.request.seed, &c.problem)) return c;
    c.problem = set_kind(field("type"), c.request);
    if (c.problem.empty()) c.problem = set_suite(field("hash"), c.request);
    if (!c.problem.empty()) return c;
    int64_t digits = 6;
    if (!field("digits").empty()) c.problem = parse_in_range(field("digits"), kDigitsRange, &digits);
    if (!c.problem.empty()) return c;
    c.digits = static_cast<int>(digits);
    for (const char* zero : {"time_offset", "time_drift"}) {
        const std::string value = field(zero);
        if (!value.empty() && value.find_first_not_of('0') != std::string::npos) {
            c.problem = std::string(zero) + " " + printable(value) + " (only 0 can be kept)";
            return c;
        }
    }
    const std::string moving = columns.count("step_or_counter") != 0 ? field("step_or_counter")
                               : c.request.time_based                ? field("step")
                                                                     : field("counter");
    c.problem = set_step_or_counter(moving, c.request);
    return c;
}

// false with *error when a header row names a column that is not read.
bool from_oath(const std::vector<CsvRow>& rows, std::vector<Candidate>* out, std::string* error) {
    std::map<std::string, size_t> columns;
    size_t first = 0;
    std::string unknown;
    if (!rows.empty()) {
        for (size_t i = 0; i < rows[0].fields.size(); ++i) {
            const std::string role = role_of(rows[0].fields[i]);
            if (role.empty() && unknown.empty()) unknown = rows[0].fields[i];
            if (!role.empty() && !columns.emplace(role, i).second) unknown = rows[0].fields[i];
        }
    }
    if (columns.count("serial") != 0 && columns.count("seed") != 0) {
        if (!unknown.empty()) {
            *error = "line " + std::to_string(rows[0].line) + ": column '" + printable(unknown) +
                     "' is not one this reads, or repeats one (" + kOathColumns + ")";
            return false;
        }
        first = 1;  // a header row
    } else {
        columns = {{"serial", 0}, {"seed", 1}, {"type", 2}, {"digits", 3}, {"step_or_counter", 4}};
    }
    for (size_t i = first; i < rows.size(); ++i) out->push_back(from_oath_row(rows[i], columns));
    return true;
}

std::vector<Candidate> from_pskc(const std::vector<PskcKey>& keys) {
    std::vector<Candidate> out;
    for (const auto& k : keys) {
        Candidate c{"key " + std::to_string(k.index), {}, k.problem};
        c.request.serial = k.serial;
        c.request.seed = k.secret;
        c.request.with_record = true;
        c.request.time_based = k.time_based;
        if (c.problem.empty()) c.problem = set_suite(k.suite, c.request);
        if (c.problem.empty()) c.problem = range_problem(kDigitsRange, k.digits);
        if (c.problem.empty())
            c.problem = k.time_based ? range_problem(kStepRange, k.time_interval)
                                     : range_problem(kCounterRange, k.counter);
        if (c.problem.empty()) {
            c.digits = static_cast<int>(k.digits);
            c.request.step = static_cast<int>(k.time_interval);
            c.request.counter = k.counter;
        }
        out.push_back(std::move(c));
    }
    return out;
}

bool read_secret_file(const std::string& path, std::string* out, std::string* error) {
    if (!read_bounded(path, kSecretBytesMax, out, error)) return false;
    while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
    return true;
}

void refuse(const std::string& where, const std::string& problem, size_t* refused) {
    ++*refused;
    if (stderr_is_terminal()) std::cerr << "\r";
    std::cerr << "karvex: " << where << ": refused: " << problem << "\n";
}

// How every import ends: a refused row refuses it unless --partial,
// --dry-run writes nothing, write stores the accepted rows.
int conclude(const ImportOptions& o, size_t accepted, size_t refused, size_t total,
             const std::function<bool(std::string*)>& write) {
    if (refused != 0 && !o.partial) {
        std::cout << (o.dry_run ? "would refuse the import: " : "nothing imported: ") << refused
                  << " of " << total << " rows refused (--partial imports the others)\n";
        return kExitBadInput;
    }
    if (o.dry_run) {
        std::cout << "would import " << accepted << ", refuse " << refused << " of " << total
                  << " rows; nothing written\n";
        return refused == 0 ? kExitOk : kExitRefused;
    }
    std::string error;
    if (accepted != 0 && !write(&error)) throw BadInput("nothing imported: " + error);
    std::cout << "imported " << accepted << ", refused " << refused << " of " << total << " rows\n";
    return refused == 0 ? kExitOk : kExitRefused;
}

// The serials a store holds, read once: one query per row would cost more
// than the row.
std::unordered_set<std::string> stored_keys(TokenStore& store) {
    std::unordered_set<std::string> stored;
    store.scan([&](const karvex_store::ScannedRow& row) { stored.insert(row.key); });
    return stored;
}

// A backup restored: every row as it was stored (no enrolment), its MAC
// made under this store's key.
int restore_backup(const ImportOptions& o, const std::string& text) {
    Backup backup;
    std::string error;
    if (!read_backup(text, &backup, &error)) throw BadInput(error + "; nothing imported");
    const auto column = [&](const std::string& name) -> std::optional<size_t> {
        for (size_t i = 0; i < backup.columns.size(); ++i)
            if (backup.columns[i] == name) return i;
        return std::nullopt;
    };
    const auto key = column(karvex_store::kKeyColumn), token = column("token"),
               seed = column(kSeedColumn);
    if (!key || !token)
        throw BadInput(std::string("the backup has no columns ") + karvex_store::kKeyColumn +
                       " and token; nothing imported");
    auto store = open_token_store(o.db, o.dry_run ? StoreOpen::kExisting : StoreOpen::kCreate);
    const std::unordered_set<std::string> stored = stored_keys(*store);
    std::unordered_set<std::string> seen;
    std::vector<karvex_store::Values> accepted;
    size_t refused = 0, unopened = 0;
    for (size_t r = 0; r < backup.rows.size(); ++r) {
        auto& row = backup.rows[r];
        std::string problem;
        std::optional<TokenView> view;
        if (!row[*key] || !row[*token])
            problem = "no serial or no token data (null)";
        else if (!seen.insert(*row[*key]).second)
            problem = "serial " + printable(*row[*key]) + " repeated in the file";
        else if (stored.count(*row[*key]) != 0)
            problem = "serial " + printable(*row[*key]) + " already in the store";
        else if (!(view = open_token(*row[*token])))
            ++unopened;
        else if (seed && row[*seed] != seed_hex(*view))
            problem = "the seed column is not the seed of the row's token data";
        if (!problem.empty()) {
            refuse(backup.where[r], problem, &refused);
            continue;
        }
        if (seed) row.erase(row.begin() + static_cast<std::ptrdiff_t>(*seed));
        accepted.push_back(std::move(row));
    }
    if (seed) backup.columns.erase(backup.columns.begin() + static_cast<std::ptrdiff_t>(*seed));
    if (unopened != 0)
        std::cerr << "karvex: warning: " << unopened
                  << " rows do not open under the state key (sealed under another one?)\n";
    return conclude(o, accepted.size(), refused, backup.rows.size(), [&](std::string* why) {
        return store->restore(backup.columns, accepted, why);
    });
}

// The PSKC key or password files' secrets.
PskcSecrets pskc_secrets(const ImportOptions& o) {
    PskcSecrets secrets;
    std::string secret, error;
    if (!o.pskc_key_file.empty()) {
        std::vector<uint8_t> key;
        if (!read_secret_file(o.pskc_key_file, &secret, &error) ||
            !parse_seed(secret, SeedEncoding::kHex, &key, &error))
            throw BadInput("--pskc-key-file: " + error + " (the key in hexadecimal)");
        secrets.key = key;
    }
    if (!o.pskc_password_file.empty()) {
        if (!read_secret_file(o.pskc_password_file, &secret, &error))
            throw BadInput("--pskc-password-file: " + error);
        secrets.password = secret;
    }
    return secrets;
}

// The rows of a seed file in the format --format names, each an enrolment
// to check; BadInput when the file as a whole cannot be read.
std::vector<Candidate> candidates_of(const ImportOptions& o, const std::string& text) {
    std::vector<Candidate> candidates;
    std::string error;
    if (o.format == "pskc") {
        std::vector<PskcKey> keys;
        if (!load_and_read_pskc(text, pskc_secrets(o), &keys, &error))
            throw BadInput(error + "; nothing imported");
        return from_pskc(keys);
    }
    if (o.format != "karvex" && o.format != "oath")
        throw BadInput("--format is karvex, oath, pskc or backup");
    std::vector<CsvRow> rows;
    if (!read_csv(text, &rows, &error)) throw BadInput(error + "; nothing imported");
    if (o.format == "oath") {
        if (!from_oath(rows, &candidates, &error)) throw BadInput(error + "; nothing imported");
        return candidates;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& f = rows[i].fields;
        if (!f.empty() && !f[0].empty() && f[0][0] == '#') continue;
        if (i == 0 && !f.empty() && lower(f[0]) == "serial") continue;  // a header row
        candidates.push_back(from_karvex_row(rows[i]));
    }
    return candidates;
}

// Every candidate checked against the file and the store and enrolled;
// the accepted ones stored in one transaction, as conclude decides.
int enrol_all(const ImportOptions& o, std::vector<Candidate>& candidates) {
    auto store = open_token_store(o.db, o.dry_run ? StoreOpen::kExisting : StoreOpen::kCreate);
    const std::unordered_set<std::string> stored = stored_keys(*store);
    std::unordered_set<std::string> seen;
    seen.reserve(candidates.size());

    std::vector<karvex_store::NewRow> accepted;
    accepted.reserve(candidates.size());
    size_t refused = 0, done = 0;
    for (auto& c : candidates) {
        // From a file: a NUL would cut the serial inside the token data, and
        // control characters and bidirectional overrides make two serials
        // look alike.
        if (c.problem.empty() && !is_plain_text(c.request.serial))
            c.problem = "the serial " + printable(c.request.serial) +
                        " holds a control character or bytes that are not UTF-8";
        if (c.problem.empty() && !seen.insert(c.request.serial).second)
            c.problem = "serial repeated in the file";
        if (c.problem.empty() && stored.count(c.request.serial) != 0)
            c.problem = "serial already in the store";
        std::string token;
        if (c.problem.empty()) enrol_token(c.request, &token, &c.problem);
        if (c.problem.empty())
            accepted.push_back({c.request.serial, token, c.digits});
        else
            refuse(c.where, c.problem, &refused);
        progress(++done, candidates.size());
    }
    return conclude(o, accepted.size(), refused, candidates.size(),
                    [&](std::string* why) { return store->insert_all(accepted, why); });
}

int run_import(const ImportOptions& o) {
    require_state_key();
    std::string text, error;
    if (!read_bounded(o.input, o.format == "pskc" ? kPskcBytesMax : kCsvBytesMax, &text, &error))
        throw BadInput(error + "; nothing imported");
    if (o.format == "backup" || (o.format == "karvex" && is_backup(text))) {
        if (!is_backup(text))
            throw BadInput(printable(o.input) +
                           " is not a backup of karvex export; nothing imported");
        return restore_backup(o, text);
    }
    std::vector<Candidate> candidates = candidates_of(o, text);
    return enrol_all(o, candidates);
}

}  // namespace

Run declare_import(CLI::App& im, const ToolConfig&) {
    auto o = std::make_shared<ImportOptions>();
    add_store_option(im, o->db);
    im.add_option("file", o->input, "the seed file, or - for standard input")->required();
    im.add_option("--format", o->format,
                  "karvex, oath, pskc or backup (karvex export's, also recognised without)")
        ->capture_default_str()
        ->check(CLI::IsMember({"karvex", "oath", "pskc"}));
    im.add_flag("--dry-run", o->dry_run, "check and report; write nothing");
    im.add_flag("--partial", o->partial, "import the good rows, report the rest");
    im.add_option("--pskc-key-file", o->pskc_key_file, "PSKC: the pre-shared key, in hexadecimal");
    im.add_option("--pskc-password-file", o->pskc_password_file,
                  "PSKC: the password of a PBKDF2-derived key");
    return [o](const Globals&) { return run_import(*o); };
}

}  // namespace karvex_cli
