#include "engine_time.h"

#include "platform.h"

namespace karv {

std::atomic<int32_t> totp_base_year{BASE_YEAR_DEFAULT};

namespace {

std::atomic<UnixClock> clock_source{&karv_platform_unix_seconds};

}  // namespace

void base_year_reset() {
    if (totp_base_year.load() != BASE_YEAR_DEFAULT) totp_base_year.store(BASE_YEAR_DEFAULT);
}

void engine_set_clock_for_testing(UnixClock clock) {
    clock_source.store(clock != nullptr ? clock : &karv_platform_unix_seconds);
}

int64_t unix_time_of_year_start(int64_t year) {
    // Days from 1970-01-01 to year-01-01 in the proleptic Gregorian calendar
    // (the era arithmetic of civil-from-days, for 1 January only). Pure
    // arithmetic: no time zone, no static broken-down-time buffer.
    const int64_t y = year - 1;  // January counts in the previous March-based year
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = 306;  // 1 January is day 306 of the March-based year
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = era * 146097 + doe - 719468;
    return days * 86400;
}

int64_t engine_now(int32_t base_year) {
    const int64_t now = clock_source.load()();
    if (base_year == BASE_YEAR_DEFAULT) return now;
    const int64_t since = now - unix_time_of_year_start(base_year);
    // The Windows build divides the 100-ns tick difference as unsigned, so a
    // base year in the future gives a huge positive time, not a negative one.
    if (KARV_RULES_WINDOWS && since < 0) {
        const uint64_t ticks = static_cast<uint64_t>(since) * 10000000u;
        return static_cast<int64_t>(ticks / 10000000u);
    }
    return since;
}

}  // namespace karv
