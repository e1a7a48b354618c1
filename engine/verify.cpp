// Karv_VerifyPwd: one password against a clear parameter record or against
// token data, with replay guard, failure budget and lock for version 2.
#include <cstring>

#include "call_frame.h"
#include "crypto/bytes.h"
#include "engine_time.h"
#include "export_guard.h"
#include "karvex.h"
#include "otp.h"
#include "search.h"
#include "token_seal.h"

namespace karv {
namespace {

bool window_is_allowed(int window) {
    return window == 0 || window == 2 || window == 5 || window == 10;
}

// A plain check: nothing is stored, no replay or failure bookkeeping.
int32_t verify_clear_record(const uint8_t* record, size_t text_length, int window,
                            const char* password, int* matched) {
    char seed_text[params_off::kSeedTextCapacity + 1];
    const int seed_length = static_cast<int>(params_seed_text(record, seed_text));
    const int digits = static_cast<int>(std::strlen(password));
    const int encoding = record[params_off::kSeedEncoding];
    const int algorithm = record[params_off::kAlgorithm];
    int rc;
    if (record[params_off::kOtpKind] == 1) {
        HotpGenerator gen;
        // The caller's window applies only to a record that came as a full
        // token-length text.
        const int tries = text_length >= STATE_SIZE_V2 ? window : 1;
        gen.configure(seed_text, seed_length, encoding, algorithm, tries, digits);
        gen.set_counter(static_cast<uint32_t>(params_counter(record)));
        uint32_t next = 0;
        rc = gen.verify_ahead(password, &next);
    } else {
        TotpGenerator gen;
        gen.configure(seed_text, seed_length, encoding, algorithm, window, digits);
        gen.set_step(record[params_off::kTimeStep]);
        uint64_t when = 0;
        rc = gen.verify_now(password, &when);
    }
    secure_wipe(seed_text, sizeof seed_text);
    *matched = rc == 0 ? 1 : 0;
    return rc == 0 ? KARV_OK : KARV_CLEAR_NO_MATCH;
}

int32_t verify_password(char* token, int window, const char* password, int* matched) {
    CallFrame f;
    if (!password_length_ok(password)) return KARV_ERR_OTP_LENGTH;
    if (!window_is_allowed(window)) return KARV_ERR_WINDOW;
    otp_copy_in(password, f.password);

    // A text shorter than token data is looked at where it lies: it may be a
    // 94-byte clear record, which holds NUL bytes. Byte 93 is read only when
    // byte 0 is the mark.
    f.text_length = token_copy_in(token, f.text);
    const auto* examined = reinterpret_cast<const uint8_t*>(f.text_length == 0 ? token : f.text);
    if (examined[0] == PARAMS_MARK && examined[params_off::kCloseMark] == PARAMS_MARK) {
        if (examined[params_off::kOtpKind] > 1) return KARV_ERR_OTP_KIND;
        if (examined[params_off::kSeedEncoding] > 1) return KARV_ERR_DATA;
        if (examined[params_off::kAlgorithm] > 6) return KARV_ERR_ALGORITHM;
        return verify_clear_record(examined, f.text_length, window, f.password, matched);
    }

    if (token_unseal(f.text, f.state, f.stored) != 0) return KARV_ERR_DATA;
    const bool v2 = f.is_v2();
    const int64_t now = engine_now(totp_base_year.load());
    if (v2 && state_is_locked(f.state) && !state_expire_lock(f.state, static_cast<uint32_t>(now)))
        return KARV_ERR_LOCKED;
    if (frame_decode_seed(f) != 0) return KARV_ERR_DATA;

    const int32_t drift = state_get_drift(f.state);
    const uint32_t step = frame_build_working(f);
    const uint64_t time = v2 ? drifted_search_time(now, drift, step) : static_cast<uint64_t>(now);
    const uint32_t replay_limit = v2 ? state_get_last_accepted(f.state) : 0;

    SearchOutcome outcome;
    const int32_t rc = search_window(f.working, f.seed, f.seed_length, time, window, f.password,
                                     replay_limit, outcome);
    *matched = outcome.matched;
    if (!v2) return rc;  // version 1 token data is never rewritten

    const int32_t result = frame_book_outcome(f, rc, outcome, now);
    if (f.carries_params()) params_set_counter(f.stored, static_cast<int32_t>(outcome.used));
    if (frame_write_back(f, token) != 0) return KARV_ERR_DATA;
    return result;
}

}  // namespace
}  // namespace karv

extern "C" KARV_API int Karv_VerifyPwd(char* token, int window, const char* password,
                                       int* matched) {
    // Returns before the common exit: the base year stays as it was set.
    if (token == nullptr || password == nullptr || matched == nullptr) return KARV_ERR_NULL_ARG;
    return karv::guarded([&] { return karv::verify_password(token, window, password, matched); });
}
