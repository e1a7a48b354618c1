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

namespace {

// The record a plaintext announces by its magic, or 0.
size_t record_size(const uint8_t* plain, size_t length) {
    if (length < 4) return 0;
    const uint32_t magic = load_u32_le(plain);
    return magic == STATE_MAGIC_V2 ? STATE_SIZE_V2 : magic == STATE_MAGIC_V1 ? STATE_SIZE_V1 : 0;
}

// Decrypts under one key; the plaintext's length when its padding is valid
// and it holds the whole record its magic announces, else 0.
size_t open_under(const Sm4Key* key, const uint8_t* cipher, int32_t size, uint8_t* plain) {
    uint8_t work[TOKEN_TEXT_MAX];
    sm4_ecb_process(key, size, cipher, work);
    int64_t unpadded = 0;
    size_t result = 0;
    if (block_unpad(16, work, size, &unpadded) == 0 && unpadded > 0) {
        const auto length = static_cast<size_t>(unpadded);
        const size_t record = record_size(work, length);
        // A plaintext shorter than its record would be resealed longer than
        // the text that came in, past the end of the caller's buffer.
        if (record != 0 && length >= record) {
            std::memcpy(plain, work, length);
            result = length;
        }
    }
    secure_wipe(work, static_cast<size_t>(size));
    return result;
}

}  // namespace

size_t token_open(const char* text, uint8_t* plain, size_t* key_index) {
    const size_t text_length = bounded_strlen(text, TOKEN_TEXT_MAX);
    if (text_length == 0 || state_key_count() == 0) return 0;

    uint8_t decoded[TOKEN_TEXT_MAX];
    int32_t size = static_cast<int32_t>(sizeof decoded);
    const int32_t rc = base64_decode(decoded, &size, text, static_cast<int32_t>(text_length));
    // A text of line breaks only decodes to nothing and leaves the size at
    // the capacity: 1024 characters decode to at most 768 bytes, so a size
    // still at the capacity means nothing was written (not 1024 bytes).
    if (size == static_cast<int32_t>(sizeof decoded)) size = 0;
    if (rc != CODEC_OK || size <= 0 || size % 16 != 0) return 0;
    // The sealing key first, then the retired ones. A wrong key opens a
    // text only if its padding and a 32-bit magic come out right by chance.
    for (size_t i = 0; i < state_key_count(); ++i) {
        const size_t length = open_under(state_key_decrypt_schedule(i), decoded, size, plain);
        if (length != 0) {
            if (key_index != nullptr) *key_index = i;
            return length;
        }
    }
    return 0;
}

int32_t token_unseal(const char* text, uint8_t* state, uint8_t* params, size_t* key_index) {
    uint8_t plain[TOKEN_TEXT_MAX];  // only its first `length` bytes are ever read
    const size_t length = token_open(text, plain, key_index);
    const size_t record = record_size(plain, length);
    if (record != 0) {
        std::memcpy(state, plain, record);
        if (params != nullptr && length == STATE_SIZE_V2 + PARAMS_SIZE)
            std::memcpy(params, plain + STATE_SIZE_V2, PARAMS_SIZE);
    }
    secure_wipe(plain, length);
    return record != 0 ? 0 : KARV_ERR_DATA;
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
