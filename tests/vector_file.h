// Reads the test vector files in tests/vectors: "[NAME]" section lines,
// records of "Key = value" lines separated by blank lines, '#' comments.
// A quoted value is ASCII text; anything else is hexadecimal.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace karv::test {

struct VectorRecord {
    std::string section;
    // The file's line number of the record's first field line.
    int line = 0;  // where the record starts, for failure messages
    std::map<std::string, std::string> fields;

    // A missing field throws, so a malformed vector fails loudly instead of testing an empty
    // value.
    const std::string& text(const std::string& key) const {
        auto it = fields.find(key);
        if (it == fields.end()) throw std::runtime_error("missing field " + key);
        return it->second;
    }
    bool has(const std::string& key) const { return fields.count(key) != 0; }

    std::vector<uint8_t> bytes(const std::string& key) const {
        const std::string& v = text(key);
        // A quoted value loses its first and last character: the value "abc" in quotes gives the
        // three bytes a, b and c.
        if (!v.empty() && v.front() == '"') return {v.begin() + 1, v.end() - 1};
        std::vector<uint8_t> out;
        // Hex digits are read in pairs; an odd trailing digit is dropped, so "0a1" gives one byte
        // 0x0a, and a non-hex pair makes stoul throw.
        for (size_t i = 0; i + 1 < v.size(); i += 2)
            out.push_back(static_cast<uint8_t>(std::stoul(v.substr(i, 2), nullptr, 16)));
        return out;
    }
    std::string str(const std::string& key) const {
        auto b = bytes(key);
        return {b.begin(), b.end()};
    }
    long long number(const std::string& key) const { return std::stoll(text(key)); }
    // Splits the value on whitespace into separate words.
    std::vector<std::string> words(const std::string& key) const {
        std::istringstream in(text(key));
        std::vector<std::string> out;
        for (std::string w; in >> w;) out.push_back(w);
        return out;
    }
};

inline std::vector<VectorRecord> read_vectors(const std::string& name) {
    const std::string path = std::string(KARVEX_VECTOR_DIR) + "/" + name;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<VectorRecord> out;
    std::string section;
    VectorRecord current;
    int line_no = 0;
    // Only records with at least one field are kept, so repeated blank lines or a section header
    // after a blank line add no empty record.
    auto flush = [&] {
        if (!current.fields.empty()) out.push_back(current);
        current = VectorRecord{};
    };
    for (std::string line; std::getline(in, line);) {
        ++line_no;
        if (line.empty()) {
            flush();
            continue;
        }
        // A comment must start in column 0 and does not end the record around it.
        if (line[0] == '#') continue;
        if (line[0] == '[') {
            flush();
            // The section name is the text between '[' and the first ']'.
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        // The separator is the first " = " on the line, so a value may itself contain " = ".
        const auto eq = line.find(" = ");
        if (eq == std::string::npos) throw std::runtime_error(path + ": bad line " + line);
        // The section and start line are taken when a record's first field is read.
        if (current.fields.empty()) {
            current.section = section;
            current.line = line_no;
        }
        // A repeated key overwrites the earlier value.
        current.fields[line.substr(0, eq)] = line.substr(eq + 3);
    }
    // Keeps a final record that has no blank line after it.
    flush();
    return out;
}

// Writes two lower-case digits per byte, high nibble first.
inline std::string to_hex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}
inline std::string to_hex(const std::vector<uint8_t>& v) {
    return to_hex(v.data(), v.size());
}

}  // namespace karv::test
