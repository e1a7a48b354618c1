// The karvex subcommands. Each returns the process's exit status:
// 0 success, 1 refused by the engine (wrong password, locked, ...),
// 2 bad input or an unusable store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store_access.h"

namespace karvex_cli {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitBadInput = 2;

struct EnrolOptions {
    std::string serial;  // with --db the row key: the name the user signs in with
    // The serial number sealed into the token (4 to 24 characters); the
    // row key's when not given. A sign-in name such as "bob" is too short
    // to be one.
    std::optional<std::string> token_serial;
    std::string seed_hex, seed_base32;
    std::string seed_file;      // a file or - (standard input): kept out of ps and /proc
    std::string seed_encoding;  // hex or base32, for a seed file without a prefix
    int seed_bytes = 20;
    int envelope = 2;
    std::optional<int> totp_step;
    std::optional<int64_t> hotp_counter;
    bool plain = false;  // no parameter record: the engine's 60 s HMAC-SHA-1
    std::string algorithm = "sha1";
    int digits = 6;
    bool uri = false;
    std::optional<std::string> qr;  // "" for the terminal, png:FILE or svg:FILE
    std::string issuer = "Karvex";
    std::optional<std::string> account;  // the serial when not given
    std::string db;
};

struct CallOptions {
    std::string target;  // token data, a serial with --db, or "-" for standard input
    std::string password;
    int window = 2;
    bool check_window = false;  // verify and unlock: 0, 2, 5 and 10 only
    int base_year = 1970;
    std::string db;
    bool verbose = false;  // the audit line on standard error as well as syslog
    int digits = 6;        // for rows without a digit count
    bool reset = false;    // unlock --reset: clear the count of wrong unlocks
};

struct CodeOptions {
    std::string target;
    std::optional<int64_t> at;
    int digits = 6;
    std::string db;
};

struct InspectOptions {
    std::string target;
    bool show_seed = false, json = false;
    std::string db;
};

// What one token is enrolled from.
struct EnrolRequest {
    std::string serial;
    std::vector<uint8_t> seed;
    bool with_record = false;  // a parameter record travels in the token data
    bool time_based = true;
    int algorithm = 0;
    int step = 30;
    int64_t counter = 0;
    int envelope = 2;
};

// Checks the request and enrols it through the engine; false with *error.
bool enrol_token(const EnrolRequest& request, std::string* token, std::string* error);

int run_enrol(const EnrolOptions& o);
int run_verify(const CallOptions& o);
int run_sync(const CallOptions& o);
int run_unlock(const CallOptions& o);
int run_code(const CodeOptions& o);
int run_inspect(const InspectOptions& o);
struct ImportOptions {
    std::string db;
    std::string input;  // a file, or - for standard input
    std::string format = "karvex";
    bool dry_run = false, partial = false;
    std::string pskc_key_file, pskc_password_file;
};

int run_import(const ImportOptions& o);
int run_demo();

// "KARV_ERR_REPLAY (0xf00005)"
std::string result_text(int code);

// Upper-case hexadecimal.
std::string hex_of(const std::vector<uint8_t>& bytes);

// Fills out from the kernel's random source; false when it fails.
bool random_bytes(std::vector<uint8_t>& out);

// Engine time on the 1970 scale as a UTC date, for a person.
std::string utc_when(uint32_t seconds);

struct ListOptions {
    std::string db;
    bool locked_only = false, json = false;
};

struct ExportOptions {
    std::string db;
    std::string format = "csv";
    bool show_seed = false;
};

struct KeygenOptions {
    std::string file;  // empty: KARVEX_STATE_KEY_FILE, else the system's key file
    std::string group;
    bool force = false, rotate = false;
};

int run_keygen(const KeygenOptions& o);
int run_rekey(const std::string& db, bool bind);
int run_list(const ListOptions& o);
int run_delete(const std::string& db, const std::string& serial);
int run_export(const ExportOptions& o);
int run_store_init(const std::string& db);
// rows: the rows to bind; empty: every row without a MAC, which a table
// that holds bound rows refuses.
int run_store_bind(const std::string& db, const std::vector<std::string>& rows);
int run_store_migrate(const std::string& db);

}  // namespace karvex_cli
