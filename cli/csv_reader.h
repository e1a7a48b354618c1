// A CSV reader for seed files as vendors and tools write them (RFC 4180):
// quoted fields with doubled quotes and line breaks inside, ',' or ';' as
// the separator (whichever the first line uses outside quotes), CRLF or LF,
// a UTF-8 byte order mark at the start. Fields are trimmed of surrounding
// spaces unless quoted.
#pragma once

#include <string>
#include <vector>

namespace karvex_cli {

struct CsvRow {
    size_t line = 0;  // where the row starts, from 1
    std::vector<std::string> fields;
};

// Every non-empty row of text; false with *error (naming the line) for an
// unterminated quote.
bool read_csv(const std::string& text, std::vector<CsvRow>* rows, std::string* error);

}  // namespace karvex_cli
