// karvex store migrate: a store of an older layout moved to the one table,
// in one transaction. Binding is never laundered: a row's MAC names its
// table, so only a MAC that holds under the old name is carried to the new
// one; a row without a MAC stays without, and a row whose MAC fails keeps
// it and stays refused.
#include "key_file.h"
#include "store_backend.h"
#include "store_schema.h"
#include "token_store.h"

namespace karvex_store {

Migration TokenStore::migrate() {
    StoreSchema schema(*backend_);
    const Layout found = schema.find(StoreOpen::kExisting);
    if (found.table == kOldToolTable) {
        try {
            return move_tool_table(found);
        } catch (...) {
            backend_->use(found);
            throw;
        }
    }
    Migration m;
    if (found.has_updated && found.has_mac) return m;
    // The PHP library's table from before: only columns are missing.
    m.from = Migration::From::kNoUpdated;
    Transaction transaction(*backend_);
    if (!found.has_updated)
        schema.add_column(found, "updated", "BIGINT", "cannot add the column updated");
    if (!found.has_mac) schema.add_column(found, "mac", "TEXT", "cannot add the column mac");
    schema.add_bound_index(Layout(), StoreSchema::Need::kRequired);
    transaction.commit();
    backend_->use(Layout());
    return m;
}

Migration TokenStore::move_tool_table(const Layout& old) {
    Migration m;
    m.from = Migration::From::kToolTable;
    Transaction transaction(*backend_);
    backend_->use(old);
    backend_->lock_table();  // no login writes the old table while it moves
    std::vector<NewRow> carried;  // rows whose MAC holds
    bool bound_rows = false;
    backend_->scan([&](const std::string& key, StoredRow&& row) {
        ++m.rows;
        bound_rows = bound_rows || row.mac.has_value();
        const std::optional<int> digits = row.guard().digits;
        const RowVerdict verdict = row.defect == RowDefect::kNone
                                       ? binder_.judge(old.table, key, row.token, row.mac, digits)
                                       : RowVerdict::kWrongMac;
        if (verdict == RowVerdict::kBound)
            carried.push_back({key, std::move(row.token), digits});
        else if (verdict == RowVerdict::kWrongMac && row.mac)
            ++m.refused;
        else
            ++m.unbound;
    });
    if (bound_rows && !binder_.active())
        throw StoreError(backend_->name() +
                         ": rows of the table tokens carry MACs, which name their table: "
                         "moving them needs the store key (" KARV_STORE_KEY_ENV
                         " or " KARV_STORE_KEY_SYSTEM_FILE "); nothing changed");
    StoreSchema(*backend_).create_table();
    backend_->execute(std::string("INSERT INTO karvex_tokens (user_id, token, updated, mac, digits) "
                                  "SELECT serial, token, ") +
                          (old.has_updated ? "updated" : "NULL") + ", " +
                          (old.has_mac ? "mac" : "NULL") + ", " +
                          (old.has_guard ? "digits" : "NULL") + " FROM tokens",
                      "cannot copy the rows to karvex_tokens");
    backend_->execute("DROP TABLE tokens", "cannot drop the table tokens");
    const Layout current;
    backend_->use(current);
    const int64_t now = unix_now();
    for (const auto& row : carried)
        backend_->write(row.key, {row.token, now, binder_.mac(kTable, row.key, row.token, row.digits)});
    m.rebound = carried.size();
    transaction.commit();
    table_ = kTable;
    return m;
}

}  // namespace karvex_store
