#include "cpu_features.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace karv {
namespace {

#if defined(__x86_64__) || defined(__i386__)
// Bits of CPUID leaf 1 (ECX) and leaf 7 (EBX, ECX); all zero when a leaf is
// not there.
struct CpuidBits {
    unsigned leaf1_c = 0, leaf7_b = 0, leaf7_c = 0;
};

CpuidBits ask_cpuid() {
    CpuidBits bits;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d)) bits.leaf1_c = c;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
        bits.leaf7_b = b;
        bits.leaf7_c = c;
    }
    return bits;
}

// Asked once: under a hypervisor every CPUID instruction is a trip out of
// the guest, and a process start is short.
const CpuidBits& read_cpuid() {
    static const CpuidBits bits = ask_cpuid();
    return bits;
}

bool has(unsigned word, unsigned bit) {
    return (word & (1u << bit)) != 0;
}

bool detect_ssse3() {
    return has(read_cpuid().leaf1_c, 9);
}

bool detect_sha_ni() {
    const CpuidBits& bits = read_cpuid();
    return has(bits.leaf1_c, 9) && has(bits.leaf1_c, 19) &&
           has(bits.leaf7_b, 29);  // SSSE3, SSE4.1, SHA
}

bool detect_aes_ni() {
    const CpuidBits& bits = read_cpuid();
    return has(bits.leaf1_c, 25) && has(bits.leaf1_c, 9) &&
           has(bits.leaf1_c, 19);  // AES, SSSE3, SSE4.1
}

bool detect_vaes_avx2() {
    const CpuidBits& bits = read_cpuid();
    if (!detect_aes_ni() || !has(bits.leaf1_c, 27)) return false;  // OSXSAVE
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 0x6) != 0x6) return false;            // XMM and YMM state saved by the OS
    return has(bits.leaf7_b, 5) && has(bits.leaf7_c, 9);  // AVX2, VAES
}
#else
bool detect_ssse3() {
    return false;
}
bool detect_sha_ni() {
    return false;
}
bool detect_aes_ni() {
    return false;
}
bool detect_vaes_avx2() {
    return false;
}
#endif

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
