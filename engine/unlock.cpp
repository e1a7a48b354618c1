// Karv_UnLocked: lifts a lock on a matching password. Unlike verification
// there is no lock gate, and the caller's window is used as given.
#include "call_frame.h"
#include "engine_time.h"
#include "export_guard.h"
#include "karvex.h"
#include "search.h"

namespace karv {
namespace {

int32_t unlock_token(char* token, int window, const char* password) {
    CallFrame f;
    if (!password_length_ok(password)) return KARV_ERR_OTP_LENGTH;
    otp_copy_in(password, f.password);
    if (frame_open_token(f, token) != 0) return KARV_ERR_DATA;
    if (!f.is_v2()) return KARV_ERR_NEED_V2;
    if (frame_decode_seed(f) != 0) return KARV_ERR_DATA;

    const int32_t drift = state_get_drift(f.state);
    const int64_t now = engine_now(totp_base_year.load());
    const uint32_t step = frame_build_working(f);
    const uint64_t time = drifted_search_time(now, drift, step);
    const uint32_t replay_limit = state_get_last_accepted(f.state);

    SearchOutcome outcome;
    const int32_t rc = search_window(f.working, f.seed, f.seed_length, time, window, f.password,
                                     replay_limit, outcome);
    const int32_t result = frame_book_outcome(f, rc, outcome, now);
    if (result == 0 && outcome.used != 0)
        params_set_counter(f.stored, static_cast<int32_t>(outcome.used));
    if (frame_write_back(f, token) != 0) return KARV_ERR_DATA;
    return result;
}

}  // namespace
}  // namespace karv

extern "C" KARV_API int Karv_UnLocked(char* token, int window, const char* password) {
    if (token == nullptr || password == nullptr) {
        karv::base_year_reset();  // the common exit covers this return too
        return KARV_ERR_NULL_ARG;
    }
    return karv::guarded([&] { return karv::unlock_token(token, window, password); });
}
