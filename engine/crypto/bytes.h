// Fixed-width integer access to byte arrays and secret wiping.
//
// Every multi-byte field the engine reads or writes goes through these
// helpers: records are plain byte arrays, never cast to structs, so the code
// holds on any alignment and any host byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace karv {

inline uint32_t load_u32_le(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline void store_u32_le(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint32_t load_u32_be(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

inline void store_u32_be(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline uint64_t load_u64_be(const uint8_t* p) {
    return uint64_t{load_u32_be(p)} << 32 | load_u32_be(p + 4);
}

inline void store_u64_be(uint8_t* p, uint64_t v) {
    store_u32_be(p, static_cast<uint32_t>(v >> 32));
    store_u32_be(p + 4, static_cast<uint32_t>(v));
}

inline void store_u64_le(uint8_t* p, uint64_t v) {
    store_u32_le(p, static_cast<uint32_t>(v));
    store_u32_le(p + 4, static_cast<uint32_t>(v >> 32));
}

inline uint32_t rotl32(uint32_t x, unsigned n) {
    return (x << (n & 31)) | (x >> ((32 - n) & 31));
}
inline uint32_t rotr32(uint32_t x, unsigned n) {
    return (x >> (n & 31)) | (x << ((32 - n) & 31));
}
inline uint64_t rotr64(uint64_t x, unsigned n) {
    return (x >> (n & 63)) | (x << ((64 - n) & 63));
}

// Overwrites secrets in a way the optimiser may not drop as a dead store:
// the empty asm with a memory clobber makes the stores observable. Inline,
// so that small fixed-size wipes on the hot path cost a few stores.
inline void secure_wipe(void* p, std::size_t n) {
    if (p == nullptr || n == 0) return;
    __builtin_memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

// Length of a NUL-terminated text, reading at most max bytes.
inline std::size_t bounded_strlen(const char* s, std::size_t max) {
    return strnlen(s, max);
}

}  // namespace karv
