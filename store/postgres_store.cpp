// The token store in a PostgreSQL database that several servers share: the
// backend primitives in libpq's calls. The layout's statements are prepared
// once per connection (PQprepare), on first use; bulk inserts go through
// COPY.
#include <libpq-fe.h>

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "printable.h"
#include "store_backend.h"
#include "store_name.h"

namespace karvex_store {
namespace {

// libpq's messages end in a newline and may run on with detail lines.
std::string first_line(const char* message) {
    // A null message becomes empty text. Only the first line is kept, and it goes through
    // printable so that server text cannot carry control characters to a terminal.
    std::string text = message != nullptr ? message : "";
    const size_t end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    return printable(text);
}

// Owns one PGresult and clears it when destroyed. A move leaves nullptr behind, which PQclear
// ignores, so a Result passed into check and returned from it is cleared only once.
class Result {
  public:
    explicit Result(PGresult* r) : r_(r) {}
    ~Result() { PQclear(r_); }
    Result(Result&& other) noexcept : r_(std::exchange(other.r_, nullptr)) {}
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    PGresult* get() const { return r_; }
    ExecStatusType status() const { return PQresultStatus(r_); }
    std::string state() const {
        const char* s = PQresultErrorField(r_, PG_DIAG_SQLSTATE);
        return s != nullptr ? s : "";
    }
    std::string value(int row, int column) const {
        // The length comes from PQgetlength, not strlen. A NULL field gives empty text here, and
        // optional_value is what tells NULL and empty apart.
        return std::string(PQgetvalue(r_, row, column),
                           static_cast<size_t>(PQgetlength(r_, row, column)));
    }
    std::optional<std::string> optional_value(int row, int column) const {
        if (PQgetisnull(r_, row, column)) return std::nullopt;
        return value(row, column);
    }
    // The token and MAC columns from column on. The column is text, so it
    // holds no NUL; a NULL (a table of someone else's making) is a defect.
    StoredRow row(int row, int column) const {
        StoredRow r;
        if (PQgetisnull(r_, row, column))
            r.defect = RowDefect::kNotText;
        else
            r.token = value(row, column);
        // The MAC sits right after the token and the guard columns follow it. A row read from
        // column 0 therefore spans 2 + kGuardColumnCount columns; scan starts at 1 because its key
        // comes first.
        r.mac = optional_value(row, column + 1);
        for (size_t i = 0; i < kGuardColumnCount; ++i)
            r.guard_columns.push_back(optional_value(row, column + 2 + static_cast<int>(i)));
        return r;
    }

  private:
    PGresult* r_;
};

// COPY's text format: backslash, tab and line breaks escaped, NULL as \N.
void append_copy_field(std::string& out, const std::optional<std::string>& field) {
    // NULL is written as \N and an empty string as nothing, so the two stay distinct. Doubling
    // each backslash stops a field that holds a backslash and N from being read back as NULL.
    if (!field) {
        out += "\\N";
        return;
    }
    for (char c : *field) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
}

// Owns the connection from open_postgres_backend and closes it on destruction. use() must run
// before any read, write or scan, because it sets the layout and statements those rely on. Each
// statement is prepared on first use under a name that carries the layout's generation.
class PostgresBackend final : public StoreBackend {
  public:
    explicit PostgresBackend(PGconn* c) : c_(c) {}
    ~PostgresBackend() override { PQfinish(c_); }

    std::string name() const override { return "PostgreSQL store"; }

    // Every error from this backend starts with its name, then the action, then the first line of
    // libpq's message.
    [[noreturn]] void fail(const std::string& what, const char* message) const {
        throw StoreError(name() + ": " + what + ": " + first_line(message));
    }

    // A result with the expected status passes through. SQLSTATE 42P01 (undefined table) gets a
    // message pointing at store init; any other failure carries the server's error.
    Result check(Result r, ExecStatusType expected, const char* what) const {
        if (r.status() == expected) return r;
        if (r.state() == "42P01")
            throw StoreError(name() + ": there is no table " + layout_.table +
                             " (karvex store init makes it)");
        fail(what, PQresultErrorMessage(r.get()));
    }

