#include "noise.h"

#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace karv {

namespace {

// The kernel's random source, in one call or (without it) a clock mix.
void draw(uint8_t* out, size_t n) {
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

// A system call per seal costs more than the rest of the seal: draw 4 KiB
// at a time per thread. A forked child starts a new generation and draws
// afresh, so that parent and child never hand out the same bytes.
std::atomic<uint64_t> generation{1};

void child_after_fork() {
    generation.fetch_add(1);
}

struct Pool {
    uint8_t bytes[4096];
    size_t used = sizeof bytes;
    uint64_t generation = 0;
};

thread_local Pool pool;

}  // namespace

void noise_fill(uint8_t* out, size_t n) {
    static const bool fork_watch = pthread_atfork(nullptr, nullptr, &child_after_fork) == 0;
    if (n > sizeof pool.bytes || !fork_watch) return draw(out, n);
    const uint64_t current = generation.load(std::memory_order_relaxed);
    if (pool.generation != current || pool.used + n > sizeof pool.bytes) {
        draw(pool.bytes, sizeof pool.bytes);
        pool.used = 0;
        pool.generation = current;
    }
    std::memcpy(out, pool.bytes + pool.used, n);
    std::memset(pool.bytes + pool.used, 0, n);  // each byte is handed out once
    pool.used += n;
}

}  // namespace karv
