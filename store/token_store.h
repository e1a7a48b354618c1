// Token data by row key, for every front end (the karvex tool, its
// benchmarks, sign-in modules): one table in an SQLite file, or in a
// PostgreSQL database that several servers share.
//
//   karvex_tokens (user_id TEXT PRIMARY KEY, token TEXT NOT NULL,
//                  updated BIGINT, mac TEXT, digits INTEGER,
//                  unlock_failures INTEGER, unlock_since BIGINT,
//                  last_ok TEXT, last_wrong TEXT)
//
// The row key (user_id) is the name a user signs in with; updated is the
// Unix time of the last write; mac binds the row to its place
// (row_binding.h); the other columns are the guards every verifying call
// checks first (password_check.cpp). docs/token-store.md describes each
// column and the index of bound rows. Stores of an older layout are read and written as they
// are until migrate() moves them to this one (docs/token-store.md).
//
// The contract, kept by both databases by the same means:
// - A change is compare-and-swap. The row is read without holding a write
//   transaction across the change (the engine call); the result is written
//   with UPDATE ... WHERE user_id = ? AND token = ?, and when no row was
//   affected another writer got there first: the change is judged again on
//   the newer token data, at most kUpdateAttempts times. So two processes,
//   or two servers, never both accept one password, and every failure is
//   booked.
// - A batch (rekey, store bind) reads each row for update inside one
//   transaction and writes it there: it commits whole or not at all, and a
//   row a login changed meanwhile is judged as it is now.
// - A row whose binding fails, or whose token column cannot be token data,
//   is never handed to a change: loading it is an error, a batch lists it
//   as refused, a scan reports it.
// - Errors are StoreError; the message names the store and the reason,
//   never a secret.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "row_binding.h"

namespace karvex_store {

struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A row that cannot be used, its token column no token data or its binding
// failed: the row's fault, not the store's. The message names the row.
struct RowError : StoreError {
    using StoreError::StoreError;
};

constexpr const char* kTable = "karvex_tokens";
// The row key's column in kTable.
constexpr const char* kKeyColumn = "user_id";
// How often one change is judged again while other writers keep winning.
constexpr int kUpdateAttempts = 64;
// Rows per transaction of a rewrite.
constexpr size_t kBatchRows = 5000;

enum class StoreOpen {
    kExisting,  // reading and changing: a missing store is an error
    kCreate,    // enrolling and importing: a missing store or table is made
};

// Why a row's token column cannot be token data.
enum class RowDefect {
    kNone,
    kNotText,  // a BLOB, a number or NULL
    kNulByte,  // text with a NUL byte in it
};

// "does not hold text (a BLOB, a number or NULL)", "holds a NUL byte".
const char* defect_text(RowDefect d);

// "the row of serial X" and the defect's text.
std::string defect_message(const std::string& key, RowDefect d);

// One row as a scan reports it. token is empty when the row has a defect;
// binding is judged only for rows without one (kNotBound otherwise).
struct ScannedRow {
    const std::string& key;
    const std::string& token;
    RowDefect defect;
    RowVerdict binding;

    bool usable() const { return defect == RowDefect::kNone && !refused(binding); }
};

// What a row keeps beside its token data so that no front end can get
// around the rules (docs/token-store.md): its digit count (nullopt: the
// front end's default), the wrong unlocks counted since unlock_since (Unix
// seconds), and the keyed memory of the last accepted and the last wrong
// password (password_memory.h).
struct RowGuard {
    std::optional<int> digits;
    int64_t unlock_failures = 0;
    int64_t unlock_since = 0;
    std::optional<std::string> last_ok, last_wrong;

