// The alphabet run of a Base64 text, sixteen characters at a time with
// SSSE3. Callers check cpu_has_ssse3() first and finish the text (the last
// few characters, pads and line breaks) with the scalar rules.
#pragma once

#include <cstddef>
#include <cstdint>

namespace karv {

// The number of leading characters, a multiple of 16, that are all in the
// Base64 alphabet ('=' and line breaks end the run).
size_t base64_ssse3_alphabet_run(const char* text, size_t length);

// Decodes the first `chars` characters (a multiple of 16, all in the
// alphabet) into 3·chars/4 bytes. Each 16 characters are written as one
// 16-byte store, so out must have 4 bytes of room past the decoded bytes.
void base64_ssse3_decode_run(const char* text, size_t chars, uint8_t* out);

}  // namespace karv
