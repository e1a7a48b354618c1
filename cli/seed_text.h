// Seeds as users hold them. Base32 in any case, grouped with spaces or
// dashes, with or without '=' padding (as apps and oathtool show it);
// hexadecimal with or without spaces. The encoding is never guessed: a
// "hex:" or "base32:" prefix names it, or the caller does. Error messages
// never repeat the seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace karvex_cli {

enum class SeedEncoding { kNone, kHex, kBase32 };

// "hex", "base32" (any case); kNone for anything else.
SeedEncoding seed_encoding_named(const std::string& name);

// Decodes text; a prefix wins over `encoding`. False with *error when the
// encoding is unknown or the text is not valid in it.
bool parse_seed(const std::string& text, SeedEncoding encoding, std::vector<uint8_t>* seed,
                std::string* error);

}  // namespace karvex_cli
