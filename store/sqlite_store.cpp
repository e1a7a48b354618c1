// The token store in one SQLite file: the backend primitives in SQLite's
// calls. Statements are prepared once per connection and kept.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "printable.h"
#include "store_backend.h"

namespace karvex_store {
namespace {

// Concurrent first opens of a new store race on the journal mode and the
// table; those statements may answer "busy" without waiting, so they are
// tried again for this long.
constexpr auto kSetUpPatience = std::chrono::seconds(30);
// How long a statement waits for another writer when no timeout is given.
constexpr int kDefaultBusyTimeoutMs = 30000;

bool busy(int rc) {
    return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED;
}

// Names as SQLite compares them: ASCII letters in either case, whatever
// the host process's locale.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

class Statement {
  public:
    Statement(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
            rc_ = sqlite3_errcode(db);
            error_ = sqlite3_errmsg(db);
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool prepared() const { return stmt_ != nullptr; }
    int prepare_rc() const { return rc_; }
    const std::string& prepare_error() const { return error_; }

    void bind(const Parameters& parameters) {
        int i = 0;
        for (const auto& p : parameters) {
            ++i;
            if (p)
                sqlite3_bind_text(stmt_, i, p->data(), static_cast<int>(p->size()),
                                  SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(stmt_, i);
        }
    }
    int step() { return sqlite3_step(stmt_); }
    // Ends a use: a statement left stepped would hold its read snapshot.
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    std::string text(int column) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return p != nullptr
                   ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                   : std::string();
    }
    int columns() { return sqlite3_column_count(stmt_); }
    std::string name(int column) { return sqlite3_column_name(stmt_, column); }
    // A column as text (numbers in SQLite's own text form), NULL as nullopt.
    std::optional<std::string> value(int column) {
        if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
        return text(column);
    }
    // The row's token, MAC and guard columns; a token column that could not be
    // token data (a BLOB, a number, an embedded NUL) is a defect.
    StoredRow row(int token_column) {
        StoredRow r;
        if (sqlite3_column_type(stmt_, token_column) != SQLITE_TEXT) {
            r.defect = RowDefect::kNotText;
        } else {
            r.token = text(token_column);
            if (r.token.find('\0') != std::string::npos) {
                r.token.clear();
                r.defect = RowDefect::kNulByte;
            }
        }
        r.mac = value(token_column + 1);
        for (size_t i = 0; i < kGuardColumnCount; ++i)
            r.guard_columns.push_back(value(token_column + 2 + static_cast<int>(i)));
        return r;
    }

  private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_OK;
    std::string error_;
};

// One use of a kept statement, reset however it ends.
class Use {
  public:
    explicit Use(Statement& s) : s_(s) {}
    ~Use() { s_.reset(); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    Statement* operator->() { return &s_; }

  private:
    Statement& s_;
};

class SqliteBackend final : public StoreBackend {
  public:
    SqliteBackend(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    ~SqliteBackend() override {
        kept_ = {};
        sqlite3_close(db_);
    }

    std::string name() const override { return "SQLite store " + printable(path_); }

    [[noreturn]] void fail(const std::string& reason) const {
        throw StoreError(name() + ": " + (disk_full() ? "the disk holding it is full (" + reason + ")"
                                                      : reason));
    }

    // SQLite reports a full disk as "disk I/O error" when the journal or
    // the WAL index cannot grow: the file system is asked.
    bool disk_full() const {
        const int code = sqlite3_errcode(db_) & 0xFF;
        if (code != SQLITE_FULL && code != SQLITE_IOERR && code != SQLITE_CANTOPEN) return false;
        const size_t slash = path_.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
        struct statvfs fs {};
        return statvfs(dir.c_str(), &fs) == 0 && fs.f_bavail == 0;
    }

    // The statement's result code; message in *error when not SQLITE_OK.
    int try_exec(const char* sql, std::string* error = nullptr) {
        char* message = nullptr;
        const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
        if (rc != SQLITE_OK && error != nullptr) *error = message != nullptr ? message : "error";
        sqlite3_free(message);
        return rc;
    }

    // Runs attempt() until it is not busy, or the set-up's patience is out.
    template <typename Attempt>
    int patiently(Attempt attempt) {
        const auto deadline = std::chrono::steady_clock::now() + kSetUpPatience;
        for (;;) {
            const int rc = attempt();
            if (!busy(rc) || std::chrono::steady_clock::now() > deadline) return rc;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    void set_journal(StoreOpen mode) {
        if (mode != StoreOpen::kCreate) return;
        std::string error;
        if (patiently([&] { return try_exec("PRAGMA journal_mode = WAL", &error); }) != SQLITE_OK)
            fail(error);
    }

    enum class Read { kRows, kColumnNames };

    // The catalogue query's rows, each column as text; or its one row of
    // column names. Asked while other first opens may be setting the store
    // up, so patiently.
    std::vector<std::vector<std::string>> catalogue(const std::string& sql, Read what) {
        std::vector<std::vector<std::string>> rows;
        std::string error;
        const int rc = patiently([&] {
            rows.clear();
            Statement s(db_, sql);
            if (!s.prepared()) {
                error = s.prepare_error();
                return s.prepare_rc();
            }
            if (what == Read::kColumnNames) {
                rows.emplace_back();
                for (int i = 0; i < s.columns(); ++i) rows.back().push_back(s.name(i));
                return SQLITE_OK;
            }
            int step = SQLITE_ROW;
            while ((step = s.step()) == SQLITE_ROW) {
                rows.emplace_back();
                for (int i = 0; i < s.columns(); ++i) rows.back().push_back(s.text(i));
            }
            if (step != SQLITE_DONE) error = sqlite3_errmsg(db_);
            return step == SQLITE_DONE ? SQLITE_OK : step;
        });
        if ((rc & 0xFF) == SQLITE_READONLY)
            fail("no write access (a store in WAL mode needs it even to read): " + error);
        if (rc != SQLITE_OK) fail(disk_full() ? error : "not a token store (" + error + ")");
        return rows;
    }

    // The schema's tables and indexes as (type, name, table) rows, read
    // once for the questions of a set-up, not a pragma function per
    // question: those are virtual tables, dearer to plan, and a set-up runs
    // at every open. Forgotten when the schema may have changed (execute)
    // and when the set-up is done (use).
    const std::vector<std::vector<std::string>>& schema_entries() {
        if (!schema_)
            schema_ = catalogue(
                "SELECT type, name, tbl_name FROM main.sqlite_master WHERE type IN ('table', "
                "'index')",
                Read::kRows);
        return *schema_;
    }

    std::map<std::string, std::set<std::string>> table_columns(
        const std::vector<std::string>& tables) override {
        std::map<std::string, std::set<std::string>> found;
        for (const auto& table : tables) {
            const auto& entries = schema_entries();
            const bool exists = std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
                return entry[0] == "table" && same_name(entry[1], table);
            });
            if (!exists) continue;
            const auto names = catalogue("SELECT * FROM main." + table, Read::kColumnNames);
            std::set<std::string> columns(names.front().begin(), names.front().end());
            if (!columns.empty()) found.emplace(table, std::move(columns));
        }
        return found;
    }

    // Whoever may open the file may change its schema.
    Index find_index(const std::string& table, const std::string& index) override {
        for (const auto& entry : schema_entries())
            if (entry[0] == "index" && same_name(entry[2], table) && same_name(entry[1], index))
                return Index::kPresent;
        return Index::kMissing;
    }

    void execute(const std::string& sql, const char* what) override {
        schema_.reset();
        std::string error;
        if (patiently([&] { return try_exec(sql.c_str(), &error); }) != SQLITE_OK)
            fail(std::string(what) + ": " + error);
    }

    void use(const Layout& layout) override {
        schema_.reset();
        kept_ = {};
        kept_insert_sql_.clear();
        layout_ = layout;
        statements_ = statements_for(layout, '?');
    }

    // BEGIN IMMEDIATE holds the write lock already.
    void lock_table() override {}

    std::optional<StoredRow> read(const std::string& key, bool) override {
        // Inside a batch, BEGIN IMMEDIATE keeps every other writer out: the
        // plain read is a read for update.
        Use s(kept(kept_.read, statements_.read));
        s->bind({key});
        const int rc = s->step();
        if (rc == SQLITE_DONE) return std::nullopt;
        if (rc != SQLITE_ROW) fail(sqlite3_errmsg(db_));
        return s->row(0);
    }

    bool write_if_unchanged(const std::string& key, const Expected& expected,
                            const RowWrite& row) override {
        write_with(kept(kept_.write_if_unchanged, statements_.write_if_unchanged),
                   write_parameters(layout_, key, row, &expected));
        return sqlite3_changes(db_) == 1;
    }

    void write(const std::string& key, const RowWrite& row) override {
        write_with(kept(kept_.write, statements_.write),
                   write_parameters(layout_, key, row, nullptr));
    }

    bool insert(const NewRows& rows, std::string* error) override {
        const std::string sql = insert_text(layout_, rows.columns, '?');
        // Kept for the column list it was made for: every insert of a run
        // names the same columns.
        if (sql != kept_insert_sql_) kept_.insert.reset();
        Statement& insert = kept(kept_.insert, sql);
        kept_insert_sql_ = sql;
        for (const auto& values : rows.rows) {
            Use s(insert);
            s->bind(values);
            if (s->step() == SQLITE_DONE) continue;
            if (sqlite3_extended_errcode(db_) != SQLITE_CONSTRAINT_PRIMARYKEY)
                fail(sqlite3_errmsg(db_));
            if (error != nullptr)
                *error = "serial " + printable(values[0].value_or("")) + " is in the store";
            return false;
        }
        return true;
    }

    bool remove(const std::string& key) override {
        Use s(kept(kept_.remove, statements_.remove));
        s->bind({key});
        if (s->step() != SQLITE_DONE) fail(std::string("cannot delete: ") + sqlite3_errmsg(db_));
        return sqlite3_changes(db_) == 1;
    }

    bool any_bound() override {
        if (statements_.any_bound.empty()) return false;
        Use s(kept(kept_.any_bound, statements_.any_bound));
        const int rc = s->step();
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(sqlite3_errmsg(db_));
        return rc == SQLITE_ROW;
    }

    void scan(const std::function<void(const std::string&, StoredRow&&)>& each) override {
        Use s(kept(kept_.scan, statements_.scan));
        for (;;) {
            const int rc = s->step();
            if (rc == SQLITE_DONE) return;
            if (rc != SQLITE_ROW) fail(sqlite3_errmsg(db_));
            each(s->text(0), s->row(1));
        }
    }

    void scan_all(const EachWholeRow& each) override {
        Use s(kept(kept_.scan_all, statements_.scan_all));
        std::vector<std::string> names;
        for (;;) {
            const int rc = s->step();
            if (rc == SQLITE_DONE) return;
            if (rc != SQLITE_ROW) fail(sqlite3_errmsg(db_));
            const int count = s->columns();
            if (names.empty())
                for (int c = kScanAllFirstColumn; c < count; ++c) names.push_back(s->name(c));
            Parameters values;
            for (int c = kScanAllFirstColumn; c < count; ++c) values.push_back(s->value(c));
            each(s->text(0), s->row(1), names, std::move(values));
        }
    }

    void begin() override {
        std::string error;
        if (try_exec("BEGIN IMMEDIATE", &error) != SQLITE_OK) fail("cannot write: " + error);
    }
    void commit() override {
        std::string error;
        if (try_exec("COMMIT", &error) != SQLITE_OK) fail("cannot write: " + error);
    }
    void rollback() noexcept override { try_exec("ROLLBACK"); }

    void expect_bulk_write(bool redoable) override {
        // The default 2 MB page cache would be spilled many times over.
        try_exec("PRAGMA cache_size = -262144");
        if (redoable) try_exec("PRAGMA synchronous = NORMAL");
    }

  private:
    struct Kept {
        std::unique_ptr<Statement> read, write, write_if_unchanged, insert, remove, scan, scan_all,
            any_bound;
    };

    Statement& kept(std::unique_ptr<Statement>& slot, const std::string& sql) {
        if (!slot) {
            auto s = std::make_unique<Statement>(db_, sql);
            if (!s->prepared()) fail(s->prepare_error());
            slot = std::move(s);
        }
        return *slot;
    }

    void write_with(Statement& statement, const Parameters& parameters) {
        Use s(statement);
        s->bind(parameters);
        if (s->step() != SQLITE_DONE) fail(std::string("cannot write: ") + sqlite3_errmsg(db_));
    }

    sqlite3* db_;
    std::string path_;
    std::optional<std::vector<std::vector<std::string>>> schema_;  // schema_entries()
    Layout layout_;
    Statements statements_;
    Kept kept_;
    std::string kept_insert_sql_;
};

// A store must be a file that outlives the command: no in-memory database,
// no SQLite URI (whose parameters can make it one), no empty name.
void check_store_path(const std::string& path) {
    if (path.empty()) throw StoreError("--db names no store (an empty path)");
    if (path == ":memory:" || path.rfind("file:", 0) == 0)
        throw StoreError("--db " + printable(path) +
                         ": a store must be a file (not :memory: or an SQLite URI)");
}

}  // namespace

std::unique_ptr<StoreBackend> open_sqlite_backend(
    const std::string& path, StoreOpen mode, const std::function<void(const std::string&)>& warn,
    std::chrono::milliseconds timeout) {
    check_store_path(path);
    struct stat st {};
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
    } else if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0 && warn) {
        warn("store " + printable(path) + " is readable by group or others (chmod 600 it)");
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        const std::string reason = db != nullptr ? sqlite3_errmsg(db) : "cannot open";
        sqlite3_close(db);
        throw StoreError("SQLite store " + printable(path) + ": " + reason);
    }
    sqlite3_busy_timeout(
        db, timeout.count() > 0 ? static_cast<int>(timeout.count()) : kDefaultBusyTimeoutMs);
    auto backend = std::make_unique<SqliteBackend>(db, path);
    backend->set_journal(mode);
    return backend;
}

}  // namespace karvex_store
