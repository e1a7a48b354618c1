#include "noise.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "crypto/bytes.h"
#include "crypto/sm4.h"
#include "platform.h"

namespace karv {

namespace {

// The system's random source or, without it, a clock mix.
void draw(uint8_t* out, size_t n) {
    size_t filled = karv_platform_random(out, n);
    if (filled == n) return;
    // Without a kernel source the texts must still differ from seal to seal:
    // mix the clock with a process-wide counter (the noise carries no secret).
    static std::atomic<uint64_t> counter{0};
    const auto ticks =
        static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    uint64_t x = ticks ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    for (; filled < n; ++filled) {
        x += 0x9E3779B97F4A7C15ull;  // splitmix64 step
        uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        out[filled] = static_cast<uint8_t>(z ^ (z >> 31));
    }
}

// The kernel's source costs about 3 ns a byte here, more than the rest of a
// seal: each thread keys SM4 once from it and fills its pool with SM4 in
// counter mode (a few nanoseconds a byte on AES-NI hardware). The pool holds
// a few seals' worth: a tool process or a sign-in seals once or twice, and
// a larger first fill was most of its engine work. A forked child starts a
// new generation with a new key, so that parent and child never hand out
// the same bytes.
std::atomic<uint64_t> generation{1};

void child_after_fork() {
    generation.fetch_add(1);
}

struct Pool {
    uint8_t bytes[512];
    size_t used = sizeof bytes;
    uint64_t generation = 0;
    uint64_t counter = 0;
    Sm4Key key{};
};

thread_local Pool pool;

void refill(Pool& p, uint64_t current) {
    if (p.generation != current) {
        uint8_t key[16];
        draw(key, sizeof key);
        sm4_key_for_encrypt(key, &p.key);
        secure_wipe(key, sizeof key);
        p.generation = current;
        p.counter = 0;
    }
    for (size_t i = 0; i < sizeof p.bytes; i += 16) {
        store_u64_le(p.bytes + i, p.counter++);
        store_u64_le(p.bytes + i + 8, current);
    }
    sm4_ecb_process(&p.key, static_cast<int32_t>(sizeof p.bytes), p.bytes, p.bytes);
    p.used = 0;
}

}  // namespace

void noise_fill(uint8_t* out, size_t n) {
    static const bool fork_watch = karv_platform_watch_fork(&child_after_fork) != 0;
    if (n > sizeof pool.bytes || !fork_watch) return draw(out, n);
    const uint64_t current = generation.load(std::memory_order_relaxed);
    if (pool.generation != current || pool.used + n > sizeof pool.bytes) refill(pool, current);
    std::memcpy(out, pool.bytes + pool.used, n);
    std::memset(pool.bytes + pool.used, 0, n);  // each byte is handed out once
    pool.used += n;
}

}  // namespace karv
