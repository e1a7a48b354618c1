// Random filler for the noise fields of a TokenState. Nothing reads the
// noise back; it makes every seal of the same state a different text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace karv {

// Fills n bytes from the operating system's random source.
void noise_fill(uint8_t* out, size_t n);

}  // namespace karv
