// The engine's time scale: whole seconds since 00:00:00 UTC on 1 January of
// the process-wide base year (1970 unless Karv_TotpSetUTCyear chose another
// year for the next verifying call).
#pragma once

#include <atomic>
#include <cstdint>

namespace karv {

constexpr int32_t BASE_YEAR_DEFAULT = 1970;

// Process-wide; atomic so that concurrent calls are not a data race, though
// callers that set a year must still serialise their calls.
extern std::atomic<int32_t> totp_base_year;

// The common exit's first step: the base year back to 1970.
void base_year_reset();

// Seconds from 1 January of base_year, 00:00:00 UTC, to now; negative for a
// base year in the future.
int64_t engine_now(int32_t base_year);

// Seconds from 1970-01-01 00:00:00 UTC to 1 January of year, 00:00:00 UTC.
int64_t unix_time_of_year_start(int64_t year);

// Tests replace the clock with a function of their own; nullptr restores
// the system clock.
using UnixClock = int64_t (*)();
void engine_set_clock_for_testing(UnixClock clock);

}  // namespace karv
