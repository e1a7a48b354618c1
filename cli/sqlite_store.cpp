// The token store in one SQLite file.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

#include "printable.h"
#include "row_binding.h"
#include "token_store.h"

namespace karvex_cli {
namespace {

// Concurrent first opens of a new store race on the journal mode and the
// table; those statements may answer "busy" without waiting, so the set-up
// is tried again for this long.
constexpr auto kSetUpPatience = std::chrono::seconds(30);
// Passed to sqlite3_busy_timeout so ordinary statements wait up to 30 seconds for another
// connection's lock.
constexpr int kBusyTimeoutMs = 30000;

// Owns one prepared statement: constructing it throws on SQL that does not prepare, and the
// destructor finalizes it even when a caller throws.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            throw StoreError(std::string("SQLite store: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& bind(int i, const std::string& s) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so temporaries passed to bind need not
        // outlive the step.
        sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int i, const std::optional<std::string>& s) {
        if (s) return bind(i, *s);
        sqlite3_bind_null(stmt_, i);
        return *this;
    }
    Statement& bind(int i, int64_t v) {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    int step() { return sqlite3_step(stmt_); }
    void reset() {
        sqlite3_reset(stmt_);
        // Bindings are cleared as well, so a parameter left unbound for the next row reads as
        // NULL, not as the previous row's value.
        sqlite3_clear_bindings(stmt_);
    }
    std::string text(int column) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        // The byte count is used, not the first NUL, so text with an embedded NUL is kept whole
        // and token() can detect it.
        return p != nullptr
                   ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                   : std::string();
    }
    // The token column of the current row, refused unless it is text that
    // could be token data (a BLOB, a number or an embedded NUL never is).
    std::string token(int column, const std::string& serial) {
        if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT)
            throw StoreError("the row of serial " + printable(serial) +
                             " does not hold text (a BLOB, a number or NULL)");
        std::string t = text(column);
        if (t.find('\0') != std::string::npos)
            throw StoreError("the row of serial " + printable(serial) + " holds a NUL byte");
        return t;
    }
    std::optional<std::string> optional_text(int column) {
        // Only SQL NULL becomes nullopt; a present but empty mac stays an empty string and then
        // fails the length check in matches.
        if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
        return text(column);
    }
    std::string error() const { return sqlite3_errmsg(db_); }

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class SqliteStore final : public TokenStore {
  public:
    // Takes ownership of the open connection and closes it in the destructor.
    SqliteStore(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    ~SqliteStore() override { sqlite3_close(db_); }

    // The statement's result code; message in *error when not SQLITE_OK.
    int try_exec(const char* sql, std::string* error = nullptr) {
        char* message = nullptr;
        const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
        // Without a place for the message, an error is reported only through the return code.
        if (rc != SQLITE_OK && error != nullptr) *error = message != nullptr ? message : "error";
        sqlite3_free(message);
        return rc;
    }

    void exec(const char* sql) {
        std::string error;
        if (try_exec(sql, &error) != SQLITE_OK) fail(error);
    }

    [[noreturn]] void fail(const std::string& reason) const {
        throw StoreError("SQLite store " + printable(path_) + ": " + reason);
    }

    void set_up(StoreOpen mode) {
        // The deadline bounds only this retry loop; each statement inside it may also wait up to
        // the busy timeout.
        const auto deadline = std::chrono::steady_clock::now() + kSetUpPatience;
        for (;;) {
            std::string error;
            int rc = SQLITE_OK;
            if (mode == StoreOpen::kCreate) {
                // WAL mode is recorded in the file itself, and CREATE TABLE IF NOT EXISTS lets two
                // concurrent creators both succeed.
                rc = try_exec("PRAGMA journal_mode = WAL", &error);
                if (rc == SQLITE_OK)
                    rc = try_exec(
                        "CREATE TABLE IF NOT EXISTS tokens (serial TEXT PRIMARY KEY, "
                        "token TEXT NOT NULL, updated INTEGER, mac TEXT)",
                        &error);
            } else {
                // LIMIT 0 checks that the table exists without reading a row.
                rc = try_exec("SELECT 1 FROM tokens LIMIT 0", &error);
                // The extended result code is masked to its primary code, so every read-only
                // variant is caught.
                if ((rc & 0xFF) == SQLITE_READONLY)
                    fail("no write access (a store in WAL mode needs it even to read): " + error);
                // Busy and locked fall through to the retry below; any other error means the file
                // is not a token store.
                if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
                    fail("not a token store (" + error + ")");
            }
            if (rc == SQLITE_OK) rc = set_up_binding(&error);
            if (rc == SQLITE_OK) return;
            if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) ||
                std::chrono::steady_clock::now() > deadline)
                fail(error);
            // Polls every 20 ms until the deadline passes.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Stores from before row binding have no mac column: it is added when
    // binding is on, and read as NULL while it is missing.
    int set_up_binding(std::string* error) {
        // The column is probed by selecting it: success means it exists.
        has_mac_ = try_exec("SELECT mac FROM tokens LIMIT 0") == SQLITE_OK;
        if (has_mac_ || !row_binding_active()) return SQLITE_OK;
        const int rc = try_exec("ALTER TABLE tokens ADD COLUMN mac TEXT", error);
        // If the ALTER failed because another process added the column first, the second probe
        // sees it and set-up still succeeds.
        if (rc == SQLITE_OK || try_exec("SELECT mac FROM tokens LIMIT 0") == SQLITE_OK) {
            has_mac_ = true;
            return SQLITE_OK;
        }
        return rc;
    }

    std::string select(const char* rest) const {
        // Without a mac column, NULL stands in as the second column, so readers always find the
        // MAC at index 1 and see it as missing.
        return std::string("SELECT token, ") + (has_mac_ ? "mac" : "NULL") + " FROM tokens " + rest;
    }

    std::optional<std::string> load(const std::string& serial) override {
        Statement s(db_, select("WHERE serial = ?").c_str());
        s.bind(1, serial);
        const int rc = s.step();
        if (rc == SQLITE_DONE) return std::nullopt;
        if (rc != SQLITE_ROW) fail(s.error());
        std::string token = s.token(0, serial);
        // A row that fails its binding throws instead of returning, so it never reaches the
        // caller; the problem string tells a missing MAC from a wrong one.
        if (const char* problem = row_binding_problem(serial, token, s.optional_text(1)))
            refuse_unbound_row(serial, std::strcmp(problem, "no MAC") == 0);
        return token;
    }

    bool insert_all(const std::vector<std::pair<std::string, std::string>>& rows,
                    std::string* error) override {
        // A bulk import would spill the default 2 MB page cache many times.
        if (rows.size() > 10000) try_exec("PRAGMA cache_size = -262144");
        // For more than 10000 rows the cache is raised first; a negative cache_size counts KiB, so
        // 262144 KiB is 256 MiB for this connection. All rows then go in one write transaction, so
        // an import is all or nothing.
        begin_immediate();
        Statement s(db_,
                    has_mac_
                        ? "INSERT INTO tokens (serial, token, updated, mac) VALUES (?1, ?2, ?3, ?4)"
                        : "INSERT INTO tokens (serial, token, updated) VALUES (?1, ?2, ?3)");
        const int64_t now = unix_now();
        for (const auto& [serial, token] : rows) {
            // Every row gets the same timestamp, taken once before the loop.
            s.bind(1, serial).bind(2, token).bind(3, now);
            if (has_mac_) s.bind(4, row_binding_mac(serial, token));
            if (s.step() != SQLITE_DONE) {
                const int code = sqlite3_extended_errcode(db_);
                const std::string reason = s.error();
                try_exec("ROLLBACK");
                // Only a duplicate serial gives a false return with a message; any other failure
                // throws after the rollback.
                if (code != SQLITE_CONSTRAINT_PRIMARYKEY) fail(reason);
                if (error != nullptr) *error = "serial " + printable(serial) + " is in the store";
                return false;
            }
            s.reset();
        }
        exec("COMMIT");
        return true;
    }

    bool update(const std::string& serial,
                const std::function<std::string(const std::string&)>& change) override {
        // Each attempt is a full read, change and write inside its own immediate transaction.
        for (int attempt = 0; attempt < kUpdateAttempts; ++attempt) {
            begin_immediate();
            std::optional<std::string> current;
            // load throws for a row that fails its binding; the transaction is rolled back before
            // the error travels on.
            try {
                current = load(serial);
            } catch (...) {
                try_exec("ROLLBACK");
                throw;
            }
            if (!current) {
                try_exec("ROLLBACK");
                return false;
            }
            const std::string next = change(*current);
            // An unchanged token writes nothing, so neither updated nor the MAC is touched.
            if (next == *current) {
                try_exec("ROLLBACK");
                return true;
            }
            // Numbered parameters: ?3 (the MAC) simply goes unused without
            // a mac column.
            Statement s(db_, has_mac_ ? "UPDATE tokens SET token = ?1, updated = ?2, mac = ?3 "
                                        "WHERE serial = ?4 AND token = ?5"
                                      : "UPDATE tokens SET token = ?1, updated = ?2 "
                                        "WHERE serial = ?4 AND token = ?5");
            // The MAC is computed over the new token, so the row stays bound after the write; when
            // binding is off row_binding_mac gives nullopt, bound as NULL.
            s.bind(1, next).bind(2, unix_now()).bind(3, row_binding_mac(serial, next));
            // The WHERE clause also requires the token still to equal what was read, so the write
            // happens only if the row is as judged.
            s.bind(4, serial).bind(5, *current);
            if (s.step() != SQLITE_DONE) {
                const std::string reason = s.error();
                try_exec("ROLLBACK");
                fail("cannot write: " + reason);
            }
            // Exactly one changed row confirms that condition held; only then is the transaction
            // committed.
            if (sqlite3_changes(db_) == 1) {
                exec("COMMIT");
                return true;
            }
            try_exec("ROLLBACK");  // another writer changed the row: judge again
        }
        fail("the row of serial " + printable(serial) + " kept changing; gave up after " +
             std::to_string(kUpdateAttempts) + " attempts");
    }

    size_t update_batch(
        const std::vector<std::string>& serials,
        const std::function<std::string(const std::string&, const std::string&)>& change,
        std::vector<std::string>* refused, bool bind_missing) override {
        // Bulk rewrites would spill the default 2 MB page cache many times;
        // and a batch lost to a power cut is redone by running again, so its
        // commit need not wait for the disk.
        try_exec("PRAGMA cache_size = -262144");
        try_exec("PRAGMA synchronous = NORMAL");
        begin_immediate();  // the write lock: no other writer until COMMIT
        size_t rewritten = 0;
        try {
            // Both statements are prepared once and reset for each serial instead of being
            // prepared per row.
            Statement read(db_, select("WHERE serial = ?").c_str());
            Statement write(db_, has_mac_ ? "UPDATE tokens SET token = ?1, updated = ?2, mac = ?3 "
                                            "WHERE serial = ?4"
                                          : "UPDATE tokens SET token = ?1, updated = ?2 "
                                            "WHERE serial = ?4");
            const int64_t now = unix_now();
            for (const auto& serial : serials) {
                read.bind(1, serial);
                // A serial with no row yields SQLITE_DONE and is skipped: it is neither rewritten
                // nor listed in refused.
                const int rc = read.step();
                if (rc == SQLITE_ROW) {
                    const std::string current = read.token(0, serial);
                    const char* problem =
                        row_binding_problem(serial, current, read.optional_text(1));
                    // With bind_missing, a row with no MAC is let through so that it gets one
                    // written; a wrong MAC is still refused.
                    const bool binding =
                        problem != nullptr && bind_missing && std::strcmp(problem, "no MAC") == 0;
                    if (problem != nullptr && !binding) {
                        refused->push_back(serial);
                        read.reset();
                        continue;
                    }
                    const std::string next = change(serial, current);
                    // A row being bound is written even when change returns its token unchanged,
                    // since that write is what adds its MAC.
                    if (next != current || binding) {
                        write.bind(1, next).bind(2, now).bind(3, row_binding_mac(serial, next));
                        write.bind(4, serial);
                        if (write.step() != SQLITE_DONE) fail("cannot write: " + write.error());
                        write.reset();
                        ++rewritten;
                    }
                } else if (rc != SQLITE_DONE) {
                    fail(read.error());
                }
                read.reset();
            }
        } catch (...) {
            // Any throw, from change, from a token that is not text, or from a failed step, rolls
            // back the whole batch, so none of it is committed.
            try_exec("ROLLBACK");
            throw;
        }
        exec("COMMIT");
        // The count covers rows actually written, including those only bound.
        return rewritten;
    }

    bool remove(const std::string& serial) override {
        Statement s(db_, "DELETE FROM tokens WHERE serial = ?");
        s.bind(1, serial);
        if (s.step() != SQLITE_DONE) fail("cannot delete: " + s.error());
        // True only when a row with that serial was deleted; a missing serial gives false, not an
        // error.
        return sqlite3_changes(db_) == 1;
    }

    void scan(const std::function<void(const std::string&, const std::string&, const char*)>& each)
        override {
        // Rows come in serial order; each row's binding problem, or null, goes to the callback
        // instead of being thrown, so the callback decides what to do with a row that fails.
        Statement s(db_, (std::string("SELECT serial, token, ") + (has_mac_ ? "mac" : "NULL") +
                          " FROM tokens ORDER BY serial")
                             .c_str());
        for (;;) {
            const int rc = s.step();
            if (rc == SQLITE_DONE) return;
            if (rc != SQLITE_ROW) fail(s.error());
            const std::string serial = s.text(0);
            const std::string token = s.token(1, serial);
            each(serial, token, row_binding_problem(serial, token, s.optional_text(2)));
        }
    }

  private:
    void begin_immediate() {
        std::string error;
        // IMMEDIATE takes the write lock at BEGIN, so no other writer can change a row between
        // this transaction's read and its write.
        if (try_exec("BEGIN IMMEDIATE", &error) != SQLITE_OK) fail("cannot write: " + error);
    }

    sqlite3* db_;
    std::string path_;
    bool has_mac_ = false;
};

// A store must be a file that outlives the command: no in-memory database,
// no SQLite URI (whose parameters can make it one), no empty name.
void check_store_path(const std::string& path) {
    // An empty name is refused outright, because SQLite would open a private temporary database
    // for it.
    if (path.empty()) throw StoreError("--db names no store (an empty path)");
    // rfind from position 0 tests only for a "file:" prefix.
    if (path == ":memory:" || path.rfind("file:", 0) == 0)
        throw StoreError("--db " + printable(path) +
                         ": a store must be a file (not :memory: or an SQLite URI)");
}

}  // namespace

