#include "store_access.h"

#include <iostream>

#include "progress.h"

namespace karvex_cli {

const RowBinder& row_binder() {
    static const RowBinder binder = karvex_store::row_binder_from_environment();
    return binder;
}

bool row_binding_active() {
    return row_binder().active();
}

std::unique_ptr<TokenStore> open_token_store(const std::string& db, StoreOpen mode) {
    if (db.empty())
        throw StoreError(
            "no store named: give --db (an SQLite file or a postgresql:// URI) or set "
            "KARVEX_DB");
    karvex_store::StoreSettings settings;
    settings.binder = row_binder();
    settings.warn = [](const std::string& warning) {
        std::cerr << "karvex: warning: " << warning << "\n";
    };
    return karvex_store::open_token_store(db, mode, settings);
}

size_t rewrite_all(TokenStore& store, const karvex_store::RowChange& change,
                   std::vector<std::string>* refused, bool bind_missing, size_t* rows) {
    return store.rewrite_all(change, refused, bind_missing, rows, progress);
}

}  // namespace karvex_cli
