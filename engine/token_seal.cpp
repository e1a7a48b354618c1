#include "token_seal.h"

#include <cstring>

#include "crypto/bytes.h"
#include "crypto/codecs.h"
#include "crypto/sm4.h"
#include "karvex.h"
#include "noise.h"
#include "state_key.h"

namespace karv {

size_t token_copy_in(const char* text, char* work) {
    const size_t n = bounded_strlen(text, TOKEN_TEXT_MAX);
    if (n < STATE_SIZE_V2) return 0;
    std::memcpy(work, text, n);
    work[n] = '\0';
    return n;
}

size_t token_open(const char* text, uint8_t* plain) {
    const Sm4Key* schedule = state_key_decrypt_schedule();
    if (schedule == nullptr) return 0;
    const size_t text_length = bounded_strlen(text, TOKEN_TEXT_MAX);
    if (text_length == 0) return 0;

    uint8_t decoded[TOKEN_TEXT_MAX];
    int32_t size = static_cast<int32_t>(sizeof decoded);
    const int32_t rc = base64_decode(decoded, &size, text, static_cast<int32_t>(text_length));
    // A text of line breaks only decodes to nothing and leaves the size at
    // the capacity: 1024 characters decode to at most 768 bytes, so a size
    // still at the capacity means nothing was written (not 1024 bytes).
    if (size == static_cast<int32_t>(sizeof decoded)) size = 0;
    size_t result = 0;
    if (rc == CODEC_OK && size > 0 && size % 16 == 0) {
        sm4_ecb_process(schedule, size, decoded, decoded);
        int64_t unpadded = 0;
        if (block_unpad(16, decoded, size, &unpadded) == 0 && unpadded > 0) {
            std::memcpy(plain, decoded, static_cast<size_t>(unpadded));
            result = static_cast<size_t>(unpadded);
        }
        secure_wipe(decoded, static_cast<size_t>(size));  // only what was decoded
    }
    return result;
}

int32_t token_unseal(const char* text, uint8_t* state, uint8_t* params) {
    uint8_t plain[TOKEN_TEXT_MAX];  // only its first `length` bytes are ever read
    const size_t length = token_open(text, plain);
    int32_t rc = KARV_ERR_DATA;
    if (length >= 4) {
        const uint32_t magic = load_u32_le(plain);
        const size_t record = magic == STATE_MAGIC_V2   ? STATE_SIZE_V2
                              : magic == STATE_MAGIC_V1 ? STATE_SIZE_V1
                                                        : 0;
        // A plaintext shorter than its record would be resealed longer than
        // the text that came in, past the end of the caller's buffer.
        if (record != 0 && length >= record) {
            std::memcpy(state, plain, record);
            if (params != nullptr && length == STATE_SIZE_V2 + PARAMS_SIZE)
                std::memcpy(params, plain + STATE_SIZE_V2, PARAMS_SIZE);
            rc = 0;
        }
    }
    secure_wipe(plain, length);
    return rc;
}

int32_t token_seal(const uint8_t* plain, size_t length, char* text_out) {
    const Sm4Key* schedule = state_key_encrypt_schedule();
    if (schedule == nullptr || length > SEAL_PLAIN_MAX) return KARV_ERR_DATA;

    uint8_t work[SEAL_PLAIN_MAX + 16];
    std::memcpy(work, plain, length);
    int64_t padded = 0;
    block_pad(16, work, static_cast<int64_t>(length), &padded);

    sm4_ecb_process(schedule, static_cast<int32_t>(padded), work, work);

    char text[TOKEN_TEXT_MAX];
    int32_t size = static_cast<int32_t>(sizeof text);
    base64_encode(text, &size, work, static_cast<int32_t>(padded));
    if (text_out != nullptr) std::memcpy(text_out, text, static_cast<size_t>(size) + 1);
    secure_wipe(work, sizeof work);
    return 0;
}

void state_fill_noise(uint8_t* state) {
    // One draw from the random source for all three fields.
    uint8_t noise[state_off::kNoiseBSize + state_off::kNoiseASize + state_off::kNoiseCSize];
    noise_fill(noise, sizeof noise);
    std::memcpy(state + state_off::kNoiseB, noise, state_off::kNoiseBSize);
    std::memcpy(state + state_off::kNoiseA, noise + state_off::kNoiseBSize, state_off::kNoiseASize);
    std::memcpy(state + state_off::kNoiseC, noise + state_off::kNoiseBSize + state_off::kNoiseASize,
                state_off::kNoiseCSize);
}

int32_t token_seal_records(const uint8_t* state, size_t state_length, const uint8_t* params,
                           char* text_out) {
    uint8_t plain[SEAL_PLAIN_MAX] = {};
    std::memcpy(plain, state, state_length);
    size_t length = state_length;
    if (params != nullptr) {
        std::memcpy(plain + length, params, PARAMS_SIZE);
        length += PARAMS_SIZE;
    }
    const int32_t rc = token_seal(plain, length, text_out);
    secure_wipe(plain, sizeof plain);
    return rc;
}

int32_t token_reseal(uint8_t* state, const uint8_t* params, char* text_out) {
    state_fill_noise(state);
    const size_t length = state_magic(state) == STATE_MAGIC_V2 ? STATE_SIZE_V2 : STATE_SIZE_V1;
    return token_seal_records(state, length, params, text_out);
}

}  // namespace karv
