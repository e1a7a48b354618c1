// Decimal numbers read from files and arguments: the whole text, digits
// with an optional sign, in range of int64_t; never a wrapped value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace karvex_cli {

std::optional<int64_t> parse_decimal(const std::string& text);

}  // namespace karvex_cli
