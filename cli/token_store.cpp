/*
 * Chooses the store backend from the form of its name, and rewrites every row of a store in
 * batches. rewrite_all first gathers all serials with scan, then passes them to update_batch in
 * slices of kBatchRows. Each slice is its own transaction. The progress bar advances after each
 * slice.
 */
#include "token_store.h"

#include <algorithm>

#include "progress.h"

namespace karvex_cli {

bool is_postgres_uri(const std::string& name) {
    // rfind at position 0 tests for a prefix only.
    return name.rfind("postgresql://", 0) == 0 || name.rfind("postgres://", 0) == 0;
}

std::unique_ptr<TokenStore> open_token_store(const std::string& name, StoreOpen mode) {
    if (name.empty())
        throw StoreError(
            "no store named: give --db (an SQLite file or a postgresql:// URI) or set "
            "KARVEX_DB");
    // Only these two URI prefixes pick PostgreSQL here; any other name, including a "host=..."
    // string, is opened as an SQLite path.
    if (is_postgres_uri(name)) return open_postgres_store(name, mode);
    return open_sqlite_store(name, mode);
}

size_t rewrite_all(TokenStore& store,
                   const std::function<std::string(const std::string&, const std::string&)>& change,
                   std::vector<std::string>* refused, bool bind_missing, size_t* rows) {
    std::vector<std::string> serials;
    // Serials are collected before any rewrite, so a row added after the scan is not rewritten in
    // this run.
    store.scan([&](const std::string& serial, const std::string&, const char*) {
        serials.push_back(serial);
    });
    // This counts rows as scanned; rows gone by the time their batch runs are still counted here.
    if (rows != nullptr) *rows = serials.size();
    size_t rewritten = 0;
    // Example: with 12000 serials the batches cover 0 to 5000, 5000 to 10000 and 10000 to 12000,
    // and progress reports 5000, 10000 and then 12000 of 12000.
    for (size_t i = 0; i < serials.size(); i += kBatchRows) {
        const size_t end = std::min(serials.size(), i + kBatchRows);
        const std::vector<std::string> batch(serials.begin() + static_cast<std::ptrdiff_t>(i),
                                             serials.begin() + static_cast<std::ptrdiff_t>(end));
        rewritten += store.update_batch(batch, change, refused, bind_missing);
        progress(end, serials.size());
    }
    return rewritten;
}

}  // namespace karvex_cli
