#include <cstring>

#include "bytes.h"

namespace karv {

void secure_wipe(void* p, std::size_t n) {
    if (p == nullptr || n == 0) return;
    std::memset(p, 0, n);
    // The empty asm with a memory clobber makes the stores observable.
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace karv
