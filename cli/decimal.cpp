/*
 * Parses a whole string as a base-10 signed integer with strtoll, refusing empty text, trailing
 * characters and out-of-range values.
 */
#include "decimal.h"

#include <cerrno>
#include <cstdlib>

namespace karvex_cli {

std::optional<int64_t> parse_decimal(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0) return std::nullopt;
    return v;
}

}  // namespace karvex_cli
