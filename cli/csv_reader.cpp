/*
 * Splits text into CSV rows in one pass: separator_of picks ',' or ';' from the first record, then
 * read_csv gathers bytes into fields. Two lambdas close fields and rows, trimming unquoted fields,
 * dropping blank lines and keeping each row's starting line.
 */
#include "csv_reader.h"

namespace karvex_cli {
namespace {

char separator_of(const std::string& text, size_t start) {
    size_t commas = 0, semicolons = 0;
    bool quoted = false;
    for (size_t i = start; i < text.size() && (quoted || (text[i] != '\n' && text[i] != '\r'));
         ++i) {
        if (text[i] == '"') quoted = !quoted;
        if (!quoted && text[i] == ',') ++commas;
        if (!quoted && text[i] == ';') ++semicolons;
    }
    // Ties go to ','; in a first line a;b,c;d the two semicolons beat one comma.
    return semicolons > commas ? ';' : ',';
}

std::string trimmed(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return s.substr(a, b - a);
}

}  // namespace

bool read_csv(const std::string& text, std::vector<CsvRow>* rows, std::string* error) {
    size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const char sep = separator_of(text, i);
    size_t line = 1;
    CsvRow row{line, {}};
    std::string field;
    bool quoted_field = false, any = false;
    auto end_field = [&] {
        row.fields.push_back(quoted_field ? field : trimmed(field));
        field.clear();
        quoted_field = false;
    };
    auto end_row = [&] {
        end_field();
        // A row with one empty field and no separator, quote or visible character, such as a line
        // of spaces, is a blank line and is dropped.
        const bool blank = row.fields.size() == 1 && row.fields[0].empty() && !any;
        if (!blank) rows->push_back(row);
        row = CsvRow{line, {}};
        any = false;
    };
    while (i < text.size()) {
        const char c = text[i];
        // A quote opens a quoted field only before any other content, so in ab"c it is kept as an
        // ordinary character; leading spaces before it are dropped.
        if (c == '"' && trimmed(field).empty() && !quoted_field) {
            // A quoted field: to its closing quote, "" standing for one quote.
            const size_t start_line = line;
            field.clear();
            quoted_field = any = true;
            for (++i;; ++i) {
                if (i >= text.size()) {
                    *error = "line " + std::to_string(start_line) + ": a quote is not closed";
                    return false;
                }
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                // Line breaks inside quotes still count, so later rows keep their true line
                // numbers.
                if (text[i] == '\n') ++line;
                field += text[i];
            }
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
            continue;
        }
        if (c == sep) {
            end_field();
            any = true;
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            ++line;
            end_row();
            row.line = line;
        } else {
            field += c;
            if (c != ' ' && c != '\t') any = true;
        }
        ++i;
    }
    // Ends a last row that has no line break after it; text ending in a newline adds no empty row.
    if (any || !field.empty() || !row.fields.empty()) end_row();
    return true;
}

}  // namespace karvex_cli
