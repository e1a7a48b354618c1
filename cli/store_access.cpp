/*
 * Opens token stores for every command with the same settings, and hands bulk rewrites to the
 * store with the progress bar. The row binder is built from the environment on first use and kept
 * for the run; warnings go to standard error. The store name that karvex.conf gave is kept in a
 * function-local string, so store_named_by_config must run before open_token_store for that name
 * to skip the password warning.
 */
#include "store_access.h"

#include <iostream>

#include "progress.h"
#include "store_name.h"

namespace karvex_cli {

const RowBinder& row_binder() {
    // A function-local static is built once, on the first call; if building it throws, the next
    // call tries again.
    static const RowBinder binder = karvex_store::row_binder_from_environment();
    return binder;
}

bool row_binding_active() {
    return row_binder().active();
}

namespace {

std::string& config_store() {
    static std::string db;
    return db;
}

void warn(const std::string& warning) {
    std::cerr << "karvex: warning: " << warning << "\n";
}

}  // namespace

void store_named_by_config(const std::string& db) {
    config_store() = db;
}

std::unique_ptr<TokenStore> open_token_store(const std::string& db, StoreOpen mode) {
    if (db.empty())
        throw StoreError(
            "no store named: give --db (an SQLite file, or a PostgreSQL postgresql:// URI or "
            "host=... dbname=... string) or set KARVEX_DB");
    // An exact string match: the config's store spelled any other way is still warned about.
    if (db != config_store() && karvex_store::store_name_has_password(db))
        warn(
            "the store's name gives a password, which others may see (ps, the environment): "
            "keep it in ~/.pgpass, or the file PGPASSFILE names");
    karvex_store::StoreSettings settings;
    settings.binder = row_binder();
    settings.warn = warn;
    return karvex_store::open_token_store(db, mode, settings);
}

size_t rewrite_all(TokenStore& store, const karvex_store::RowChange& change,
                   std::vector<std::string>* refused, bool bind_missing, size_t* rows) {
    return store.rewrite_all(change, refused, bind_missing, rows, progress);
}

}  // namespace karvex_cli
