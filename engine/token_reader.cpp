/*
 * Opens sealed token text and unpacks its state and parameter records into a TokenFields for the
 * tools. token_read takes the seed from the parameter record when that record is framed, decoding
 * Base32 or hex, and otherwise from the state's hex seed. token_password_at feeds that seed to
 * compute_otp. Plaintext buffers are wiped before each return.
 */
#include "token_reader.h"

#include <cstring>

#include "crypto/bytes.h"
#include "crypto/codecs.h"
#include "otp.h"
#include "token_seal.h"
#include "token_state.h"

namespace karv {
namespace {

int decode_record_seed(const uint8_t* record, uint8_t* out) {
    char text[params_off::kSeedTextCapacity + 1];
    params_seed_text(record, text);
    int n = 0;
    // Encoding byte 0 means Base32; any other value means hex. Base32 is decoded into a scratch
    // buffer, and a result over 64 bytes becomes 0 because out holds 64.
    if (record[params_off::kSeedEncoding] == 0) {
        uint8_t bytes[OTP_SEED_MAX] = {};
        n = base32_decode(text, bytes);
        if (n > 64) n = 0;
        if (n > 0) std::memcpy(out, bytes, static_cast<size_t>(n));
        secure_wipe(bytes, sizeof bytes);
    } else {
        int size = 64;
        n = hex_decode(text, out, &size) == 0 ? size : 0;
    }
    secure_wipe(text, sizeof text);
    return n < 0 ? 0 : n;
}

}  // namespace

bool token_read(const char* text, TokenFields* f) {
    *f = TokenFields{};
    // Counting up to 1025 lets a text of 1025 or more characters be told apart from one of exactly
    // 1024, so the longer text is rejected.
    if (bounded_strlen(text, TOKEN_TEXT_MAX + 1) > TOKEN_TEXT_MAX) return false;
    uint8_t state[STATE_SIZE_V2] = {};
    uint8_t params[PARAMS_SIZE] = {};
    if (token_unseal(text, state, params, &f->key_index) != 0) return false;
    f->version = state_magic(state) == STATE_MAGIC_V2 ? 2 : 1;
    f->serial_length = static_cast<int>(load_u32_le(state + state_off::kSerialLength));
    std::memcpy(f->serial, state + state_off::kSerialNumber,
                bounded_strlen(reinterpret_cast<const char*>(state + state_off::kSerialNumber),
                               state_off::kSerialCapacity));
    f->drift = state_get_drift(state);
    if (f->version == 2) {
        // The budget packs the allowed failures in the high nibble and the failures left in the
        // low one: 0xA3 gives 10 allowed and 3 left.
        f->failures_allowed = state_failure_budget(state) >> 4;
        f->failures_left = state_failure_budget(state) & 0x0F;
        f->lock_time = state_lock_time(state);
        f->last_accepted = state_get_last_accepted(state);
    }
    f->has_record = params_is_framed(params);
    if (f->has_record) {
        f->time_based = params[params_off::kOtpKind] == 0;
        f->algorithm = params[params_off::kAlgorithm];
        // A step of 0 reads as 30 seconds, as in search_step_seconds. Without a framed record the
        // field keeps its default of 60.
        f->step = params[params_off::kTimeStep] == 0 ? 30 : params[params_off::kTimeStep];
        f->counter = params_counter(params);
        f->seed_length = decode_record_seed(params, f->seed);
    } else {
        int32_t n = sizeof f->seed;
        state_decode_seed(state, f->seed, &n);
        f->seed_length = n;
    }
    secure_wipe(state, sizeof state);
    secure_wipe(params, sizeof params);
    return true;
}

bool token_password_at(const TokenFields& f, uint64_t moving_factor, int digits, char out[9]) {
    int length = 0;
    return compute_otp(f.seed, f.seed_length, moving_factor, f.algorithm, digits, out, &length) ==
           0;
}

void token_fields_wipe(TokenFields* f) {
    secure_wipe(f->seed, sizeof f->seed);
    f->seed_length = 0;
}

Resealing token_reseal_current(const char* text, char* out) {
    uint8_t state[STATE_SIZE_V2] = {};
    uint8_t params[PARAMS_SIZE] = {};
    size_t key = 0;
    Resealing result = Resealing::kUnreadable;
    if (token_unseal(text, state, params, &key) == 0) {
        // Key 0 already seals, so nothing is written to out. Only a retired key leads to
        // resealing, and params join the new text only when they are framed.
        if (key == 0)
            result = Resealing::kCurrent;
        else if (token_reseal(state, params_is_framed(params) ? params : nullptr, out) == 0)
            result = Resealing::kResealed;
    }
    secure_wipe(state, sizeof state);
    secure_wipe(params, sizeof params);
    return result;
}

}  // namespace karv
