// The token store in a PostgreSQL database that several servers share.
//
// Every change is one conditional UPDATE (the row must still hold what was
// read), so no transaction is held across the engine call; two servers that
// verify one password at once are ordered by the row itself.
#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "printable.h"
#include "row_binding.h"
#include "token_store.h"

namespace karvex_cli {
namespace {

// The serial primary key makes a second row for one serial fail with SQLSTATE 23505, which
// insert_all reports as a duplicate rather than an error; updated holds Unix seconds as written by
// unix_now, and mac may be NULL.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS tokens (serial TEXT PRIMARY KEY, token TEXT NOT NULL, "
    "updated BIGINT, mac TEXT)";

// libpq's messages end in a newline and may run on with detail lines.
std::string first_line(const char* message) {
    // A null message gives empty text; everything from the first newline on is dropped before the
    // text goes through printable.
    std::string text = message != nullptr ? message : "";
    const size_t end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    return printable(text);
}

// Owns one PGresult and frees it with PQclear when it goes out of scope; the move constructor
// leaves the source holding nullptr, and copying is deleted, so each result has one owner.
class Result {
  public:
    explicit Result(PGresult* r) : r_(r) {}
    ~Result() { PQclear(r_); }
    Result(Result&& other) noexcept : r_(std::exchange(other.r_, nullptr)) {}
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    PGresult* get() const { return r_; }
    ExecStatusType status() const { return PQresultStatus(r_); }
    // The SQLSTATE code of the result, or empty text when it carries none; callers compare it with
    // 42P01 (undefined table) and 23505 (unique violation).
    std::string state() const {
        const char* s = PQresultErrorField(r_, PG_DIAG_SQLSTATE);
        return s != nullptr ? s : "";
    }

  private:
    PGresult* r_;
};

// Seconds since the Unix epoch by the system clock, written into the updated column as decimal
// text.
int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// COPY's text format: backslash, tab and line breaks escaped.
void append_copy_field(std::string& out, const std::string& field) {
    // A tab or line break inside a token would otherwise split the COPY line into wrong columns or
    // rows; for example a field holding a tab is sent as a backslash followed by t.
    for (char c : field) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
}

// Owns the connection and closes it with PQfinish on destruction; has_mac_, set by set_up, decides
// whether each statement reads and writes the mac column, so set_up must run before any other
// method.
class PostgresStore final : public TokenStore {
  public:
    explicit PostgresStore(PGconn* c) : c_(c) {}
    ~PostgresStore() override { PQfinish(c_); }

    // Every store error carries the operation and only the first line of libpq's message.
    [[noreturn]] void fail(const std::string& what, const char* message) const {
        throw StoreError("PostgreSQL store: " + what + ": " + first_line(message));
    }

    // Runs one statement with text parameters; any status but the expected
    // one ends the command.
    Result run(const char* sql, std::initializer_list<std::optional<std::string>> params,
               ExecStatusType expected, const char* what) {
        // The pointers refer into the strings held by params, so they stay valid only for this
        // call; a disengaged optional becomes a null pointer, which libpq sends as SQL NULL.
        std::vector<const char*> values;
        for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);  // NULL
        // Parameter types are left for the server to infer, and values and results both travel in
        // text format.
        Result r(PQexecParams(c_, sql, static_cast<int>(values.size()), nullptr, values.data(),
                              nullptr, nullptr, 0));
        if (r.status() != expected) {
            // A missing table gets its own message naming the init command instead of the server's
            // wording.
            if (r.state() == "42P01")
                throw StoreError(
                    "PostgreSQL store: there is no table tokens (karvex store init makes it)");
            fail(what, PQresultErrorMessage(r.get()));
        }
        return r;
    }

    // to_regclass yields NULL rather than an error for an unknown name, so the query succeeds
    // either way and the boolean comes back as the text "t" or "f".
    bool has_table() {
        Result r =
            run("SELECT to_regclass('tokens') IS NOT NULL", {}, PGRES_TUPLES_OK, "cannot read");
        return std::strcmp(PQgetvalue(r.get(), 0, 0), "t") == 0;
    }

