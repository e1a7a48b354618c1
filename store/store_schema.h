// Which table a store keeps, decided once for both databases: the current
// one (karvex_tokens), or the tool's older one (tokens, keyed by serial)
// read and written as it is; never both. Made when missing, and given a
// column when it lacks one.
#pragma once

#include <string>

#include "store_backend.h"

namespace karvex_store {

class StoreSchema {
  public:
    explicit StoreSchema(StoreBackend& backend) : backend_(backend) {}

    // The layout of the store's table. With kCreate a store without one
    // gets the current table; with kExisting that is an error.
    Layout find(StoreOpen mode);

    // CREATE TABLE for the current layout; another process making it at
    // the same moment is no failure.
    void create_table();

    // ALTER TABLE ... ADD COLUMN; another process adding it at the same
    // moment is no failure.
    void add_column(const Layout& layout, const std::string& column, const std::string& type,
                    const char* what);

    // Adds the guard columns the layout lacks (RowGuard): tables from
    // before them keep working, and get them on first use.
    void add_guard(Layout& layout);

  private:
    bool has_column(const std::string& table, const std::string& column);
    StoreBackend& backend_;
};

}  // namespace karvex_store
