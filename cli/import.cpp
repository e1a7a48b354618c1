// karvex import: bulk enrolment from a vendor's seed file.
//
// CSV rows "serial,seed[,kind[,algorithm[,step-or-counter]]]"; kind is totp
// or hotp (a parameter record), empty for none; the seed is hexadecimal or
// Base32. Every row is checked and enrolled first; the accepted rows are then
// stored in one transaction, so nothing is ever half-written.
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <unordered_set>

#include "commands.h"
#include "karvex.h"
#include "key_check.h"
#include "token_store.h"
#include "token_view.h"

namespace karvex_cli {
namespace {

std::vector<std::string> split_csv(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ',')) {
        while (!field.empty() && (field.back() == ' ' || field.back() == '\r')) field.pop_back();
        while (!field.empty() && field.front() == ' ') field.erase(field.begin());
        fields.push_back(field);
    }
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    return fields;
}

bool decode_seed(const std::string& text, std::vector<uint8_t>& seed) {
    std::vector<uint8_t> buffer(text.size() + 8);
    int size = static_cast<int>(buffer.size());
    if (hex_decode(text.c_str(), buffer.data(), &size) == 0) {
        seed.assign(buffer.begin(), buffer.begin() + size);
        return true;
    }
    const int n = base32_decode(text.c_str(), buffer.data());
    if (n <= 0) return false;
    seed.assign(buffer.begin(), buffer.begin() + n);
    return true;
}

// Parses one row into a request; an empty return means accepted.
std::string check_row(const std::vector<std::string>& f, EnrolRequest& request) {
    if (f.size() < 2 || f.size() > 5)
        return "expected 2 to 5 fields, found " + std::to_string(f.size());
    request.serial = f[0];
    if (request.serial.size() < 4) return "serial number shorter than 4 characters";
    if (!decode_seed(f[1], request.seed)) return "seed is neither hexadecimal nor Base32";
    const std::string kind = f.size() > 2 ? f[2] : "";
    if (kind == "totp" || kind == "hotp") {
        request.with_record = true;
        request.time_based = kind == "totp";
    } else if (!kind.empty()) {
        return "unknown kind '" + kind + "' (totp, hotp or empty)";
    }
    if (f.size() > 3 && !f[3].empty()) {
        request.algorithm = algorithm_code(f[3]);
        if (request.algorithm < 0) return "unknown algorithm '" + f[3] + "'";
    }
    if (f.size() > 4 && !f[4].empty()) {
        try {
            size_t used = 0;
            const long long value = std::stoll(f[4], &used);
            if (used != f[4].size()) throw std::invalid_argument("trailing");
            if (request.time_based)
                request.step = static_cast<int>(value);
            else
                request.counter = value;
        } catch (const std::exception&) {
            return "step or counter '" + f[4] + "' is not a number";
        }
    }
    return {};
}

bool stderr_is_terminal() {
    static const bool terminal = isatty(STDERR_FILENO);
    return terminal;
}

void progress(size_t done, size_t total) {
    // Drawn on a terminal only, and only when a percent is complete.
    if (!stderr_is_terminal() || total == 0 ||
        (done * 100 / total == (done - 1) * 100 / total && done != total))
        return;
    const size_t width = 40, filled = width * done / total;
    std::cerr << "\r[" << std::string(filled, '#') << std::string(width - filled, ' ') << "] "
              << done << "/" << total << (done == total ? "\n" : "") << std::flush;
}

}  // namespace

int run_import(const std::string& db, const std::string& csv_path) {
    if (!require_state_key()) return kExitBadInput;
    std::ifstream in(csv_path);
    if (!in) {
        std::cerr << "karvex: cannot read " << csv_path << "\n";
        return kExitBadInput;
    }
    std::string error;
    auto store = open_token_store(db, StoreOpen::kCreate);
    // The serials already stored, read once: one query per row would cost
    // more than enrolling it.
    std::unordered_set<std::string> stored;
    store->scan(
        [&](const std::string& serial, const std::string&, const char*) { stored.insert(serial); });

    std::vector<std::pair<size_t, std::string>> lines;
    std::string line;
    for (size_t number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        if (number == 1 && line.rfind("serial", 0) == 0) continue;  // a header row
        lines.emplace_back(number, line);
    }

    std::vector<std::pair<std::string, std::string>> accepted;
    accepted.reserve(lines.size());
    std::unordered_set<std::string> seen;
    seen.reserve(lines.size());
    size_t rejected = 0, done = 0;
    for (const auto& [number, text] : lines) {
        EnrolRequest request;
        std::string reason = check_row(split_csv(text), request);
        if (reason.empty() && !seen.insert(request.serial).second)
            reason = "serial repeated in the file";
        if (reason.empty() && stored.count(request.serial) != 0)
            reason = "serial already in the store";
        std::string token;
        if (reason.empty()) enrol_token(request, &token, &reason);  // sets reason when refused
        if (reason.empty()) {
            accepted.emplace_back(request.serial, token);
        } else {
            ++rejected;
            if (stderr_is_terminal()) std::cerr << "\r";
            std::cerr << "row " << number << ": rejected: " << reason << "\n";
        }
        progress(++done, lines.size());
    }
    if (!accepted.empty() && !store->insert_all(accepted, &error)) {
        std::cerr << "karvex: nothing imported: " << error << "\n";
        return kExitBadInput;
    }
    std::cout << "imported " << accepted.size() << ", rejected " << rejected << " of "
              << lines.size() << " rows\n";
    return rejected == 0 ? kExitOk : kExitRefused;
}

}  // namespace karvex_cli
