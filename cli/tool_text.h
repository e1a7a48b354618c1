// Small renderings every command shares: an engine result code, bytes in
// hexadecimal, an engine time for a person.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace karvex_cli {

// "KARV_ERR_REPLAY (0xf00005)"
std::string result_text(int code);

// Upper-case hexadecimal.
std::string hex_of(const std::vector<uint8_t>& bytes);

// Engine time on the 1970 scale as a UTC date: "1700000000 (2023-11-14
// 22:13:20 UTC)".
std::string utc_when(uint32_t seconds);

// Fills out from the kernel's random source; false when it fails.
bool random_bytes(std::vector<uint8_t>& out);

}  // namespace karvex_cli