    bool operator==(const RowGuard&) const = default;
};

// A row to insert: its key, token data and digit count (nullopt: the
// default).
struct NewRow {
    std::string key;
    std::string token;
    std::optional<int> digits;
};

// A row with every column its table has, as a backup carries it: the
// names (the row key's column first, named user_id whatever the layout
// calls it, then token and the others as the table has them) and the
// values as text, NULL as nullopt. Never the MAC: it is made under the key
// of the store that holds the row, and remade by the one it is restored to.
using Values = std::vector<std::optional<std::string>>;
struct WholeRow {
    const std::vector<std::string>& columns;
    const Values& values;
};

// Long jobs report done of total rows after each step.
using Progress = std::function<void(size_t done, size_t total)>;

// The token data a change makes of the current one (the same text: write
// nothing).
using TokenChange = std::function<std::string(const std::string& token)>;
using RowChange = std::function<std::string(const std::string& key, const std::string& token)>;

// What migrate() found and did.
struct Migration {
    enum class From {
        kCurrent,    // the table was the current one already: nothing done
        kToolTable,  // tokens (serial, token, updated[, mac]) became karvex_tokens
        kNoUpdated,  // karvex_tokens without updated (or mac) got the columns
    } from = From::kCurrent;
    size_t rows = 0;     // rows carried over
    size_t rebound = 0;  // rows whose MAC was carried to the new table's name
    size_t unbound = 0;  // rows without a MAC, left so
    size_t refused = 0;  // rows whose MAC fails, left failing
};

// What a password is checked for.
enum class PasswordUse { kVerify, kSync, kUnlock };

// The windows verification and unlock allow (steps or counters around the
// current one): 0, 2, 5 and 10.
bool allowed_window(int window);

// Wrong unlocks of one locked token refused after this many, until
// kUnlockMeterSeconds after the first (the lock's own lifetime) or until an
// administrator clears the count (reset_unlock_failures).
constexpr int64_t kUnlockFailuresMax = 10;
constexpr int64_t kUnlockMeterSeconds = 86400;

// How a password's check ended.
enum class Judged {
    kEngine,         // the engine judged it: rc is its answer
    kNoToken,        // the key is unknown
    kWrongLength,    // not the row's digit count: refused before the engine, nothing booked
    kRemembered,     // the last accepted password (rc KARV_ERR_REPLAY) or the last wrong one
                     // within its 30 s (KARV_ERR_NO_MATCH): answered at once, nothing booked
    kUnlockMetered,  // too many wrong unlocks: refused without the engine (KARV_ERR_LOCKED)
};

struct PasswordAnswer {
    Judged judged = Judged::kNoToken;
    int rc = 0;         // the engine's result code (or the one answered for it)
    std::string token;  // the row's token data afterwards
    int digits = 0;     // the digit count the password was checked against
};

struct PasswordRules {
    int default_digits = 6;  // for rows that keep no count
    int base_year = 1970;    // Karv_TotpSetUTCyear for the engine call
};

class StoreBackend;
struct Layout;
struct NewRows;
struct StoredRow;

class TokenStore {
  public:
    TokenStore(std::unique_ptr<StoreBackend> backend, RowBinder binder, StoreOpen mode);
    ~TokenStore();
    TokenStore(const TokenStore&) = delete;
    TokenStore& operator=(const TokenStore&) = delete;

    // The row's token data; nullopt when the key is unknown. A row with a
    // defect or a failed binding is a RowError.
    std::optional<std::string> load(const std::string& key);
    bool contains(const std::string& key) { return load(key).has_value(); }

    // Adds all rows in one transaction, or none; false with *error when a
    // key exists already.
    bool insert_all(const std::vector<std::pair<std::string, std::string>>& rows,
                    std::string* error);
    // The same, each row with its digit count.
    bool insert_all(const std::vector<NewRow>& rows, std::string* error);

    // Compare-and-swap (above). false when the key is unknown.
    bool update(const std::string& key, const TokenChange& change);

    // Checks a password for the row: its digit count, the password memory
    // and the unlock meter first, then the engine, and the result written
    // by compare-and-swap together with the row's guard (RowGuard). Every
    // front end's verifying call goes through here. Throws
    // std::invalid_argument for a window that is not allowed_window().
    PasswordAnswer check_password(const std::string& key, PasswordUse use,
                                  const std::string& password, int window,
                                  const PasswordRules& rules);

