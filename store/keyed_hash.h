// HMAC-SHA-256 as the store writes it into its columns (a row's MAC, the
// password memory): 64 lower-case hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace karvex_store {

std::string hmac_sha256_hex(const uint8_t* key, size_t key_length, const std::string& message);

}  // namespace karvex_store
