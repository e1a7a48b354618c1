/*
 * Writes and reads the store's backup file in both forms, JSON and CSV. BackupWriter streams rows
 * as they come: its first row() (or finish() when there are none) calls start() to write the mark
 * and header from that row's columns, and finish() closes the JSON array. read_backup picks the
 * reader by whether the text begins with the CSV mark. Both readers fill Backup with the column
 * names, the rows and a "line N" or "row N" label for each row, so later errors can name the
 * place. Values round-trip exactly: in JSON as a string, null or {"hex"}, in CSV through the
 * printable escape, with \N for NULL.
 */
#include "backup.h"

#include <nlohmann/json.hpp>

#include "csv_reader.h"
#include "printable.h"

namespace karvex_cli {
namespace {

using karvex_store::Values;
using nlohmann::json;

constexpr const char* kCsvMark = "# karvex backup 1";
constexpr const char* kJsonMark = "karvex_backup";
constexpr int kVersion = 1;

// A value in JSON: the string itself when it is UTF-8 (nlohmann's dump
// refuses other bytes, which is how they are told apart).
json json_value(const std::optional<std::string>& value) {
    // JSON null stands for a NULL column, which value_of_json turns back into nullopt.
    if (!value) return nullptr;
    json text = *value;
    try {
        (void)text.dump();
        return text;
    } catch (const json::type_error&) {
        // Each byte becomes two lowercase hex digits, high nibble first: the byte 0xc3 becomes
        // "c3".
        static const char* digits = "0123456789abcdef";
        std::string hex;
        for (unsigned char c : *value) {
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        return json{{"hex", hex}};
    }
}

bool value_of_json(const json& j, std::optional<std::string>* out) {
    if (j.is_null()) {
        *out = std::nullopt;
        return true;
    }
    if (j.is_string()) {
        *out = j.get<std::string>();
        return true;
    }
    // Only an object of exactly one member, "hex", holding a string is accepted; any other object,
    // a number or a boolean fails the row.
    if (!j.is_object() || j.size() != 1 || !j.contains("hex") || !j["hex"].is_string())
        return false;
    const std::string hex = j["hex"].get<std::string>();
    // The length must be even, and only the lowercase digits json_value writes are taken: "ab"
    // gives one byte, while "AB" or "abc" is refused.
    if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    *out = bytes;
    return true;
}

std::string csv_value(const std::optional<std::string>& value) {
    if (!value) return "\\N";
    const std::string shown = karvex_store::printable(*value);
    // A field is quoted when it holds a comma, semicolon or quote, or starts or ends with a space;
    // inner quotes are doubled, so a"b is written as "a""b".
    const bool quote = shown.find_first_of(",;\"") != std::string::npos ||
                       (!shown.empty() && (shown.front() == ' ' || shown.back() == ' '));
    if (!quote) return shown;
    std::string out = "\"";
    for (char c : shown) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

bool read_json(const std::string& text, Backup* out, std::string* error) {
    // With exceptions off, malformed text comes back as a discarded value instead of throwing.
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains(kJsonMark)) {
        *error = "not a backup in JSON";
        return false;
    }
    // The member must equal the number 1 exactly; 2, or the string "1", is refused.
    if (doc[kJsonMark] != kVersion) {
        *error = "a backup of another version than " + std::to_string(kVersion);
        return false;
    }
    // A top-level member other than the mark, columns and rows makes the whole backup fail rather
    // than being ignored.
    for (const auto& [name, value] : doc.items())
        if (name != kJsonMark && name != "columns" && name != "rows") {
            *error = "the backup's member '" + karvex_store::printable(name) + "' is unknown";
            return false;
        }
    const json& columns = doc.value("columns", json());
    const json& rows = doc.value("rows", json());
    if (!columns.is_array() || !rows.is_array()) {
        *error = "a backup needs columns and rows (arrays)";
        return false;
    }
    for (const auto& c : columns) {
        if (!c.is_string()) {
            *error = "a column name that is not a string";
            return false;
        }
        out->columns.push_back(c.get<std::string>());
    }
    size_t n = 0;
    for (const auto& row : rows) {
        const std::string where = "row " + std::to_string(++n);
        Values values;
        // Each row must be an array with as many values as there are columns; the first value that
        // does not convert stops the loop.
        bool ok = row.is_array() && row.size() == out->columns.size();
        for (size_t i = 0; ok && i < row.size(); ++i) {
            values.emplace_back();
            ok = value_of_json(row[i], &values.back());
        }
        if (!ok) {
            *error = where + ": expected " + std::to_string(out->columns.size()) +
                     " values, each a string, null or {\"hex\": ...}";
            return false;
        }
        out->rows.push_back(std::move(values));
        out->where.push_back(where);
    }
    return true;
}

bool read_csv_backup(const std::string& text, Backup* out, std::string* error) {
    std::vector<CsvRow> rows;
    // Skips the mark line. Without a newline, find gives npos, npos + 1 wraps to 0, and the whole
    // text is read.
    if (!read_csv(text.substr(text.find('\n') + 1), &rows, error)) return false;
    // A file with nothing after the mark reads as an empty backup, with no columns and no rows.
    if (rows.empty()) return true;
    out->columns = rows[0].fields;
    for (size_t r = 1; r < rows.size(); ++r) {
        // Lines counted in the file, past the mark.
        const std::string where = "line " + std::to_string(rows[r].line + 1);
        if (rows[r].fields.size() != out->columns.size()) {
            *error = where + ": expected " + std::to_string(out->columns.size()) + " fields";
            return false;
        }
        Values values;
        for (const auto& field : rows[r].fields) {
            values.emplace_back();
            // \N is tested before unescaping, so it alone means NULL.
            if (field == "\\N") {
                values.back() = std::nullopt;
            } else if (std::string value; karvex_store::from_printable(field, &value)) {
                values.back() = std::move(value);
            } else {
                *error = where + ": a field that is not in the backup's escape (\\xNN)";
                return false;
            }
        }
        out->rows.push_back(std::move(values));
        out->where.push_back(where);
    }
    return true;
}

}  // namespace

void BackupWriter::start(const std::vector<std::string>& columns) {
    started_ = true;
    if (json_) {
        // The header is written by hand so the rows can follow one at a time; dump's last
        // argument, true, escapes everything beyond ASCII.
        out_ << "{\"" << kJsonMark << "\": " << kVersion
             << ", \"columns\": " << json(columns).dump(-1, ' ', true) << ", \"rows\": [";
        return;
    }
    out_ << kCsvMark << "\n";
    for (size_t i = 0; i < columns.size(); ++i) out_ << (i ? "," : "") << csv_value(columns[i]);
    out_ << "\n";
}

void BackupWriter::row(const std::vector<std::string>& columns, const Values& values) {
    if (!started_) start(columns);
    if (json_) {
        json row = json::array();
        for (const auto& v : values) row.push_back(json_value(v));
        // The first row is preceded by a newline only, every later one by a comma and a newline.
        out_ << (first_row_ ? "\n" : ",\n") << row.dump(-1, ' ', true);
    } else {
        for (size_t i = 0; i < values.size(); ++i) out_ << (i ? "," : "") << csv_value(values[i]);
        out_ << "\n";
    }
    first_row_ = false;
}

void BackupWriter::finish() {
    // An export with no rows still gets a header: the CSV mark and an empty header line, or JSON
    // with empty columns and an open rows array that the next line closes.
    if (!started_) start({});
    if (json_) out_ << "\n]}\n";
}

bool is_backup(const std::string& text) {
    // The CSV mark must begin the text. JSON may follow leading whitespace and only needs the
    // quoted mark somewhere; read_json does the full check.
    if (text.rfind(kCsvMark, 0) == 0) return true;
    const size_t start = text.find_first_not_of(" \t\r\n");
    return start != std::string::npos && text[start] == '{' &&
           text.find(std::string("\"") + kJsonMark + "\"") != std::string::npos;
}

bool read_backup(const std::string& text, Backup* out, std::string* error) {
    // The same CSV test as is_backup. Anything else goes to the JSON reader, which reports text
    // that is not JSON as "not a backup in JSON".
    return text.rfind(kCsvMark, 0) == 0 ? read_csv_backup(text, out, error)
                                        : read_json(text, out, error);
}

}  // namespace karvex_cli