    std::map<std::string, std::set<std::string>> table_columns(
        const std::vector<std::string>& tables) override {
        // to_regclass finds a table as the statements will: by search_path.
        std::string sql =
            "SELECT c.relname, a.attname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_attribute "
            "a ON a.attrelid = c.oid WHERE a.attnum > 0 AND NOT a.attisdropped AND c.oid IN (";
        // Each table name is bound as $1, $2, and so on, inside to_regclass, so names never enter
        // the SQL text. For two tables the list reads to_regclass($1), to_regclass($2).
        std::vector<const char*> values;
        for (const auto& table : tables) {
            values.push_back(table.c_str());
            sql += (values.size() > 1 ? ", to_regclass($" : "to_regclass($") +
                   std::to_string(values.size()) + ")";
        }
        sql += ")";
        const Result r = check(Result(PQexecParams(c_, sql.c_str(), static_cast<int>(values.size()),
                                                   nullptr, values.data(), nullptr, nullptr, 0)),
                               PGRES_TUPLES_OK, "cannot read");
        std::map<std::string, std::set<std::string>> found;
        // A table that to_regclass cannot resolve gives NULL, matches no oid and is simply missing
        // from the map.
        for (int i = 0; i < PQntuples(r.get()); ++i) found[r.value(i, 0)].insert(r.value(i, 1));
        return found;
    }

    Index find_index(const std::string& table, const std::string& index) override {
        // Names resolved as the statements resolve them (search_path, case
        // folded); only the table's owner may index it.
        constexpr const char* sql =
            "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_index i WHERE i.indrelid = c.oid AND "
            "i.indexrelid = to_regclass($2)), pg_catalog.pg_has_role(c.relowner, 'USAGE') "
            "FROM pg_catalog.pg_class c WHERE c.oid = to_regclass($1)";
        const char* values[] = {table.c_str(), index.c_str()};
        const Result r = check(Result(PQexecParams(c_, sql, 2, nullptr, values, nullptr, nullptr, 0)),
                               PGRES_TUPLES_OK, "cannot read");
        // One row with true in the first column means the index is on the table. Otherwise the
        // second column decides: the role shares the owner's rights gives kMissing; no rights, or
        // no row because the table was not found, gives kNotOurs.
        if (PQntuples(r.get()) == 1 && r.value(0, 0) == "t") return Index::kPresent;
        return PQntuples(r.get()) == 1 && r.value(0, 1) == "t" ? Index::kMissing : Index::kNotOurs;
    }

    void execute(const std::string& sql, const char* what) override {
        check(Result(PQexec(c_, sql.c_str())), PGRES_COMMAND_OK, what);
    }

    void use(const Layout& layout) override {
        layout_ = layout;
        statements_ = statements_for(layout, '$');
        // A new layout's statements under new names: the old ones may name
        // a table that is gone.
        ++generation_;
        // Clearing the names makes prepared() prepare each kind again under the new generation, so
        // karvex_1_0 becomes karvex_2_0. No new name collides with a statement still prepared on
        // the connection.
        prepared_ = {};
    }

    // EXCLUSIVE mode blocks other writers but still lets plain SELECTs read. The lock lasts until
    // the transaction ends, so it only matters between begin and commit.
    void lock_table() override {
        execute("LOCK TABLE " + layout_.table + " IN EXCLUSIVE MODE", "cannot lock the table");
    }

    std::optional<StoredRow> read(const std::string& key, bool for_update) override {
        // FOR UPDATE: a login on another server waits for this row.
        const Result r =
            run(for_update ? kReadForUpdate : kRead, {key}, PGRES_TUPLES_OK, "cannot read");
        if (PQntuples(r.get()) == 0) return std::nullopt;
        return r.row(0, 0);
    }

    bool write_if_unchanged(const std::string& key, const Expected& expected,
                            const RowWrite& row) override {
        const Result r = run(kWriteIfUnchanged, write_parameters(layout_, key, row, &expected),
                             PGRES_COMMAND_OK, "cannot write");
        // PQcmdTuples gives the affected count as text. Anything but "1", including "0" when the
        // expected values no longer match, reports that the conditional write did not happen.
        return std::strcmp(PQcmdTuples(r.get()), "1") == 0;
    }

    void write(const std::string& key, const RowWrite& row) override {
        run(kWrite, write_parameters(layout_, key, row, nullptr), PGRES_COMMAND_OK, "cannot write");
    }

