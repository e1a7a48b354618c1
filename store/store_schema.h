// Which table a store keeps, decided once for both databases: the current
// one (karvex_tokens), or the tool's older one (tokens, keyed by serial)
// read and written as it is; never both. Made when missing, and given a
// column when it lacks one.
//
// A table with a mac column keeps a partial index of its bound rows,
// <table>_bound on the key column WHERE mac IS NOT NULL: whether any row is
// bound (asked by every process that opens the store) is then answered
// from an index that is empty while nothing is bound, not by reading the
// table.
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

    // CREATE TABLE for the current layout, with its index of bound rows;
    // another process making them at the same moment is no failure.
    void create_table();

    // Whether failing to make the index of bound rows is an error.
    enum class Need {
        kRequired,   // making or moving the table
        kIfAllowed,  // opening it: a role that may not make it works without
    };
    // The index of bound rows, made when the layout has a mac column and
    // the catalogue shows no such index (CREATE INDEX takes a lock on the
    // table, so it is not run on every open).
    void add_bound_index(const Layout& layout, Need need);

    // ALTER TABLE ... ADD COLUMN; another process adding it at the same
    // moment is no failure.
    void add_column(const Layout& layout, const std::string& column, const std::string& type,
                    const char* what);

    // Adds the guard columns the layout lacks (RowGuard): tables from
    // before them keep working, and get them on first use.
    void add_guard(Layout& layout);

  private:
    bool has_column(const std::string& table, const std::string& column);
    bool has_index(const std::string& table, const std::string& index);
    StoreBackend& backend_;
};

}  // namespace karvex_store