    void set_up(StoreOpen mode) {
        // Creating needs a right on the schema that a server's role may
        // lack: only a store without the table is asked for it.
        if (mode == StoreOpen::kCreate && !has_table()) {
            // PQexec is used here instead of run so that a unique violation can be let through
            // instead of ending the command.
            Result r(PQexec(c_, kCreateTable));
            // Two servers creating it at once: the loser of the catalogue race
            // finds the table there all the same.
            if (r.status() != PGRES_COMMAND_OK && r.state() != "23505")
                fail("cannot create the table tokens", PQresultErrorMessage(r.get()));
        }
        // Reads no rows; it fails through run when the table is absent or the role may not read
        // it, so a bad store is reported at open time.
        run("SELECT 1 FROM tokens LIMIT 0", {}, PGRES_TUPLES_OK, "cannot read");
        // Stores from before row binding have no mac column: it is added
        // when binding is on, and read as NULL while it is missing.
        Result r =
            run("SELECT count(*) FROM information_schema.columns WHERE table_schema = "
                "current_schema() AND table_name = 'tokens' AND column_name = 'mac'",
                {}, PGRES_TUPLES_OK, "cannot read");
        // count(*) arrives as text; "1" means the mac column exists in the current schema.
        has_mac_ = std::strcmp(PQgetvalue(r.get(), 0, 0), "1") == 0;
        if (!has_mac_ && row_binding_active()) {
            Result alter(PQexec(c_, "ALTER TABLE tokens ADD COLUMN IF NOT EXISTS mac TEXT"));
            if (alter.status() != PGRES_COMMAND_OK)
                fail("cannot add the mac column that row binding needs",
                     PQresultErrorMessage(alter.get()));
            has_mac_ = true;
        }
    }

    // Without a mac column a literal NULL stands in its place, so callers always read the token
    // from column 0 and the mac from column 1; select("WHERE serial = $1") then gives "SELECT
    // token, NULL FROM tokens WHERE serial = $1".
    std::string select(const char* rest) const {
        return std::string("SELECT token, ") + (has_mac_ ? "mac" : "NULL") + " FROM tokens " + rest;
    }

    // Tells SQL NULL apart from empty text: NULL gives nullopt, anything else is copied by its
    // reported length.
    static std::optional<std::string> optional_value(PGresult* r, int row, int column) {
        if (PQgetisnull(r, row, column)) return std::nullopt;
        return std::string(PQgetvalue(r, row, column),
                           static_cast<size_t>(PQgetlength(r, row, column)));
    }

    // No row gives nullopt; when row_binding_problem names a problem, refuse_unbound_row is given
    // the serial and whether that problem is exactly "no MAC", and the token is returned only if
    // that call comes back.
    std::optional<std::string> load(const std::string& serial) override {
        Result r =
            run(select("WHERE serial = $1").c_str(), {serial}, PGRES_TUPLES_OK, "cannot read");
        if (PQntuples(r.get()) == 0) return std::nullopt;
        std::string token(PQgetvalue(r.get(), 0, 0),
                          static_cast<size_t>(PQgetlength(r.get(), 0, 0)));
        if (const char* problem = row_binding_problem(serial, token, optional_value(r.get(), 0, 1)))
            refuse_unbound_row(serial, std::strcmp(problem, "no MAC") == 0);
        return token;
    }

    bool insert_all(const std::vector<std::pair<std::string, std::string>>& rows,
                    std::string* error) override {
        // One COPY in one transaction: all rows or none, and fast for a
        // million of them.
        run("BEGIN", {}, PGRES_COMMAND_OK, "cannot begin");
        // The column list follows has_mac_ so the number of tab-separated fields in each line
        // matches the table.
        Result start(PQexec(c_, has_mac_ ? "COPY tokens (serial, token, updated, mac) FROM STDIN"
                                         : "COPY tokens (serial, token, updated) FROM STDIN"));
        // The transaction opened above is rolled back before throwing, so the connection is not
        // left inside it.
        if (start.status() != PGRES_COPY_IN) {
            PQclear(PQexec(c_, "ROLLBACK"));
            fail("cannot write", PQresultErrorMessage(start.get()));
        }
        // One timestamp is shared by every row of the import.
        const std::string now = std::to_string(unix_now());
        std::string chunk;
        bool sent = true;
        for (size_t i = 0; i < rows.size() && sent; ++i) {
            append_copy_field(chunk, rows[i].first);
            chunk += '\t';
            append_copy_field(chunk, rows[i].second);
            chunk += '\t' + now;
            if (has_mac_) {
                // A missing MAC is sent as \N, which COPY's text format reads as NULL.
                const auto mac = row_binding_mac(rows[i].first, rows[i].second);
                chunk += mac ? '\t' + *mac : std::string("\t\\N");
            }
            chunk += '\n';
            // Rows are sent in chunks of just over 64 KiB, plus the rest after the last row; a
            // failed send stops the loop. With no rows nothing is sent and the COPY ends empty.
            if (chunk.size() > (1u << 16) || i + 1 == rows.size()) {
                sent = PQputCopyData(c_, chunk.data(), static_cast<int>(chunk.size())) == 1;
                chunk.clear();
            }
        }
        // When a chunk failed, passing a message makes the server abort the COPY instead of
        // keeping the rows already sent.
        if (PQputCopyEnd(c_, sent ? nullptr : "interrupted") != 1)
            fail("cannot write", PQerrorMessage(c_));
        // The first result carries the COPY's outcome; any further results are drained so the
        // connection is idle for the ROLLBACK or COMMIT that follows.
        Result end(PQgetResult(c_));
        while (PGresult* extra = PQgetResult(c_)) PQclear(extra);
        if (end.status() != PGRES_COMMAND_OK) {
            // A unique violation, from a serial already stored or repeated in rows, rolls back
            // everything and returns false with *error; any other failure throws after the
            // rollback.
            const bool duplicate = end.state() == "23505";
            const std::string reason = first_line(PQresultErrorMessage(end.get()));
            PQclear(PQexec(c_, "ROLLBACK"));
            if (!duplicate) throw StoreError("PostgreSQL store: cannot write: " + reason);
            if (error != nullptr) *error = "a serial is in the store already (" + reason + ")";
            return false;
        }
        run("COMMIT", {}, PGRES_COMMAND_OK, "cannot commit");
        return true;
    }

