// The token store in one SQLite file.
#include <sqlite3.h>

#include <stdexcept>

#include "token_store.h"

namespace karvex_cli {
namespace {

class Statement {
  public:
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& bind(int i, const std::string& s) {
        sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        return *this;
    }
    int step() { return sqlite3_step(stmt_); }
    std::string text(int column) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return p != nullptr ? p : "";
    }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

class SqliteStore final : public TokenStore {
  public:
    explicit SqliteStore(sqlite3* db) : db_(db) {}
    ~SqliteStore() override { sqlite3_close(db_); }

    void exec(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string text = message != nullptr ? message : "sqlite error";
            sqlite3_free(message);
            throw std::runtime_error(text);
        }
    }

    std::optional<std::string> load(const std::string& serial) override {
        Statement s(db_, "SELECT token FROM tokens WHERE serial = ?");
        s.bind(1, serial);
        if (s.step() != SQLITE_ROW) return std::nullopt;
        return s.text(0);
    }

    bool contains(const std::string& serial) override { return load(serial).has_value(); }

    bool insert_all(const std::vector<std::pair<std::string, std::string>>& rows,
                    std::string* error) override {
        exec("BEGIN IMMEDIATE");
        for (const auto& [serial, token] : rows) {
            Statement s(db_,
                        "INSERT INTO tokens (serial, token, updated) VALUES (?, ?, "
                        "strftime('%s','now'))");
            s.bind(1, serial).bind(2, token);
            if (s.step() != SQLITE_DONE) {
                if (error != nullptr) *error = "serial " + serial + ": " + sqlite3_errmsg(db_);
                exec("ROLLBACK");
                return false;
            }
        }
        exec("COMMIT");
        return true;
    }

    bool update(const std::string& serial,
                const std::function<std::string(const std::string&)>& change) override {
        for (;;) {
            exec("BEGIN IMMEDIATE");
            std::optional<std::string> current = load(serial);
            if (!current) {
                exec("ROLLBACK");
                return false;
            }
            const std::string next = change(*current);
            Statement s(db_,
                        "UPDATE tokens SET token = ?, updated = strftime('%s','now') "
                        "WHERE serial = ? AND token = ?");
            s.bind(1, next).bind(2, serial).bind(3, *current);
            if (s.step() == SQLITE_DONE && sqlite3_changes(db_) == 1) {
                exec("COMMIT");
                return true;
            }
            exec("ROLLBACK");  // another writer changed the row: judge again
        }
    }

  private:
    sqlite3* db_;
};

}  // namespace

std::unique_ptr<TokenStore> open_sqlite_store(const std::string& path, std::string* error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        if (error != nullptr) *error = db != nullptr ? sqlite3_errmsg(db) : "cannot open";
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 30000);
    auto store = std::make_unique<SqliteStore>(db);
    try {
        store->exec("PRAGMA journal_mode = WAL");
        store->exec(
            "CREATE TABLE IF NOT EXISTS tokens (serial TEXT PRIMARY KEY, token TEXT NOT NULL, "
            "updated INTEGER)");
    } catch (const std::exception& e) {
        if (error != nullptr) *error = e.what();
        return nullptr;
    }
    return store;
}

}  // namespace karvex_cli
