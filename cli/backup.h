// The backup file of a token store, as karvex export writes it and karvex
// import restores it: every row with every column its table has (the MAC
// aside, which the store it is restored to makes again), each value the
// exact bytes stored. Two forms:
//
//   JSON  {"karvex_backup": 1, "columns": ["user_id", "token", ...],
//          "rows": [["alice", "<token data>", "1700000000"], ...]}
//         A value is a string (the bytes, when they are UTF-8), null, or
//         {"hex": "..."} for bytes that are not UTF-8. ASCII only.
//   CSV   the line "# karvex backup 1", a header line naming the columns,
//         then one line per row: each value in the display escape (every
//         backslash, control character, bidirectional control and byte
//         that is not UTF-8 as \xNN), which reading reverses exactly; NULL
//         as \N; quoted (RFC 4180) when it holds , ; " or edge spaces.
//
// A column named seed (export --show-seed) is the seed the row's token data
// holds, in hexadecimal, for people; a restore checks it and does not store
// it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "token_store.h"

namespace karvex_cli {

constexpr const char* kSeedColumn = "seed";

struct Backup {
    std::vector<std::string> columns;
    std::vector<karvex_store::Values> rows;
    std::vector<std::string> where;  // each row's place: "line 7", "row 3"
};

// Writes rows as they come, one line each; finish() ends the file.
class BackupWriter {
  public:
    BackupWriter(std::ostream& out, bool json) : out_(out), json_(json) {}
    void row(const std::vector<std::string>& columns, const karvex_store::Values& values);
    void finish();

  private:
    void start(const std::vector<std::string>& columns);
    std::ostream& out_;
    bool json_;
    bool started_ = false, first_row_ = true;
};

// Whether text is a backup (either form), by its first line.
bool is_backup(const std::string& text);

// The backup in text; false with *error naming the line or row.
bool read_backup(const std::string& text, Backup* out, std::string* error);

}  // namespace karvex_cli
