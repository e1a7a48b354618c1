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

bool detect_aes_ni() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    return (c & (1u << 25)) != 0 && (c & (1u << 9)) != 0 && (c & (1u << 19)) != 0;
#else
    return false;
#endif
}

std::atomic<bool> force_portable{false};

}  // namespace

bool cpu_has_sha_ni() {
    static const bool available = detect_sha_ni();
    return available && !force_portable.load(std::memory_order_relaxed);
}

bool cpu_has_aes_ni() {
    static const bool available = detect_aes_ni();
    return available && !force_portable.load(std::memory_order_relaxed);
}

void cpu_force_portable(bool portable) {
    force_portable.store(portable);
}

}  // namespace karv
