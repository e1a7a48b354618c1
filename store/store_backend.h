// What a database does for the token store (token_store.h): a few
// primitives, each a translation into the database's own calls. The loops,
// the retries, the binding decisions and the choice of layout are the
// store's, written once over these; a backend decides nothing.
//
// Every statement text comes from statements_for(), in the backend's
// parameter style, and every parameter list from the *_parameters()
// functions, so both backends run the same statements with the same values.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "token_store.h"

namespace karvex_store {

// The tool's table before the one table, keyed by serial.
constexpr const char* kOldToolTable = "tokens";

// The table the row primitives work on, and the columns it has: a store of
// an older layout may lack updated or mac, which are then neither read nor
// written.
struct Layout {
    std::string table = kTable;
    std::string key_column = kKeyColumn;
    bool has_updated = true;
    bool has_mac = true;
    // digits, unlock_failures, unlock_since, last_ok, last_wrong (RowGuard).
    bool has_guard = true;
};

// The guard columns in the order statements read and write them; digits is
// written only by an insert (enrolment), the others by a change.
constexpr const char* kGuardColumns[] = {"digits", "unlock_failures", "unlock_since", "last_ok",
                                         "last_wrong"};
constexpr const char* kGuardColumnTypes[] = {"INTEGER", "INTEGER", "BIGINT", "TEXT", "TEXT"};
constexpr size_t kGuardColumnCount = 5;

// A digits column's count: nullopt for NULL and for any text that is no
// count the engine knows (5 to 8).
std::optional<int> digits_of(const std::optional<std::string>& text);

// Statement parameters in order; nullopt binds NULL. Numbers (updated) go
// as text, which both databases convert to the column's integer.
using Parameters = std::vector<std::optional<std::string>>;

// One row as read: the token column (empty with a defect), the MAC and the
// guard columns as text (NULL: nullopt; empty when the layout has none).
struct StoredRow {
    std::string token;
    RowDefect defect = RowDefect::kNone;
    std::optional<std::string> mac;
    Parameters guard_columns;

    RowGuard guard() const;
};

// What a write puts into a row beside its key. A change (write_if_unchanged)
// writes the guard but its digits; an insert writes only its digits; a
// batch write leaves the guard alone.
struct RowWrite {
    const std::string& token;
    int64_t updated;
    std::optional<std::string> mac;
    RowGuard guard = {};
};

struct Statements {
    std::string read;                // key -> token, mac, the guard columns
    std::string read_for_update;     // the same, locking the row (PostgreSQL)
    std::string write;               // write_parameters without expected
    std::string write_if_unchanged;  // write_parameters with expected (token, unlock_failures)
    std::string remove;              // key
    std::string scan;                // -> key, token, mac, the guard columns, in key order
    std::string scan_all;  // -> key, token, mac, the guard columns, then every column, in key order
    std::string any_bound;           // -> a row when one has a MAC; "" without a mac column
};

// The first of scan_all's columns that are the table's own (*).
constexpr int kScanAllFirstColumn = 3 + static_cast<int>(kGuardColumnCount);

// marker '?' numbers parameters ?1, ?2 (SQLite), '$' as $1, $2 (PostgreSQL).
Statements statements_for(const Layout& layout, char marker);

// expected: the token data and unlock_failures the row must still hold.
struct Expected {
    const std::string& token;
    int64_t unlock_failures;
};
Parameters write_parameters(const Layout& layout, const std::string& key, const RowWrite& row,
                            const Expected* expected);
// An enrolment's row: key, token, updated, mac (made over the row, digits
// included), digits, as far as the layout has them.
Parameters insert_parameters(const Layout& layout, const NewRow& row, int64_t updated,
                             const std::optional<std::string>& mac);
// The columns insert_parameters fills, in their order.
std::vector<std::string> insert_columns(const Layout& layout);

// Rows to add: the columns, the layout's key column first, and each row's
// values in their order.
struct NewRows {
    std::vector<std::string> columns;
    std::vector<Parameters> rows;
};

// INSERT INTO the layout's table (columns) VALUES (one parameter each).
std::string insert_text(const Layout& layout, const std::vector<std::string>& columns, char marker);

class StoreBackend {
  public:
    virtual ~StoreBackend() = default;

    // How messages name the store: "SQLite store 'x.db'", "PostgreSQL store".
    virtual std::string name() const = 0;

    // --- The schema.
    // The columns of each of the named tables that exists.
    virtual std::map<std::string, std::set<std::string>> table_columns(
        const std::vector<std::string>& tables) = 0;
    // Whether the table has the named index; kNotOurs: it has not, and this
    // connection may not make it (not the table's owner).
    enum class Index { kPresent, kMissing, kNotOurs };
    virtual Index find_index(const std::string& table, const std::string& index) = 0;
    // A statement without parameters; what says what failed, for the message.
    virtual void execute(const std::string& sql, const char* what) = 0;
    // The layout the row primitives work on from now on.
    virtual void use(const Layout& layout) = 0;
    // Keeps other writers out of the layout's table until the transaction
    // ends.
    virtual void lock_table() = 0;

    // --- Rows.
    virtual std::optional<StoredRow> read(const std::string& key, bool for_update) = 0;
    // The write, when the row still holds expected; false when it did not.
    virtual bool write_if_unchanged(const std::string& key, const Expected& expected,
                                    const RowWrite& row) = 0;
    virtual void write(const std::string& key, const RowWrite& row) = 0;
    // Adds the rows (inside the caller's transaction); false with *error
    // when a key exists already. The column names are the table's own.
    virtual bool insert(const NewRows& rows, std::string* error) = 0;
    // false when the key is unknown.
    virtual bool remove(const std::string& key) = 0;
    virtual void scan(const std::function<void(const std::string& key, StoredRow&& row)>& each) = 0;
    // scan, with every column of the row by name as well (values as text,
    // NULL as nullopt): what a backup carries.
    using EachWholeRow =
        std::function<void(const std::string& key, StoredRow&& row,
                           const std::vector<std::string>& names, Parameters&& values)>;
    virtual void scan_all(const EachWholeRow& each) = 0;
    // Whether any row carries a MAC: one row looked at, at most, in the
    // index of bound rows when the table has it (StoreSchema).
    virtual bool any_bound() = 0;

    // --- Transactions: begin takes the right to write at once.
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
    // Many rows are about to be written; redoable: work lost to a power
    // cut is redone by running again, so commits need not wait for the disk.
    virtual void expect_bulk_write(bool redoable) = 0;
};

// The time written into updated: Unix seconds.
int64_t unix_now();

// A transaction that rolls back unless committed.
class Transaction {
  public:
    explicit Transaction(StoreBackend& backend) : backend_(backend) { backend_.begin(); }
    ~Transaction() {
        if (open_) backend_.rollback();
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit() {
        backend_.commit();
        open_ = false;
    }

  private:
    StoreBackend& backend_;
    bool open_ = true;
};

// Warnings of opening (a store file readable by others) go to warn.
std::unique_ptr<StoreBackend> open_sqlite_backend(
    const std::string& path, StoreOpen mode, const std::function<void(const std::string&)>& warn,
    std::chrono::milliseconds timeout);
std::unique_ptr<StoreBackend> open_postgres_backend(const std::string& uri,
                                                    std::chrono::milliseconds timeout);

}  // namespace karvex_store