    bool update(const std::string& serial,
                const std::function<std::string(const std::string&)>& change) override {
        // Optimistic loop: the UPDATE matches only while the token still equals what was read. If
        // servers A and B both read "x" and A writes "y" first, B's UPDATE matches no row, so B
        // reads "y" and calls change again.
        for (int attempt = 0; attempt < kUpdateAttempts; ++attempt) {
            const std::optional<std::string> current = load(serial);
            if (!current) return false;
            const std::string next = change(*current);
            // An unchanged token is not written, and counts as success.
            if (next == *current) return true;
            // The parameters follow the placeholder numbers: $5, present only with the mac column,
            // is the MAC of the new token.
            Result r = run(
                has_mac_ ? "UPDATE tokens SET token = $1, updated = $2, mac = $5 "
                           "WHERE serial = $3 AND token = $4"
                         : "UPDATE tokens SET token = $1, updated = $2 "
                           "WHERE serial = $3 AND token = $4",
                has_mac_
                    ? std::initializer_list<std::optional<std::string>>{next,
                                                                        std::to_string(unix_now()),
                                                                        serial, *current,
                                                                        row_binding_mac(serial,
                                                                                        next)}
                    : std::initializer_list<std::optional<std::string>>{next,
                                                                        std::to_string(unix_now()),
                                                                        serial, *current},
                PGRES_COMMAND_OK, "cannot write");
            // PQcmdTuples gives the affected row count as text; "1" means the row still held what
            // was read.
            if (std::strcmp(PQcmdTuples(r.get()), "1") == 0) return true;
            // Another server changed the row: judge again on the newer text.
        }
        throw StoreError("PostgreSQL store: the row of serial " + printable(serial) +
                         " kept changing; gave up after " + std::to_string(kUpdateAttempts) +
                         " attempts");
    }

    // Runs in one transaction; FOR UPDATE keeps each row locked until COMMIT. Missing serials are
    // skipped; a row with a binding problem goes to *refused unless the problem is "no MAC" and
    // bind_missing is set, in which case it is written even when change leaves the token as it
    // was. Returns the number of rows written.
    size_t update_batch(
        const std::vector<std::string>& serials,
        const std::function<std::string(const std::string&, const std::string&)>& change,
        std::vector<std::string>* refused, bool bind_missing) override {
        run("BEGIN", {}, PGRES_COMMAND_OK, "cannot begin");
        size_t rewritten = 0;
        try {
            const std::string now = std::to_string(unix_now());
            for (const auto& serial : serials) {
                // FOR UPDATE: a login on another server waits for this row.
                Result r = run(select("WHERE serial = $1 FOR UPDATE").c_str(), {serial},
                               PGRES_TUPLES_OK, "cannot read");
                if (PQntuples(r.get()) == 0) continue;
                const std::string current(PQgetvalue(r.get(), 0, 0),
                                          static_cast<size_t>(PQgetlength(r.get(), 0, 0)));
                const char* problem =
                    row_binding_problem(serial, current, optional_value(r.get(), 0, 1));
                const bool binding =
                    problem != nullptr && bind_missing && std::strcmp(problem, "no MAC") == 0;
                if (problem != nullptr && !binding) {
                    refused->push_back(serial);
                    continue;
                }
                const std::string next = change(serial, current);
                if (next == current && !binding) continue;
                if (has_mac_)
                    run("UPDATE tokens SET token = $1, updated = $2, mac = $4 WHERE serial = $3",
                        {next, now, serial, row_binding_mac(serial, next)}, PGRES_COMMAND_OK,
                        "cannot write");
                else
                    run("UPDATE tokens SET token = $1, updated = $2 WHERE serial = $3",
                        {next, now, serial}, PGRES_COMMAND_OK, "cannot write");
                ++rewritten;
            }
        } catch (...) {
            PQclear(PQexec(c_, "ROLLBACK"));
            throw;
        }
        run("COMMIT", {}, PGRES_COMMAND_OK, "cannot commit");
        return rewritten;
    }

