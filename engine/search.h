// The window search shared by verification, synchronisation and unlocking.
#pragma once

#include <cstdint>

namespace karv {

struct SearchOutcome {
    int matched = 0;    // 1 when a password in the window was accepted
    uint32_t used = 0;  // U: the moving-factor value the match used up
    int32_t drift = 0;  // D: written only by time-based matches
};

// Searches the window around `time` (time-based) or ahead of the record's
// counter (event-based) for password, whose length is the digit count.
// replay_limit 0 disables the replay check; a value is a replay when it is
// not above the limit. Returns 0, KARV_ERR_REPLAY or
// KARV_ERR_NO_MATCH. `out.drift` keeps its value unless a time-based step
// matched. A negative window tries nothing.
int32_t search_window(const uint8_t* record, const uint8_t* seed, int32_t seed_length,
                      uint64_t time, int32_t window, const char* password, uint32_t replay_limit,
                      SearchOutcome& out);

// The time step of a record in seconds; a time-based record carrying 0
// would divide by zero, so 0 reads as 30 seconds.
uint32_t search_step_seconds(const uint8_t* record);

}  // namespace karv
