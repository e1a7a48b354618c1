// Where the command-line tool keeps token data by serial number: one SQLite
// file, or a PostgreSQL database that several servers share.
//
// Both keep one table, `tokens (serial TEXT PRIMARY KEY, token TEXT NOT
// NULL, updated BIGINT, mac TEXT)`, `updated` in Unix seconds, `mac` the
// row's binding (row_binding.h; the column is added when binding is on). Changes are
// compare-and-swap: a verifying command reads, lets the engine judge, and
// writes back only if the row still holds what it read, so two processes
// (or two servers) can never both accept one password, and every failure
// is booked.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace karvex_cli {

// A store that cannot do what was asked: its message names the store and
// the reason, never a secret. The tool reports it and exits with status 2.
struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr const char* kStoreTable = "tokens";
// How often one change is judged again while other writers keep winning.
constexpr int kUpdateAttempts = 64;

class TokenStore {
  public:
    virtual ~TokenStore() = default;

    // The row's token data; nullopt when the serial is unknown. A row that
    // holds no text is refused with a StoreError naming the serial.
    virtual std::optional<std::string> load(const std::string& serial) = 0;

    // Adds all rows in one transaction, or none; false with *error when a
    // serial exists already.
    virtual bool insert_all(const std::vector<std::pair<std::string, std::string>>& rows,
                            std::string* error) = 0;

    // Replaces the row's token data with change(current) when the row still
    // holds current; change runs again on the newer text if another writer
    // got there first, at most kUpdateAttempts times. A change that returns
    // current writes nothing. false when the serial is unknown.
    virtual bool update(const std::string& serial,
                        const std::function<std::string(const std::string&)>& change) = 0;

    // For bulk rewrites (rekey, store bind): in one transaction, each listed
    // row is read under a write lock and replaced by change(serial, current),
    // unless change returns current or the row is gone. A row that fails its
    // binding is left alone and listed in *refused; with bind_missing, a row
    // without a MAC is taken as it is and bound. Returns how many rows were
    // rewritten. Safe to interrupt: a batch commits whole or not at all.
    virtual size_t update_batch(
        const std::vector<std::string>& serials,
        const std::function<std::string(const std::string&, const std::string&)>& change,
        std::vector<std::string>* refused, bool bind_missing = false) = 0;

    // false when the serial is unknown.
    virtual bool remove(const std::string& serial) = 0;

    // Every row in serial order, as (serial, token data, problem): problem
    // is nullptr, or why the row fails its binding ("no MAC", "MAC wrong").
    virtual void scan(
        const std::function<void(const std::string&, const std::string&, const char*)>& each) = 0;

    bool contains(const std::string& serial) { return load(serial).has_value(); }
};

// Every row of the store through update_batch, in batches of kBatchRows
// (one transaction each, rows read again under the write lock, so a row a
// login changed since is judged as it is now), with a progress bar. Returns
// how many rows were rewritten; *rows receives how many there were.
constexpr size_t kBatchRows = 5000;
size_t rewrite_all(TokenStore& store,
                   const std::function<std::string(const std::string&, const std::string&)>& change,
                   std::vector<std::string>* refused, bool bind_missing, size_t* rows = nullptr);

// Why a row fails its binding (nullptr when it passes, or binding is off).
const char* row_binding_problem(const std::string& serial, const std::string& token,
                                const std::optional<std::string>& mac);

// The MAC to write with a row's token data, or nullopt when binding is off.
std::optional<std::string> row_binding_mac(const std::string& serial, const std::string& token);

// Whether rows are bound (a store key is configured).
bool row_binding_active();

enum class StoreOpen {
    kExisting,  // reading and changing: a missing store is an error
    kCreate,    // enrolling and importing: a missing store is made
};

// The store named by --db (or KARVEX_DB): a postgresql:// or postgres://
// connection URI, otherwise the path of an SQLite file.
std::unique_ptr<TokenStore> open_token_store(const std::string& name, StoreOpen mode);

std::unique_ptr<TokenStore> open_sqlite_store(const std::string& path, StoreOpen mode);
std::unique_ptr<TokenStore> open_postgres_store(const std::string& uri, StoreOpen mode);

bool is_postgres_uri(const std::string& name);

}  // namespace karvex_cli
