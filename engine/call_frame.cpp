/*
 * Runs the shared steps of a verifying call on one stack frame. frame_open_token copies the token
 * text and unseals it into state and the carried record, so it must come first. frame_decode_seed
 * and frame_build_working then read those fields. frame_book_outcome updates the state from the
 * search, and frame_write_back reseals it into the caller's buffer.
 */
#include "call_frame.h"

#include <cstring>

#include "crypto/bytes.h"
#include "engine_time.h"
#include "karvex.h"
#include "token_seal.h"

namespace karv {

CallFrame::~CallFrame() {
    base_year_reset();
    secure_wipe(state, sizeof state);
    secure_wipe(stored, sizeof stored);
    secure_wipe(working, sizeof working);
    secure_wipe(seed, sizeof seed);
    secure_wipe(text, text_length + 1);  // the copy never reaches past its NUL
    secure_wipe(password, sizeof password);
}

bool password_length_ok(const char* password) {
    if (password == nullptr) return false;
    // Reading up to PASSWORD_MAX + 1 bytes lets a 9-character password measure 9 and fail, instead
    // of being cut to 8 and passing.
    const size_t n = bounded_strlen(password, PASSWORD_MAX + 1);
    return n >= PASSWORD_MIN && n <= PASSWORD_MAX;
}

void otp_copy_in(const char* password, char* buffer) {
    const size_t n = bounded_strlen(password, PASSWORD_MAX);
    // Bytes past n are not written here, so the buffer must arrive zeroed for the copy to end at
    // the password's own NUL.
    std::memcpy(buffer, password, n);
    buffer[PASSWORD_MAX] = '\0';
}

int32_t frame_open_token(CallFrame& f, const char* token) {
    // The length is kept so the destructor and frame_write_back know how far the copy reaches.
    f.text_length = token_copy_in(token, f.text);
    return token_unseal(f.text, f.state, f.stored);
}

int32_t frame_decode_seed(CallFrame& f) {
    f.seed_length = static_cast<int32_t>(sizeof f.seed);
    state_decode_seed(f.state, f.seed, &f.seed_length);
    // A framed record lowers the seed minimum, so a 10-byte seed passes only when the token
    // carries parameters.
    const int32_t minimum = f.carries_params() ? SEED_BYTES_MIN_WITH_PARAMS : SEED_BYTES_MIN_PLAIN;
    return f.seed_length < minimum ? KARV_ERR_DATA : 0;
}

uint32_t frame_build_working(CallFrame& f) {
    params_init_default(f.working);
    params_copy_framed(f.working, f.stored);
    return search_step_seconds(f.working);
}

uint64_t drifted_search_time(int64_t now, int32_t drift_steps, uint32_t step_seconds) {
    // drift_steps is widened to 64 bits first, so a negative drift stays negative: now 1000, drift
    // -2, step 30 gives 940.
    return static_cast<uint64_t>(now + int64_t{drift_steps} * step_seconds);
}

int32_t frame_book_outcome(CallFrame& f, int32_t search_result, const SearchOutcome& outcome,
                           int64_t now) {
    if (search_result == 0 && outcome.matched == 1) {
        state_reset_failures(f.state);
        // A used value of 0 leaves the last accepted value as it was.
        if (outcome.used != 0) state_set_last_accepted(f.state, outcome.used);
        return 0;
    }
    // The failure time is stored as the low 32 bits of now.
    state_count_failure(f.state, static_cast<uint32_t>(now));
    return state_is_locked(f.state) ? KARV_ERR_LOCKED : search_result;
}

int32_t frame_write_back(CallFrame& f, char* token) {
    // Well-formed token data always comes back at its own length; should the
    // new text ever be longer than the one that came in, it is not written,
    // since the caller's buffer may end right after the old text.
    char text[TOKEN_TEXT_MAX + 1];
    const int32_t rc = token_reseal(f.state, f.carries_params() ? f.stored : nullptr, text);
    const size_t length = bounded_strlen(text, TOKEN_TEXT_MAX);
    if (rc != 0 || length > f.text_length) return KARV_ERR_DATA;
    std::memcpy(token, text, length + 1);
    return 0;
}

}  // namespace karv
