// Runtime detection of the CPU features the hashes and ciphers can use,
// read once. Tests may force the portable code to cover both paths.
#pragma once

namespace karv {

// True when the x86 SHA extensions (with SSSE3 and SSE4.1) are usable and
// not disabled by cpu_force_portable.
bool cpu_has_sha_ni();

// True when AES-NI (with SSSE3 and SSE4.1) is usable and not disabled.
bool cpu_has_aes_ni();

// Makes every accelerated path fall back to portable code (tests only).
void cpu_force_portable(bool portable);

}  // namespace karv
