// The exported functions that need no token: version text and base year.
#include "engine_time.h"
#include "karvex.h"

extern "C" KARV_API const char* Karv_GetVer(void) {
    return "V1.0.1";
}

extern "C" KARV_API int Karv_TotpSetUTCyear(int year) {
    // No upper bound: a year after the current one gives a negative engine
    // time, which the searches treat as any other moving factor.
    if (year >= karv::BASE_YEAR_DEFAULT) karv::totp_base_year.store(year);
    return 0;
}