    // Clears the row's count of wrong unlocks (it does not unlock); false
    // when the key is unknown.
    bool reset_unlock_failures(const std::string& key);

    // One batch: in one transaction, each listed row is read for update and
    // replaced by change(key, current) unless change returns current or the
    // row is gone. A row that fails its binding, or whose token column
    // cannot be token data, is left alone and listed in *refused; with
    // bind_missing, a row without a MAC is taken as it is and
    // bound. Returns how many rows were rewritten.
    size_t update_batch(const std::vector<std::string>& keys, const RowChange& change,
                        std::vector<std::string>* refused, bool bind_missing);

    // Every row through update_batch, kBatchRows at a time (safe to
    // interrupt: each batch commits whole or not at all). Returns how many
    // rows were rewritten; *rows receives how many there were. bind_missing
    // binds every row without a MAC only while no row is bound (switching
    // binding on): once rows are bound, one without a MAC may be a copy of
    // another user's token data, and only rows named after a check are
    // bound (update_batch with bind_missing). Throws StoreError otherwise.
    size_t rewrite_all(const RowChange& change, std::vector<std::string>* refused,
                       bool bind_missing, size_t* rows, const Progress& progress);

    // false when the key is unknown.
    bool remove(const std::string& key);

    // Every row in key order. each must not use the store: PostgreSQL
    // streams the rows over its connection meanwhile.
    void scan(const std::function<void(const ScannedRow&)>& each);

    // Every row in key order with all its columns (scan's rules apply).
    void dump(const std::function<void(const ScannedRow&, const WholeRow&)>& each);

    // Adds whole rows as dump gave them (columns named as there, user_id
    // and token among them), in one transaction or not at all: every value
    // kept, updated too; the MAC made under this store's binder. A column
    // this store's table lacks (or mac) is a StoreError naming it; false
    // with *error when a key exists already.
    bool restore(const std::vector<std::string>& columns, const std::vector<Values>& rows,
                 std::string* error);

    // Moves a store of an older layout to the current one, in one
    // transaction (docs/token-store.md). Rows whose MAC holds get one under
    // the new table's name; rows without one stay without; rows whose MAC
    // fails keep it, so they stay refused.
    Migration migrate();

    // The table in use: kTable, or an older layout's.
    const std::string& table() const;

    // Whether a row of the table carried a MAC when the store was opened.
    bool holds_bound_rows() const { return bound_rows_; }

  private:
    void set_up(StoreOpen mode);
    // The row's token data, or a RowError when it cannot be used.
    std::string usable_token(const std::string& key, StoredRow&& row) const;
    // The guard as it is written back with next (its MAC covers digits).
    bool write_change(const std::string& key, const std::string& current,
                      const RowGuard& read_guard, const std::string& next,
                      const RowGuard& next_guard);
    Migration move_tool_table(const Layout& old);
    // A StoreError when this host would write unbound rows among bound ones
    // (no store key here, but the table holds bound rows): fail closed.
    void check_writable() const;

    bool insert(NewRows&& rows, std::string* error);

    std::unique_ptr<StoreBackend> backend_;
    RowBinder binder_;
    std::string table_;  // the table in use; rows are bound under its name
    std::unique_ptr<Layout> layout_;
    bool bound_rows_ = false;
};

// What a front end opens a store with.
struct StoreSettings {
    RowBinder binder;                              // unbound unless given
    std::function<void(const std::string&)> warn;  // warnings (a store file others can read)
    // How long a store that does not answer is waited for: SQLite's busy
    // wait, PostgreSQL's connection and each statement (unless the URI sets
    // its own connect_timeout or options). Zero: the administrator's
    // defaults (30 s busy wait, 10 s to connect, statements unbounded, as
    // a bulk import needs).
    std::chrono::milliseconds timeout{0};
};

// The store named by name (store_name.h: a PostgreSQL connection URI or
// keyword string, or the path of an SQLite file; anything else refused).
std::unique_ptr<TokenStore> open_token_store(const std::string& name, StoreOpen mode,
                                             const StoreSettings& settings);

}  // namespace karvex_store
