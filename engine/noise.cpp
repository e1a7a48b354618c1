#include "noise.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace karv {

void noise_fill(uint8_t* out, size_t n) {
    size_t filled = 0;
    while (filled < n) {
        const ssize_t got = getrandom(out + filled, n - filled, 0);
        if (got > 0) {
            filled += static_cast<size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            break;
        }
    }
    if (filled == n) return;
    // Without a kernel source the texts must still differ from seal to seal:
    // mix the clock with a process-wide counter (the noise carries no secret).
    static std::atomic<uint64_t> counter{0};
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t x = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 30) ^
                 (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    for (; filled < n; ++filled) {
        x += 0x9E3779B97F4A7C15ull;  // splitmix64 step
        uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        out[filled] = static_cast<uint8_t>(z ^ (z >> 31));
    }
}

}  // namespace karv
