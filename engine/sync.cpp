// Karv_SyncTime: finds a drifting token in a wide window and stores where it
// was found, so that later narrow searches find it again.
#include "call_frame.h"
#include "engine_time.h"
#include "export_guard.h"
#include "karvex.h"
#include "search.h"

namespace karv {
namespace {

constexpr int32_t SYNC_WINDOW = 60;

int32_t sync_time(char* token, const char* password) {
    CallFrame f;
    if (!password_length_ok(password)) return KARV_ERR_OTP_LENGTH;
    otp_copy_in(password, f.password);
    if (frame_open_token(f, token) != 0) return KARV_ERR_DATA;
    if (!f.is_v2()) return KARV_ERR_NEED_V2;
    const int64_t now = engine_now(totp_base_year.load());
    if (state_is_locked(f.state) && !state_expire_lock(f.state, static_cast<uint32_t>(now)))
        return KARV_ERR_LOCKED;
    if (frame_decode_seed(f) != 0) return KARV_ERR_DATA;

    const uint32_t replay_limit = state_get_last_accepted(f.state);
    frame_build_working(f);
    SearchOutcome outcome;  // drift starts at 0: event-based matches store 0
    const int32_t rc = search_window(f.working, f.seed, f.seed_length, static_cast<uint64_t>(now),
                                     SYNC_WINDOW, f.password, replay_limit, outcome);
    const int32_t result = frame_book_outcome(f, rc, outcome, now);
    if (result == 0) {
        state_set_drift(f.state, outcome.drift);
        if (outcome.used != 0) params_set_counter(f.stored, static_cast<int32_t>(outcome.used));
    }
    if (frame_write_back(f, token) != 0) return KARV_ERR_DATA;
    return result;
}

}  // namespace
}  // namespace karv

extern "C" KARV_API int Karv_SyncTime(char* token, const char* password) {
    if (token == nullptr || password == nullptr) {
        karv::base_year_reset();  // the common exit covers this return too
        return KARV_ERR_NULL_ARG;
    }
    return karv::guarded([&] { return karv::sync_time(token, password); });
}
