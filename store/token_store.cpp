// The store's rules, once for both databases: which table a store keeps,
// the compare-and-swap loop, the batches, and what binding decides.
#include "token_store.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "key_file.h"
#include "postgres_plugin.h"
#include "printable.h"
#include "store_backend.h"
#include "store_name.h"
#include "store_schema.h"

namespace karvex_store {

// Whole seconds since the Unix epoch by the system clock. Inserts, changes and batches stamp rows
// with this time.
int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// kNone has no text and maps to the empty string.
const char* defect_text(RowDefect d) {
    switch (d) {
        case RowDefect::kNotText: return "does not hold text (a BLOB, a number or NULL)";
        case RowDefect::kNulByte: return "holds a NUL byte";
        case RowDefect::kNone: break;
    }
    return "";
}

std::string defect_message(const std::string& key, RowDefect d) {
    return "the row of serial " + printable(key) + " " + defect_text(d);
}

// The name's kind picks the backend. A PostgreSQL target goes to the plug-in loader with only the
// timeout; an SQLite path also gets the open mode and the warning sink. The mode is passed on to
// TokenStore as well, where find decides whether a missing table is made.
std::unique_ptr<TokenStore> open_token_store(const std::string& name, StoreOpen mode,
                                             const StoreSettings& settings) {
    const StoreName named = parse_store_name(name);
    std::unique_ptr<StoreBackend> backend =
        named.kind == StoreKind::kPostgres
            ? load_postgres_backend(named.target, settings.timeout)
            : open_sqlite_backend(named.target, mode, settings.warn, settings.timeout);
    return std::make_unique<TokenStore>(std::move(backend), settings.binder, mode);
}

TokenStore::TokenStore(std::unique_ptr<StoreBackend> backend, RowBinder binder, StoreOpen mode)
    : backend_(std::move(backend)), binder_(std::move(binder)) {
    set_up(mode);
}

TokenStore::~TokenStore() = default;

// Order matters here. The mac column is added before add_bound_index, which does nothing without
// has_mac. any_bound is asked last, after the index may have been made and the backend has taken
// the final layout.
void TokenStore::set_up(StoreOpen mode) {
    StoreSchema schema(*backend_);
    Layout layout = schema.find(mode);
    // Tables from before row binding have no mac column: it is added when
    // binding is on, and read as NULL while it is missing.
    if (binder_.active() && !layout.has_mac) {
        schema.add_column(layout, "mac", "TEXT",
                          "cannot add the mac column that row binding needs");
        layout.has_mac = true;
    }
    schema.add_guard(layout);
    schema.add_bound_index(layout, StoreSchema::Need::kIfAllowed);
    // use receives has_mac and has_guard as just set, so later reads and writes include the
    // columns added above.
    backend_->use(layout);
    table_ = layout.table;
    layout_ = std::make_unique<Layout>(layout);
    // A snapshot taken once at open, which check_writable, usable_token and rewrite_all go by.
    // Rows bound later by another process are not seen until the store is opened again.
    bound_rows_ = backend_->any_bound();
}

void TokenStore::check_writable() const {
    // Only a host with no active binder facing bound rows is stopped. With no bound rows, an
    // unbound host writes unbound rows as before.
    if (bound_rows_ && !binder_.active())
        throw StoreError(backend_->name() + ": the table " + table_ +
                         " holds bound rows, but this host has no store key: it writes no row "
                         "there (set " KARV_STORE_KEY_ENV " or make " KARV_STORE_KEY_SYSTEM_FILE
                         ")");
}

const std::string& TokenStore::table() const {
    return table_;
}

std::string TokenStore::usable_token(const std::string& key, StoredRow&& row) const {
    // The defect is checked first, so the binder never judges a column that is not token data.
    if (row.defect != RowDefect::kNone) throw RowError(defect_message(key, row.defect));
    const RowVerdict verdict = binder_.judge(table_, key, row.token, row.mac, row.guard().digits);
    // A missing MAC is judged by the table: among bound rows it may be another row's data copied
    // in, otherwise it predates binding. Either way the row is refused. A verdict other than
    // kNoMac or kWrongMac lets the token through.
    if (verdict == RowVerdict::kNoMac && bound_rows_)
        throw RowError("the row of serial " + printable(key) +
                       " has no MAC in a table of bound rows: possible tampering (token data "
                       "copied from another row); refused (once checked, karvex store bind "
                       "--rows binds it)");
    if (verdict == RowVerdict::kNoMac)
        throw RowError("the row of serial " + printable(key) +
                       " has no MAC: written before rows were bound (karvex store bind binds "
                       "the rows of a store)");
    if (verdict == RowVerdict::kWrongMac)
        throw RowError("the row of serial " + printable(key) +
                       " fails its MAC: copied from another row or altered; refused");
    return std::move(row.token);
}

std::optional<std::string> TokenStore::load(const std::string& key) {
    std::optional<StoredRow> row = backend_->read(key, false);
    if (!row) return std::nullopt;
    return usable_token(key, std::move(*row));
}

namespace {

// Beyond this many rows an insert is a bulk load.
constexpr size_t kBulkRows = 10000;

}  // namespace

bool TokenStore::insert(NewRows&& rows, std::string* error) {
    check_writable();
    // More than kBulkRows rows (10001 or more) are announced to the backend as a bulk write before
    // the transaction opens.
    if (rows.rows.size() > kBulkRows) backend_->expect_bulk_write(false);
    Transaction transaction(*backend_);
    // commit is reached only when the backend's insert succeeds; a false return or an exception
    // skips it.
    if (!backend_->insert(rows, error)) return false;
    transaction.commit();
    return true;
}

bool TokenStore::insert_all(const std::vector<std::pair<std::string, std::string>>& rows,
                            std::string* error) {
    std::vector<NewRow> with_default;
    with_default.reserve(rows.size());
    // Pairs carry no digit count, so each becomes a NewRow with nullopt, the front end's default.
    for (const auto& [key, token] : rows) with_default.push_back({key, token, std::nullopt});
    return insert_all(with_default, error);
}

bool TokenStore::insert_all(const std::vector<NewRow>& rows, std::string* error) {
    NewRows added{insert_columns(*layout_), {}};
    added.rows.reserve(rows.size());
    // One timestamp serves the whole insert. Each row's MAC covers its key, token and digit count
    // under the table's name.
    const int64_t now = unix_now();
    for (const auto& row : rows)
        added.rows.push_back(insert_parameters(
            *layout_, row, now, binder_.mac_to_write(table_, row.key, row.token, row.digits)));
    return insert(std::move(added), error);
}

bool TokenStore::write_change(const std::string& key, const std::string& current,
                              const RowGuard& read_guard, const std::string& next,
                              const RowGuard& next_guard) {
    check_writable();
    // The MAC is made over next and the new guard's digit count, so a change of digit count is
    // bound too.
    const RowWrite row{next, unix_now(), binder_.mac_to_write(table_, key, next, next_guard.digits),
                       next_guard};
    // The write lands only if the row still holds current and the unlock-failure count that was
    // read. A false return sends update back to read and judge again.
    return backend_->write_if_unchanged(key, {current, read_guard.unlock_failures}, row);
}

void TokenStore::dump(const std::function<void(const ScannedRow&, const WholeRow&)>& each) {
    std::vector<std::string> columns;
    std::vector<size_t> kept;  // which of the backend's columns travel, in order
    backend_->scan_all([&](const std::string& key, StoredRow&& row,
                           const std::vector<std::string>& names, Values&& values) {
        // The column order is worked out from the first row's names only, and mac is dropped. For
        // example, names token, user_id, updated give columns user_id, token, updated and kept 1,
        // 0, 2.
        if (kept.empty()) {
            for (size_t i = 0; i < names.size(); ++i) {
                if (names[i] == "mac") continue;
                const bool is_key = names[i] == layout_->key_column;
                columns.push_back(is_key ? kKeyColumn : names[i]);
                // The key first: a backup's rows are found by it.
                if (is_key) {
                    std::rotate(columns.begin(), columns.end() - 1, columns.end());
                    kept.insert(kept.begin(), i);
                } else {
                    kept.push_back(i);
                }
            }
        }
        Values travelling;
        // values is moved from only at the kept positions, so mac's value is left behind.
        for (size_t i : kept) travelling.push_back(std::move(values[i]));
        // Rows with a defect are reported as kNotBound without judging, as scan does.
        const RowVerdict verdict =
            row.defect == RowDefect::kNone
                ? binder_.judge(table_, key, row.token, row.mac, row.guard().digits)
                : RowVerdict::kNotBound;
        each(ScannedRow{key, row.token, row.defect, verdict}, WholeRow{columns, travelling});
    });
}

bool TokenStore::restore(const std::vector<std::string>& columns, const std::vector<Values>& rows,
                         std::string* error) {
    // The table's columns as the catalogue shows them now. An empty result leaves no column
    // acceptable, so every one is refused below.
    const auto found = backend_->table_columns({table_});
    const std::set<std::string> has =
        found.empty() ? std::set<std::string>() : found.begin()->second;
    NewRows added;
    std::optional<size_t> key, token, digits;
    for (size_t i = 0; i < columns.size(); ++i) {
        const std::string& c = columns[i];
        if (c == kKeyColumn) key = i;
        if (c == "token") token = i;
        if (c == kGuardColumns[0]) digits = i;
        // user_id in a backup maps to this table's key column, serial in the older layout.
        const std::string name = c == kKeyColumn ? layout_->key_column : c;
        // Each given column must exist here, appear once and not be mac. For example, columns
        // user_id, token, token are refused at the second token.
        if (c == "mac" || has.count(name) == 0 ||
            std::count(columns.begin(), columns.end(), c) != 1)
            throw StoreError(backend_->name() + ": the table " + table_ + " has no column " +
                             printable(c) + " to restore (or it is given twice, or is mac)");
        added.columns.push_back(name);
    }
    if (!key || !token) throw StoreError("a backup's rows need the columns user_id and token");
    // The key must be the first column, as dump writes it.
    if (*key != 0) throw StoreError("a backup's rows start with the column user_id");
    // The MAC is appended as a last column and made under this store's binder, since a backup
    // never carries one.
    if (layout_->has_mac) added.columns.emplace_back("mac");
    added.rows.reserve(rows.size());
    for (const auto& row : rows) {
        if (row.size() != columns.size() || !row[*key] || !row[*token])
            throw StoreError("a backup row without its key or token");
        added.rows.push_back(row);
        if (layout_->has_mac)
            added.rows.back().push_back(binder_.mac_to_write(
                table_, *row[*key], *row[*token], digits ? digits_of(row[*digits]) : std::nullopt));
    }
    return insert(std::move(added), error);
}

bool TokenStore::update(const std::string& key, const TokenChange& change) {
    // Each attempt reads the row again, so change is applied to the latest token. A row deleted
    // between attempts returns false.
    for (int attempt = 0; attempt < kUpdateAttempts; ++attempt) {
        std::optional<StoredRow> stored = backend_->read(key, false);
        if (!stored) return false;
        // The guard is taken before usable_token consumes the row. It is passed as both the old
        // and the new guard, since update changes only the token data.
        const RowGuard guard = stored->guard();
        const std::string current = usable_token(key, std::move(*stored));
        const std::string next = change(current);
        // An unchanged token writes nothing and still counts as success.
        if (next == current) return true;
        if (write_change(key, current, guard, next, guard)) return true;
        // Another writer changed the row since it was read: its outcome (an
        // accepted password, a booked failure) must count for this change.
    }
    // After kUpdateAttempts lost races in a row, the change is abandoned unwritten and StoreError
    // is thrown.
    throw StoreError(backend_->name() + ": the row of serial " + printable(key) +
                     " kept changing; gave up after " + std::to_string(kUpdateAttempts) +
                     " attempts");
}

size_t TokenStore::update_batch(const std::vector<std::string>& keys, const RowChange& change,
                                std::vector<std::string>* refused_rows, bool bind_missing) {
    // Checked once for the whole batch, before the transaction opens.
    check_writable();
    Transaction transaction(*backend_);
    const int64_t now = unix_now();
    size_t rewritten = 0;
    for (const auto& key : keys) {
        // Read with true, unlike load and update, inside the batch's transaction.
        std::optional<StoredRow> row = backend_->read(key, true);
        if (!row) continue;  // deleted since it was listed
        if (row->defect != RowDefect::kNone) {  // left alone, named: one bad row stops no batch
            refused_rows->push_back(key);
            continue;
        }
        const std::optional<int> digits = row->guard().digits;
        const RowVerdict verdict = binder_.judge(table_, key, row->token, row->mac, digits);
        // With bind_missing, only a kNoMac row is let through; a kWrongMac row stays refused.
        // refused_rows is written to whenever a row is refused, so it must not be null then.
        const bool binding = bind_missing && verdict == RowVerdict::kNoMac;
        if (refused(verdict) && !binding) {
            refused_rows->push_back(key);
            continue;
        }
        const std::string next = change(key, row->token);
        // A row being bound is written even when change leaves its token alone, because the write
        // adds its MAC.
        if (next == row->token && !binding) continue;
        // The row keeps the digit count it was read with, and the MAC covers that count.
        backend_->write(key, {next, now, binder_.mac_to_write(table_, key, next, digits)});
        ++rewritten;
    }
    transaction.commit();
    return rewritten;
}

size_t TokenStore::rewrite_all(const RowChange& change, std::vector<std::string>* refused_rows,
                               bool bind_missing, size_t* rows, const Progress& progress) {
    // Checked before any scan or write. Binding every row without a MAC is allowed only while the
    // table held no bound row at open.
    if (bind_missing && bound_rows_)
        throw StoreError(backend_->name() + ": the table " + table_ +
                         " holds bound rows: a row without a MAC there may be a copy of another "
                         "user's token data; name the rows to bind once checked (--rows)");
    std::vector<std::string> keys;
    // Keys are collected first, because scan's callback must not use the store while the rows
    // stream.
    scan([&](const ScannedRow& row) { keys.push_back(row.key); });
    if (rows != nullptr) *rows = keys.size();
    // Rows are read again under the write lock, batch by batch: a row a
    // login changed since the scan is judged as it is now.
    backend_->expect_bulk_write(true);
    size_t rewritten = 0;
    // With 12000 keys, the batches are 0 to 5000, 5000 to 10000 and 10000 to 12000, each its own
    // transaction. Progress reports 5000, 10000 and 12000 of 12000. An exception in a later batch
    // leaves the earlier ones committed.
    for (size_t i = 0; i < keys.size(); i += kBatchRows) {
        const size_t end = std::min(keys.size(), i + kBatchRows);
        const std::vector<std::string> batch(keys.begin() + static_cast<std::ptrdiff_t>(i),
                                             keys.begin() + static_cast<std::ptrdiff_t>(end));
        rewritten += update_batch(batch, change, refused_rows, bind_missing);
        if (progress) progress(end, keys.size());
    }
    return rewritten;
}

bool TokenStore::remove(const std::string& key) {
    return backend_->remove(key);
}

void TokenStore::scan(const std::function<void(const ScannedRow&)>& each) {
    // Same verdict rule as dump. ScannedRow holds references, so key and token are valid only
    // during the call to each.
    backend_->scan([&](const std::string& key, StoredRow&& row) {
        const RowVerdict verdict =
            row.defect == RowDefect::kNone
                ? binder_.judge(table_, key, row.token, row.mac, row.guard().digits)
                : RowVerdict::kNotBound;
        each(ScannedRow{key, row.token, row.defect, verdict});
    });
}

}  // namespace karvex_store
