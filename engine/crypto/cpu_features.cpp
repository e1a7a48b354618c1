#include "cpu_features.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace karv {
namespace {

bool detect_sha_ni() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && (b & (1u << 29)) != 0;
#else
    return false;
#endif
}

bool detect_ssse3() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 9)) != 0;
#else
    return false;
#endif
}

bool detect_aes_ni() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    return (c & (1u << 25)) != 0 && (c & (1u << 9)) != 0 && (c & (1u << 19)) != 0;
#else
    return false;
#endif
}

bool detect_vaes_avx2() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!detect_aes_ni() || !__get_cpuid(1, &a, &b, &c, &d)) return false;
    if ((c & (1u << 27)) == 0) return false;  // OSXSAVE
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 0x6) != 0x6) return false;  // XMM and YMM state saved by the OS
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b & (1u << 5)) != 0 && (c & (1u << 9)) != 0;  // AVX2, VAES
#else
    return false;
#endif
}

std::atomic<bool> force_portable{false};
std::atomic<bool> force_narrow{false};

}  // namespace

bool cpu_has_sha_ni() {
    static const bool available = detect_sha_ni();
    return available && !force_portable.load(std::memory_order_relaxed);
}

bool cpu_has_ssse3() {
    static const bool available = detect_ssse3();
    return available && !force_portable.load(std::memory_order_relaxed);
}

bool cpu_has_aes_ni() {
    static const bool available = detect_aes_ni();
    return available && !force_portable.load(std::memory_order_relaxed);
}

bool cpu_has_vaes_avx2() {
    static const bool available = detect_vaes_avx2();
    return available && !force_portable.load(std::memory_order_relaxed) &&
           !force_narrow.load(std::memory_order_relaxed);
}

void cpu_force_narrow(bool narrow) {
    force_narrow.store(narrow);
}

void cpu_force_portable(bool portable) {
    force_portable.store(portable);
}

}  // namespace karv