std::unique_ptr<TokenStore> open_sqlite_store(const std::string& path, StoreOpen mode) {
    check_store_path(path);
    struct stat st {};
    // Only a missing file counts as absent; any other stat error, such as a denied search
    // permission, throws.
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            throw StoreError("SQLite store " + printable(path) + ": " + std::strerror(errno));
        if (mode == StoreOpen::kExisting)
            throw StoreError("no store at " + printable(path) +
                             " (enrol, import or store init makes one)");
        // Created by us, 0600 whatever the umask: a copy of the store is a
        // copy of every seed for whoever holds the state key.
        const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
        } else if (errno != EEXIST) {
            throw StoreError("cannot create store " + printable(path) + ": " +
                             std::strerror(errno));
        }
    } else if (!S_ISREG(st.st_mode)) {
        throw StoreError(printable(path) + " is not a regular file");
    } else if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        // A loose mode is only warned about, not refused.
        std::cerr << "karvex: warning: store " << printable(path)
                  << " is readable by group or others (chmod 600 it)\n";
    }
    sqlite3* db = nullptr;
    // No SQLITE_OPEN_CREATE: the file exists by now, so SQLite never creates it with a mode of its
    // own.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        const std::string reason = db != nullptr ? sqlite3_errmsg(db) : "cannot open";
        // sqlite3_open_v2 can hand back a connection even on failure; closing it releases that.
        sqlite3_close(db);
        throw StoreError("SQLite store " + printable(path) + ": " + reason);
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    auto store = std::make_unique<SqliteStore>(db, path);
    // If set_up throws, the unique_ptr destroys the store, which closes the connection.
    store->set_up(mode);
    return store;
}

}  // namespace karvex_cli
