#include "token_view.h"

#include <cstring>

#include "crypto/bytes.h"
#include "crypto/codecs.h"
#include "otp.h"
#include "token_seal.h"
#include "token_state.h"

namespace karvex_cli {
namespace {

constexpr const char* kAlgorithms[] = {"sha1",   "sha224", "sha256", "sha384",
                                       "sha512", "md5",    "sm3"};

std::vector<uint8_t> decode_record_seed(const uint8_t* record) {
    char text[karv::params_off::kSeedTextCapacity + 1];
    karv::params_seed_text(record, text);
    uint8_t bytes[karv::OTP_SEED_MAX] = {};
    std::vector<uint8_t> seed;
    if (record[karv::params_off::kSeedEncoding] == 0) {
        const int n = base32_decode(text, bytes);
        if (n > 0) seed.assign(bytes, bytes + n);
    } else {
        int size = sizeof bytes;
        if (hex_decode(text, bytes, &size) == 0) seed.assign(bytes, bytes + size);
    }
    karv::secure_wipe(text, sizeof text);
    karv::secure_wipe(bytes, sizeof bytes);
    return seed;
}

}  // namespace

TokenView::~TokenView() {
    if (!seed.empty()) karv::secure_wipe(seed.data(), seed.size());
}

const char* algorithm_name(int algorithm) {
    return algorithm >= 0 && algorithm <= 6 ? kAlgorithms[algorithm] : nullptr;
}

int algorithm_code(const std::string& name) {
    for (int i = 0; i <= 6; ++i)
        if (name == kAlgorithms[i]) return i;
    return -1;
}

std::optional<TokenView> open_token(const std::string& token_data) {
    using namespace karv;
    if (token_data.size() > TOKEN_TEXT_MAX) return std::nullopt;
    uint8_t state[STATE_SIZE_V2] = {};
    uint8_t params[PARAMS_SIZE] = {};
    if (token_unseal(token_data.c_str(), state, params) != 0) return std::nullopt;

    TokenView v;
    v.version = state_magic(state) == STATE_MAGIC_V2 ? 2 : 1;
    v.serial_length = static_cast<int>(load_u32_le(state + state_off::kSerialLength));
    v.serial.assign(reinterpret_cast<const char*>(state + state_off::kSerialNumber),
                    bounded_strlen(reinterpret_cast<const char*>(state + state_off::kSerialNumber),
                                   state_off::kSerialCapacity));
    v.drift = state_get_drift(state);
    if (v.version == 2) {
        v.failures_allowed = state_failure_budget(state) >> 4;
        v.failures_left = state_failure_budget(state) & 0x0F;
        v.lock_time = state_lock_time(state);
        v.last_accepted = state_get_last_accepted(state);
    }
    v.has_record = params_is_framed(params);
    if (v.has_record) {
        v.time_based = params[params_off::kOtpKind] == 0;
        v.algorithm = params[params_off::kAlgorithm];
        v.step = params[params_off::kTimeStep] == 0 ? 30 : params[params_off::kTimeStep];
        v.counter = params_counter(params);
        v.seed = decode_record_seed(params);
    } else {
        uint8_t seed[64];
        int32_t n = sizeof seed;
        state_decode_seed(state, seed, &n);
        v.seed.assign(seed, seed + n);
        secure_wipe(seed, sizeof seed);
    }
    secure_wipe(state, sizeof state);
    secure_wipe(params, sizeof params);
    return v;
}

std::string token_password(const TokenView& view, uint64_t moving_factor, int digits) {
    char out[karv::OTP_TEXT_SIZE] = {};
    int length = 0;
    if (karv::compute_otp(view.seed.data(), static_cast<int>(view.seed.size()), moving_factor,
                          view.algorithm, digits, out, &length) != 0)
        return {};
    return std::string(out, static_cast<size_t>(length));
}

}  // namespace karvex_cli
