/*
 * Finds and repairs the store's table through StoreBackend. find picks the current table or the
 * tool's older one from the catalogue, makes the current one under kCreate, and reports which
 * optional columns it has. create_table, add_column and add_bound_index each let a failed
 * statement pass only when a later catalogue check (has_column, has_index) shows the table, column
 * or index is there anyway. Those checks swallow StoreError and answer false, so the first error
 * is rethrown. add_guard adds only the guard columns that are missing.
 */
#include "store_schema.h"

namespace karvex_store {
namespace {

// IF NOT EXISTS lets a table made by another process between find's look and this statement pass.
// The table is made with updated and mac, so find on a fresh table reports both as present.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS karvex_tokens (user_id TEXT PRIMARY KEY, token TEXT NOT NULL, "
    "updated BIGINT, mac TEXT, digits INTEGER, unlock_failures INTEGER, unlock_since BIGINT, "
    "last_ok TEXT, last_wrong TEXT)";

// The partial index is named after the table, for example karvex_tokens_bound for the current one.
std::string bound_index(const Layout& layout) {
    return layout.table + "_bound";
}

}  // namespace

Layout StoreSchema::find(StoreOpen mode) {
    auto tables = backend_.table_columns({kTable, kOldToolTable});
    // Only an empty catalogue under kCreate gets a table. It is then read again so the checks
    // below see the new table's columns.
    if (tables.empty() && mode == StoreOpen::kCreate) {
        create_table();
        tables = backend_.table_columns({kTable});
    }
    // Two entries mean both the current and the older table exist. Neither is chosen, so no rows
    // are read from the wrong one.
    if (tables.size() == 2)
        throw StoreError(backend_.name() +
                         ": holds both the table tokens (the karvex tool's older layout) and "
                         "karvex_tokens; move the rows of one into the other or drop it, then "
                         "run again (karvex store migrate does not merge tables)");
    if (tables.empty())
        throw StoreError(backend_.name() + ": there is no table " + kTable +
                         " (karvex store init makes it)");
    Layout layout;
    // The older table keeps its own name and its key column serial; otherwise Layout's defaults
    // stand.
    if (tables.count(kOldToolTable) != 0) {
        layout.table = kOldToolTable;
        layout.key_column = "serial";
    }
    // Exactly one table is left at this point, so begin() is that table.
    const auto& columns = tables.begin()->second;
    if (columns.count(layout.key_column) == 0 || columns.count("token") == 0)
        throw StoreError(backend_.name() + ": the table " + layout.table + " has no " +
                         layout.key_column + " or no token column: not a token table");
    layout.has_updated = columns.count("updated") != 0;
    layout.has_mac = columns.count("mac") != 0;
    // has_guard stays true only when every guard column is present. One missing column is enough
    // for add_guard to run.
    layout.has_guard = true;
    for (const char* column : kGuardColumns) layout.has_guard &= columns.count(column) != 0;
    return layout;
}

void StoreSchema::add_guard(Layout& layout) {
    if (layout.has_guard) return;
    // The columns are read again because has_guard is false when even one guard column is missing.
    // Only the absent ones are added; an empty result tries them all.
    const auto tables = backend_.table_columns({layout.table});
    for (size_t i = 0; i < kGuardColumnCount; ++i)
        if (tables.empty() || tables.begin()->second.count(kGuardColumns[i]) == 0)
            add_column(layout, kGuardColumns[i], kGuardColumnTypes[i],
                       "cannot add the columns that keep digit counts and password memory");
    layout.has_guard = true;
}

// has_column and has_index are asked after a failure: a failure to answer
// leaves that one standing (inside a PostgreSQL transaction, every
// statement after it fails).
bool StoreSchema::has_column(const std::string& table, const std::string& column) {
    try {
        const auto tables = backend_.table_columns({table});
        return !tables.empty() && tables.begin()->second.count(column) != 0;
    } catch (const StoreError&) {
        return false;
    }
}

bool StoreSchema::has_index(const std::string& table, const std::string& index) {
    try {
        return backend_.find_index(table, index) == StoreBackend::Index::kPresent;
    } catch (const StoreError&) {
        return false;
    }
}

void StoreSchema::create_table() {
    try {
        backend_.execute(kCreateTable, "cannot create the table karvex_tokens");
    } catch (const StoreError&) {
        // Two processes creating it at once: the loser of PostgreSQL's
        // catalogue race finds the table there all the same.
        if (!has_column(kTable, "user_id")) throw;
    }
    // The fresh table gets its bound-row index as a requirement, so a failure that leaves no index
    // stands.
    add_bound_index(Layout(), Need::kRequired);
}

void StoreSchema::add_bound_index(const Layout& layout, Need need) {
    if (!layout.has_mac) return;
    const std::string index = bound_index(layout);
    const StoreBackend::Index found = backend_.find_index(layout.table, index);
    if (found == StoreBackend::Index::kPresent) return;
    if (found == StoreBackend::Index::kNotOurs && need == Need::kIfAllowed) return;
    try {
        backend_.execute("CREATE INDEX " + index + " ON " + layout.table + " (" +
                             layout.key_column + ") WHERE mac IS NOT NULL",
                         "cannot create the index of bound rows");
    } catch (const StoreError&) {
        // Another process making it at the same moment; or, on opening, no
        // right to (a read-only file): the question reads the table then,
        // slowly but rightly.
        if (need == Need::kRequired && !has_index(layout.table, index)) throw;
    }
}

void StoreSchema::add_column(const Layout& layout, const std::string& column,
                             const std::string& type, const char* what) {
    try {
        backend_.execute("ALTER TABLE " + layout.table + " ADD COLUMN " + column + " " + type,
                         what);
    } catch (const StoreError&) {
        // Only a column found present afterwards excuses the failure. has_column answers false
        // when it cannot look, so the original error is rethrown.
        if (!has_column(layout.table, column)) throw;
    }
}

}  // namespace karvex_store
