// The statements of a layout, written once for both databases. Parameters
// are numbered in the order the *_parameters() functions give them, without
// gaps (PostgreSQL wants every number it is given to appear).
#include <charconv>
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
// that write and write_if_unchanged share; with_guard: a change's guard
// columns (all but digits) too.
std::string write_text(const Layout& l, Numbering& n, bool with_guard) {
    std::string sql = "UPDATE " + l.table + " SET token = " + n.next();
    if (l.has_updated) sql += ", updated = " + n.next();
    if (l.has_mac) sql += ", mac = " + n.next();
    if (with_guard && l.has_guard)
        for (size_t i = 1; i < kGuardColumnCount; ++i)
            sql += std::string(", ") + kGuardColumns[i] + " = " + n.next();
    sql += " WHERE " + l.key_column + " = ";
    return sql + n.next();
}

// ", digits, unlock_failures, ..." or the same number of NULLs.
std::string guard_list(const Layout& l) {
    std::string list;
    for (const char* column : kGuardColumns) list += std::string(", ") + (l.has_guard ? column : "NULL");
    return list;
}

std::optional<int64_t> number(const std::optional<std::string>& text) {
    int64_t value = 0;
    if (!text) return std::nullopt;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

std::optional<std::string> text_of(int64_t value) {
    return value != 0 ? std::optional<std::string>(std::to_string(value)) : std::nullopt;
}

}  // namespace

std::optional<int> digits_of(const std::optional<std::string>& text) {
    const auto d = number(text);
    if (!d || *d < 5 || *d > 8) return std::nullopt;
    return static_cast<int>(*d);
}

RowGuard StoredRow::guard() const {
    RowGuard g;
    if (guard_columns.size() != kGuardColumnCount) return g;
    // A digit count outside 5 to 8 is no count the engine knows: the
    // default stands, and a bound row's MAC (which covers the text) fails.
    g.digits = digits_of(guard_columns[0]);
    g.unlock_failures = number(guard_columns[1]).value_or(0);
    g.unlock_since = number(guard_columns[2]).value_or(0);
    g.last_ok = guard_columns[3];
    g.last_wrong = guard_columns[4];
    return g;
}

Statements statements_for(const Layout& l, char marker) {
    // Each number taken in its own statement: the order in which the
    // operands of one + expression are evaluated is unspecified.
    Statements s;
    const std::string mac = l.has_mac ? "mac" : "NULL";
    s.read = "SELECT token, " + mac + guard_list(l) + " FROM " + l.table + " WHERE " + l.key_column + " = " +
             Numbering(marker).next();
    s.read_for_update = s.read + " FOR UPDATE";
    Numbering w(marker);
    s.write = write_text(l, w, false);
    Numbering c(marker);
    s.write_if_unchanged = write_text(l, c, true);
    s.write_if_unchanged += " AND token = " + c.next();
    // A wrong unlock may leave the token data as it was: the count it
    // raised is compared as well, so two of them are never counted as one.
    if (l.has_guard)
        s.write_if_unchanged +=
            " AND COALESCE(unlock_failures, 0) = CAST(" + c.next() + " AS BIGINT)";
    s.remove =
        "DELETE FROM " + l.table + " WHERE " + l.key_column + " = " + Numbering(marker).next();
    if (l.has_mac) s.any_bound = "SELECT 1 FROM " + l.table + " WHERE mac IS NOT NULL LIMIT 1";
    s.scan = "SELECT " + l.key_column + ", token, " + mac + guard_list(l) + " FROM " + l.table + " ORDER BY " +
             l.key_column;
    s.scan_all = "SELECT " + l.key_column + ", token, " + mac + guard_list(l) + ", * FROM " +
                 l.table + " ORDER BY " + l.key_column;
    return s;
}

Parameters write_parameters(const Layout& l, const std::string& key, const RowWrite& row,
                            const Expected* expected) {
    Parameters p{row.token};
    if (l.has_updated) p.emplace_back(std::to_string(row.updated));
    if (l.has_mac) p.push_back(row.mac);
    if (expected != nullptr && l.has_guard) {
        p.push_back(text_of(row.guard.unlock_failures));
        p.push_back(text_of(row.guard.unlock_since));
        p.push_back(row.guard.last_ok);
        p.push_back(row.guard.last_wrong);
    }
    p.emplace_back(key);
    if (expected != nullptr) {
        p.emplace_back(expected->token);
        if (l.has_guard) p.emplace_back(std::to_string(expected->unlock_failures));
    }
    return p;
}

std::vector<std::string> insert_columns(const Layout& l) {
    std::vector<std::string> columns{l.key_column, "token"};
    if (l.has_updated) columns.emplace_back("updated");
    if (l.has_mac) columns.emplace_back("mac");
    if (l.has_guard) columns.emplace_back(kGuardColumns[0]);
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

Parameters insert_parameters(const Layout& l, const NewRow& row, int64_t updated,
                             const std::optional<std::string>& mac) {
    Parameters p{row.key, row.token};
    if (l.has_updated) p.emplace_back(std::to_string(updated));
    if (l.has_mac) p.push_back(mac);
    if (l.has_guard)
        p.push_back(row.digits ? std::optional<std::string>(std::to_string(*row.digits))
                               : std::nullopt);
    return p;
}

}  // namespace karvex_store
