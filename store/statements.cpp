// The statements of a layout, written once for both databases. Parameters
// are numbered in the order the *_parameters() functions give them, without
// gaps (PostgreSQL wants every number it is given to appear).
#include <string>

#include "store_backend.h"

namespace karvex_store {
namespace {

class Numbering {
  public:
    explicit Numbering(char marker) : marker_(marker) {}
    std::string next() { return marker_ + std::to_string(++n_); }

  private:
    char marker_;
    int n_ = 0;
};

// "SET token = ?1, updated = ?2, mac = ?3 WHERE user_id = ?4": the part
// that write and write_if_unchanged share.
std::string write_text(const Layout& l, Numbering& n) {
    std::string sql = "UPDATE " + l.table + " SET token = " + n.next();
    if (l.has_updated) sql += ", updated = " + n.next();
    if (l.has_mac) sql += ", mac = " + n.next();
    sql += " WHERE " + l.key_column + " = ";
    return sql + n.next();
}

}  // namespace

Statements statements_for(const Layout& l, char marker) {
    // Each number taken in its own statement: the order in which the
    // operands of one + expression are evaluated is unspecified.
    Statements s;
    const std::string mac = l.has_mac ? "mac" : "NULL";
    s.read = "SELECT token, " + mac + " FROM " + l.table + " WHERE " + l.key_column + " = " +
             Numbering(marker).next();
    s.read_for_update = s.read + " FOR UPDATE";
    Numbering w(marker);
    s.write = write_text(l, w);
    Numbering c(marker);
    s.write_if_unchanged = write_text(l, c);
    s.write_if_unchanged += " AND token = " + c.next();
    s.remove =
        "DELETE FROM " + l.table + " WHERE " + l.key_column + " = " + Numbering(marker).next();
    s.scan = "SELECT " + l.key_column + ", token, " + mac + " FROM " + l.table + " ORDER BY " +
             l.key_column;
    s.scan_all = "SELECT " + l.key_column + ", token, " + mac + ", * FROM " + l.table +
                 " ORDER BY " + l.key_column;
    return s;
}

Parameters write_parameters(const Layout& l, const std::string& key, const RowWrite& row,
                            const std::string* expected) {
    Parameters p{row.token};
    if (l.has_updated) p.emplace_back(std::to_string(row.updated));
    if (l.has_mac) p.push_back(row.mac);
    p.emplace_back(key);
    if (expected != nullptr) p.emplace_back(*expected);
    return p;
}

std::vector<std::string> insert_columns(const Layout& l) {
    std::vector<std::string> columns{l.key_column, "token"};
    if (l.has_updated) columns.emplace_back("updated");
    if (l.has_mac) columns.emplace_back("mac");
    return columns;
}

std::string insert_text(const Layout& l, const std::vector<std::string>& columns, char marker) {
    Numbering n(marker);
    std::string names, values;
    for (const auto& column : columns) {
        names += (names.empty() ? "" : ", ") + column;
        values += (values.empty() ? "" : ", ") + n.next();
    }
    return "INSERT INTO " + l.table + " (" + names + ") VALUES (" + values + ")";
}

Parameters insert_parameters(const Layout& l, const std::string& key, const RowWrite& row) {
    Parameters p{key, row.token};
    if (l.has_updated) p.emplace_back(std::to_string(row.updated));
    if (l.has_mac) p.push_back(row.mac);
    return p;
}

}  // namespace karvex_store
