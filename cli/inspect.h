// karvex code and karvex inspect: reading a token, never changing it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace karvex_cli {

struct CodeOptions {
    std::string target;  // token data, a serial with --db, or "-"
    std::optional<int64_t> at;
    int digits = 6;
    std::string db;
};

struct InspectOptions {
    std::string target;
    bool show_seed = false, json = false;
    std::string db;
};

int run_code(const CodeOptions& o);
int run_inspect(const InspectOptions& o);

}  // namespace karvex_cli