    bool insert(const NewRows& rows, std::string* error) override {
        // One COPY: fast for a million rows.
        std::string columns;
        // The columns are joined with commas in the order given, and every row's fields must
        // follow that order.
        for (const auto& column : rows.columns) columns += (columns.empty() ? "" : ", ") + column;
        const std::string copy = "COPY " + layout_.table + " (" + columns + ") FROM STDIN";
        check(Result(PQexec(c_, copy.c_str())), PGRES_COPY_IN, "cannot write");
        std::string chunk;
        bool sent = true;
        // Once a send fails the loop stops, and the COPY is ended with an error message so the
        // server aborts it instead of keeping a partial load.
        for (size_t i = 0; i < rows.rows.size() && sent; ++i) {
            const Parameters& fields = rows.rows[i];
            for (size_t f = 0; f < fields.size(); ++f) {
                if (f != 0) chunk += '\t';
                append_copy_field(chunk, fields[f]);
            }
            chunk += '\n';
            // Rows collect into a chunk that is sent once it passes 65536 bytes, and always after
            // the last row.
            if (chunk.size() > (1u << 16) || i + 1 == rows.rows.size()) {
                sent = PQputCopyData(c_, chunk.data(), static_cast<int>(chunk.size())) == 1;
                chunk.clear();
            }
        }
        if (PQputCopyEnd(c_, sent ? nullptr : "interrupted") != 1)
            fail("cannot write", PQerrorMessage(c_));
        // The first result is the COPY's outcome. Any further results are drained so the
        // connection can take the next command.
        Result end(PQgetResult(c_));
        while (PGresult* extra = PQgetResult(c_)) PQclear(extra);
        if (end.status() == PGRES_COMMAND_OK) return true;
        // A unique violation (SQLSTATE 23505) is the only failure reported through the return
        // value and *error; every other failure throws.
        if (end.state() != "23505") fail("cannot write", PQresultErrorMessage(end.get()));
        if (error != nullptr)
            *error = "a serial is in the store already (" +
                     first_line(PQresultErrorMessage(end.get())) + ")";
        return false;
    }

    bool remove(const std::string& key) override {
        const Result r = run(kRemove, {key}, PGRES_COMMAND_OK, "cannot delete");
        return std::strcmp(PQcmdTuples(r.get()), "1") == 0;
    }

    bool any_bound() override {
        // An empty any_bound statement answers false without preparing or running anything.
        if (statements_.any_bound.empty()) return false;
        return PQntuples(run(kAnyBound, {}, PGRES_TUPLES_OK, "cannot read").get()) > 0;
    }

    void scan(const std::function<void(const std::string&, StoredRow&&)>& each) override {
        stream(kScan, [&](const Result& r) { each(r.value(0, 0), r.row(0, 1)); });
    }

    void scan_all(const EachWholeRow& each) override {
        std::vector<std::string> names;
        stream(kScanAll, [&](const Result& r) {
            const int count = PQnfields(r.get());
            // Column names are read once, from the first row, and reused for every later row of
            // the same result.
            if (names.empty())
                for (int c = kScanAllFirstColumn; c < count; ++c) names.emplace_back(PQfname(r.get(), c));
            Parameters values;
            for (int c = kScanAllFirstColumn; c < count; ++c) values.push_back(r.optional_value(0, c));
            each(r.value(0, 0), r.row(0, 1), names, std::move(values));
        });
    }

    void begin() override { execute("BEGIN", "cannot begin"); }
    void commit() override { execute("COMMIT", "cannot commit"); }
    // Marked noexcept, so the result is thrown away unchecked; a rollback during cleanup must not
    // throw, even on a lost connection.
    void rollback() noexcept override { PQclear(PQexec(c_, "ROLLBACK")); }
    void expect_bulk_write(bool) override {}

  private:
    // One entry per prepared statement. kKinds counts them and sizes prepared_, and a kind's
    // number becomes part of its statement name.
    enum Kind {
        kRead,
        kReadForUpdate,
        kWrite,
        kWriteIfUnchanged,
        kRemove,
        kScan,
        kScanAll,
        kAnyBound,
        kKinds
    };

    const std::string& sql_of(Kind k) const {
        switch (k) {
            case kRead: return statements_.read;
            case kReadForUpdate: return statements_.read_for_update;
            case kWrite: return statements_.write;
            case kWriteIfUnchanged: return statements_.write_if_unchanged;
            case kRemove: return statements_.remove;
            case kScanAll: return statements_.scan_all;
            case kAnyBound: return statements_.any_bound;
            case kScan:
            case kKinds: break;
        }
        return statements_.scan;
    }

