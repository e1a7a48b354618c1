/*
 * Reads and writes TokenState and TokenParams fields as little-endian values at fixed offsets. The
 * failure budget and the lock time together form the lockout. state_count_failure spends a failure
 * and stamps the lock time on the last one. state_is_locked sees the spent low nibble, and
 * state_expire_lock refills the budget once the lock is old enough.
 */
#include "token_state.h"

#include <cstring>

#include "crypto/bytes.h"
#include "crypto/codecs.h"

namespace karv {

uint32_t state_magic(const uint8_t* s) {
    return load_u32_le(s + state_off::kMagic);
}

// Drift is kept as a 32-bit two's-complement pattern: -2 is stored as 0xFFFFFFFE and reads back as
// -2.
int32_t state_get_drift(const uint8_t* s) {
    return static_cast<int32_t>(load_u32_le(s + state_off::kDriftSteps));
}

void state_set_drift(uint8_t* s, int32_t steps) {
    store_u32_le(s + state_off::kDriftSteps, static_cast<uint32_t>(steps));
}

uint32_t state_lock_time(const uint8_t* s) {
    return load_u32_le(s + state_off::kLockTime);
}

uint8_t state_failure_budget(const uint8_t* s) {
    return s[state_off::kFailureBudget];
}

bool state_is_locked(const uint8_t* s) {
    return (s[state_off::kFailureBudget] & 0x0F) == 0;
}

void state_reset_failures(uint8_t* s) {
    const uint8_t allowed = s[state_off::kFailureBudget] >> 4;
    store_u32_le(s + state_off::kLockTime, 0);
    // Multiplying the allowed count by 0x11 copies it into both nibbles, so 10 allowed gives 0xAA,
    // a full budget, with the lock time cleared.
    s[state_off::kFailureBudget] = static_cast<uint8_t>(allowed * 0x11);
}

void state_count_failure(uint8_t* s, uint32_t now) {
    const uint8_t budget = s[state_off::kFailureBudget];
    const uint8_t left = budget & 0x0F;
    // An already locked state keeps its first lock time. The last remaining failure, as in 0xA1,
    // becomes 0xA0 with the lock time set to now.
    if (left == 0) return;
    if (left == 1) store_u32_le(s + state_off::kLockTime, now);
    s[state_off::kFailureBudget] = static_cast<uint8_t>((budget & 0xF0) | (left - 1));
}

bool state_expire_lock(uint8_t* s, uint32_t now) {
    // Unsigned difference: a clock that went back past lock_time wraps to a
    // large value and lifts the lock.
    const uint32_t elapsed = now - state_lock_time(s);
    // A lock stamped at 1000 still holds at 87400 (elapsed 86400) and lifts from 87401 on.
    if (elapsed <= LOCK_SECONDS) return false;
    state_reset_failures(s);
    return true;
}

uint32_t state_get_last_accepted(const uint8_t* s) {
    return load_u32_le(s + state_off::kLastAccepted);
}

void state_set_last_accepted(uint8_t* s, uint32_t value) {
    store_u32_le(s + state_off::kLastAccepted, value);
}

void state_decode_seed(const uint8_t* s, uint8_t* seed_out, int32_t* seed_count) {
    // seed_hex is not terminated when it fills its field: read a bounded copy.
    char hex[state_off::kSeedHexCapacity + 1] = {};
    std::memcpy(hex, s + state_off::kSeedHex, state_off::kSeedHexCapacity);
    uint8_t scratch[64] = {};
    int32_t capacity = *seed_count < 64 ? *seed_count : 64;
    (void)hex_decode(hex, scratch, &capacity);
    // The count comes from the text's length, clipped to the caller's capacity: 40 hex characters
    // give 20 bytes.
    int32_t count = static_cast<int32_t>(std::strlen(hex) / 2);
    if (count > *seed_count) count = *seed_count;
    std::memcpy(seed_out, scratch, static_cast<size_t>(count));
    *seed_count = count;
    secure_wipe(hex, sizeof hex);
    secure_wipe(scratch, sizeof scratch);
}

// Both marks must match; a record without them counts as absent.
bool params_is_framed(const uint8_t* p) {
    return p[params_off::kOpenMark] == PARAMS_MARK && p[params_off::kCloseMark] == PARAMS_MARK;
}

void params_init_default(uint8_t* p) {
    std::memset(p, 0, PARAMS_SIZE);
    p[params_off::kTimeStep] = DEFAULT_TIME_STEP;
}

void params_copy_framed(uint8_t* target, const uint8_t* source) {
    if (params_is_framed(source)) {
        std::memcpy(target, source, PARAMS_SIZE);
    } else {
        // Only the time step is set; the target's other bytes are left as they were.
        target[params_off::kTimeStep] = DEFAULT_TIME_STEP;
    }
}

int32_t params_counter(const uint8_t* p) {
    return static_cast<int32_t>(load_u32_le(p + params_off::kCounter));
}

void params_set_counter(uint8_t* p, int32_t counter) {
    store_u32_le(p + params_off::kCounter, static_cast<uint32_t>(counter));
}

size_t params_seed_text(const uint8_t* p, char* out) {
    const char* text = reinterpret_cast<const char*>(p + params_off::kSeedText);
    const size_t n = bounded_strlen(text, params_off::kSeedTextCapacity);
    std::memcpy(out, text, n);
    out[n] = '\0';
    return n;
}

}  // namespace karv
