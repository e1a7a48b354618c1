// The work storage and the shared steps of the three verifying calls
// (Karv_VerifyPwd, Karv_SyncTime, Karv_UnLocked).
//
// A CallFrame lives on the call's stack. Its destructor is the common exit:
// whatever path the call takes, the base year goes back to 1970 and every
// work record (state, parameters, seed, text and password copies) is wiped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"
#include "search.h"
#include "token_state.h"

namespace karv {

constexpr size_t PASSWORD_MIN = 5;
constexpr size_t PASSWORD_MAX = 8;
constexpr int32_t SEED_BYTES_MIN_PLAIN = 20;
constexpr int32_t SEED_BYTES_MIN_WITH_PARAMS = KARV_RULES_WINDOWS ? 8 : 10;

struct CallFrame {
    char text[TOKEN_TEXT_MAX + 1];  // an empty text until token_copy_in fills it
    size_t text_length = 0;
    char password[PASSWORD_MAX + 1] = {};
    uint8_t state[STATE_SIZE_V2] = {};
    uint8_t stored[PARAMS_SIZE] = {};   // the record carried in the token data
    uint8_t working[PARAMS_SIZE] = {};  // the record handed to the search
    uint8_t seed[64] = {};
    int32_t seed_length = 0;

    CallFrame() { text[0] = '\0'; }
    CallFrame(const CallFrame&) = delete;
    CallFrame& operator=(const CallFrame&) = delete;
    ~CallFrame();

    bool is_v2() const { return state_magic(state) == STATE_MAGIC_V2; }
    bool carries_params() const { return params_is_framed(stored); }
};

// True for a password of 5 to 8 characters (a null one is not).
bool password_length_ok(const char* password);

// Copies at most 8 characters of password into buffer (9 bytes, zeroed).
void otp_copy_in(const char* password, char* buffer);

// token_copy_in and token_unseal into the frame: 0 or KARV_ERR_DATA.
int32_t frame_open_token(CallFrame& f, const char* token);

// Decodes the state's seed and checks its length: 0 or KARV_ERR_DATA.
int32_t frame_decode_seed(CallFrame& f);

// The working record: the default one, replaced by the carried record when
// that is framed. Returns its time step in seconds (0 read as 30).
uint32_t frame_build_working(CallFrame& f);

// Version 2 search time: now shifted by drift steps, in 64 bits so that the
// engine time passes 2038 (a time before the scale's origin wraps to a huge
// one, as an unsigned search time).
uint64_t drifted_search_time(int64_t now, int32_t drift_steps, uint32_t step_seconds);

// Books a search outcome in a version 2 state: a match restores the budget
// and records U as last accepted; a failure uses up one failure. Returns the
// call's result (KARV_ERR_LOCKED when the budget is now used up).
int32_t frame_book_outcome(CallFrame& f, int32_t search_result, const SearchOutcome& outcome,
                           int64_t now);

// Reseals the state, followed by the carried record when framed, into the
// caller's token buffer.
int32_t frame_write_back(CallFrame& f, char* token);

}  // namespace karv