    // serial is the primary key, so at most one row is deleted; true only when one was.
    bool remove(const std::string& serial) override {
        Result r = run("DELETE FROM tokens WHERE serial = $1", {serial}, PGRES_COMMAND_OK,
                       "cannot delete");
        return std::strcmp(PQcmdTuples(r.get()), "1") == 0;
    }

    void scan(const std::function<void(const std::string&, const std::string&, const char*)>& each)
        override {
        // Row by row, so a million rows never sit in memory at once.
        const std::string sql = std::string("SELECT serial, token, ") +
                                (has_mac_ ? "mac" : "NULL") + " FROM tokens ORDER BY serial";
        // Single-row mode must be set right after the query is sent and before any PQgetResult, or
        // the whole result would be buffered.
        if (PQsendQueryParams(c_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) != 1 ||
            PQsetSingleRowMode(c_) != 1)
            fail("cannot read", PQerrorMessage(c_));
        bool failed = false;
        std::string reason;
        while (PGresult* raw = PQgetResult(c_)) {
            Result r(raw);
            // each receives the serial, the token and the binding problem, null when there is
            // none; the final PGRES_TUPLES_OK carries no row and only ends the stream.
            if (r.status() == PGRES_SINGLE_TUPLE && !failed) {
                const std::string serial(PQgetvalue(raw, 0, 0),
                                         static_cast<size_t>(PQgetlength(raw, 0, 0)));
                const std::string token(PQgetvalue(raw, 0, 1),
                                        static_cast<size_t>(PQgetlength(raw, 0, 1)));
                each(serial, token, row_binding_problem(serial, token, optional_value(raw, 0, 2)));
            } else if (r.status() != PGRES_TUPLES_OK && r.status() != PGRES_SINGLE_TUPLE) {
                // After an error the loop keeps draining results so the connection is idle before
                // the exception is thrown.
                failed = true;
                reason = first_line(PQresultErrorMessage(raw));
            }
        }
        if (failed) throw StoreError("PostgreSQL store: cannot read: " + reason);
    }

  private:
    PGconn* c_;
    bool has_mac_ = false;
};

}  // namespace

// expand_dbname set to 1 makes libpq parse the dbname value as a connection URI, and its settings
// override earlier keywords such as connect_timeout.
std::unique_ptr<TokenStore> open_postgres_store(const std::string& uri, StoreOpen mode) {
    // A timeout of our own unless the URI sets one; the URI's settings win.
    const char* keywords[] = {"connect_timeout", "dbname", nullptr};
    const char* values[] = {"10", uri.c_str(), nullptr};
    PGconn* c = PQconnectdbParams(keywords, values, 1);
    // libpq returns a null connection only when it cannot allocate one.
    if (c == nullptr) throw StoreError("PostgreSQL store: out of memory");
    if (PQstatus(c) != CONNECTION_OK) {
        // The message names host and port, never the password.
        const std::string reason = first_line(PQerrorMessage(c));
        PQfinish(c);
        throw StoreError("cannot connect to the PostgreSQL store: " + reason);
    }
    // "relation exists, skipping" and the like are not for the user.
    PQsetNoticeProcessor(
        c, [](void*, const char*) {}, nullptr);
    // The store owns the connection before set_up runs, so if set_up throws, the unique_ptr's
    // destruction closes it.
    auto store = std::make_unique<PostgresStore>(c);
    store->set_up(mode);
    return store;
}

}  // namespace karvex_cli