    // The statement's name on this connection, prepared on first use.
    const std::string& prepared(Kind k, const char* what) {
        // An empty slot means the kind is not yet prepared under this generation. The slot is
        // filled only after PQprepare succeeds, so a failed prepare is tried again at the next
        // use.
        std::string& statement = prepared_[k];
        if (statement.empty()) {
            const std::string named =
                "karvex_" + std::to_string(generation_) + "_" + std::to_string(k);
            check(Result(PQprepare(c_, named.c_str(), sql_of(k).c_str(), 0, nullptr)),
                  PGRES_COMMAND_OK, what);
            statement = named;
        }
        return statement;
    }

    Result run(Kind k, const Parameters& parameters, ExecStatusType expected, const char* what) {
        const std::string& statement = prepared(k, what);
        std::vector<const char*> values;
        // All parameters go as text; an absent one goes as a null pointer, which libpq sends as
        // SQL NULL.
        for (const auto& p : parameters) values.push_back(p ? p->c_str() : nullptr);  // NULL
        return check(Result(PQexecPrepared(c_, statement.c_str(), static_cast<int>(values.size()),
                                           values.data(), nullptr, nullptr, 0)),
                     expected, what);
    }

    // The rows of a statement without parameters, one result each.
    void stream(Kind kind, const std::function<void(const Result&)>& each) {
        // Row by row, so a million rows never sit in memory at once.
        const std::string& statement = prepared(kind, "cannot read");
        // Single-row mode has to be set right after sending and before any result is read;
        // otherwise libpq gathers the whole result at once.
        if (PQsendQueryPrepared(c_, statement.c_str(), 0, nullptr, nullptr, nullptr, 0) != 1 ||
            PQsetSingleRowMode(c_) != 1)
            fail("cannot read", PQerrorMessage(c_));
        bool failed = false;
        std::string reason;
        // Every result is consumed, even after a failure, until PQgetResult returns nullptr, so
        // the connection can take further commands. The closing PGRES_TUPLES_OK of single-row mode
        // carries no row and is skipped.
        while (PGresult* raw = PQgetResult(c_)) {
            const Result r(raw);
            if (r.status() == PGRES_SINGLE_TUPLE && !failed) {
                each(r);
            } else if (r.status() != PGRES_TUPLES_OK && r.status() != PGRES_SINGLE_TUPLE) {
                failed = true;
                reason = first_line(PQresultErrorMessage(raw));
            }
        }
        if (failed) throw StoreError(name() + ": cannot read: " + reason);
    }

    PGconn* c_;
    Layout layout_;
    Statements statements_;
    // Bumped by use() so that a new layout's statement names differ from the old ones.
    int generation_ = 0;
    // The prepared name for each Kind, empty until prepared() fills it.
    std::array<std::string, kKinds> prepared_;
};

}  // namespace

std::unique_ptr<StoreBackend> open_postgres_backend(const std::string& uri,
                                                    std::chrono::milliseconds timeout) {
    // Deadlines of our own unless the URI sets them (its settings come
    // later, so they win): the connection, and every statement, which the
    // server cancels (a row held locked by another session, a stalled disk).
    const auto ms = static_cast<int64_t>(timeout.count());
    // The connect timeout is in whole seconds, rounded up: 1500 ms gives 2 and 1 ms gives 1. With
    // no positive timeout it is 10 seconds.
    const std::string connect = ms > 0 ? std::to_string((ms + 999) / 1000) : "10";
    // The statement timeout keeps the milliseconds, so 1500 ms becomes -c statement_timeout=1500.
    // With no positive timeout the options value is empty.
    const std::string options = ms > 0 ? "-c statement_timeout=" + std::to_string(ms) : "";
    const char* keywords[] = {"connect_timeout", "options", "dbname", nullptr};
    const char* values[] = {connect.c_str(), options.c_str(), uri.c_str(), nullptr};
    // expand_dbname set to 1 lets the dbname value be a whole connection string or URI. Its
    // settings override the two defaults given before it.
    PGconn* c = PQconnectdbParams(keywords, values, 1);
    if (c == nullptr) throw StoreError("PostgreSQL store: out of memory");
    if (PQstatus(c) != CONNECTION_OK) {
        // libpq may quote the connection string: the password is masked.
        const std::string reason = masked_reason(uri, PQerrorMessage(c));
        PQfinish(c);
        throw StoreError("cannot connect to the PostgreSQL store: " + reason);
    }
    // "relation exists, skipping" and the like are not for the user.
    PQsetNoticeProcessor(
        c, [](void*, const char*) {}, nullptr);
    return std::make_unique<PostgresBackend>(c);
}

}  // namespace karvex_store
