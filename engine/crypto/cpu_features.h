// Runtime detection of the CPU features the hashes, ciphers and codecs use,
// read once. Tests may force the portable code to cover both paths.
#pragma once

namespace karv {

// True when the x86 SHA extensions (with SSSE3 and SSE4.1) are usable and
// not disabled by cpu_force_portable.
bool cpu_has_sha_ni();

// True when SSSE3 is usable and not disabled (the Base64 decoder's run).
bool cpu_has_ssse3();

// True when AES-NI (with SSSE3 and SSE4.1) is usable and not disabled.
bool cpu_has_aes_ni();

// True when VAES and AVX2 (with OS support for 256-bit state) are usable.
bool cpu_has_vaes_avx2();

// Makes every accelerated path fall back to portable code (tests only).
void cpu_force_portable(bool portable);

// Keeps the 128-bit accelerated paths but disables the 256-bit ones (tests).
void cpu_force_narrow(bool narrow);

}  // namespace karv
