// Shared helpers of the engine tests: a controlled clock, parameter records,
// enrolment, an independent opener (OpenSSL, test-only) and the passwords a
// token would show.
#pragma once

#if !defined(KARVEX_TEST_NO_OPENSSL)
#include <openssl/evp.h>
#endif

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine_time.h"
#include "karvex.h"
#include "otp.h"
#include "token_seal.h"
#include "token_state.h"

namespace karv::test {

// The engine's clock, set by the test. Installed for the life of the object.
class ControlledClock {
  public:
    explicit ControlledClock(int64_t unix_now) {
        now_ = unix_now;
        engine_set_clock_for_testing(&read);
    }
    ~ControlledClock() { engine_set_clock_for_testing(nullptr); }
    void set(int64_t unix_now) { now_ = unix_now; }
    void advance(int64_t seconds) { now_ += seconds; }
    int64_t now() const { return now_; }

  private:
    static int64_t read() { return now_; }
    static inline int64_t now_ = 0;
};

inline std::string make_record(int kind, int algorithm, int encoding, const std::string& seed,
                               int32_t counter, int time_step) {
    std::string r(PARAMS_SIZE, '\0');
    r[0] = '^';
    r[1] = static_cast<char>(kind);
    r[2] = static_cast<char>(algorithm);
    r[3] = static_cast<char>(encoding);
    std::memcpy(&r[4], seed.data(), std::min<size_t>(seed.size(), 84));
    for (int i = 0; i < 4; ++i)
        r[88 + i] = static_cast<char>(static_cast<uint32_t>(counter) >> (8 * i));
    r[92] = static_cast<char>(time_step);
    r[93] = '^';
    return r;
}

// A token buffer with guard bytes after the text's room.
struct TokenBuffer {
    char text[KARV_TOKEN_BUFFER];
    TokenBuffer() { std::memset(text, '#', sizeof text); }
    std::string str() const { return text; }
};

inline TokenBuffer enrol(int version, const std::string& seed_or_record) {
    TokenBuffer t;
    if (Karv_SeedEnv(version, "SN-TEST-0001", seed_or_record.c_str(), t.text) != KARV_OK)
        throw std::runtime_error("enrolment failed");
    return t;
}

#if defined(KARVEX_TEST_NO_OPENSSL)
// The cross builds have no OpenSSL: the engine's own sealing stands in for
// the reference (the native build keeps the independent one).
inline std::vector<uint8_t> reference_open(const std::string& text) {
    uint8_t plain[TOKEN_TEXT_MAX];
    const size_t n = token_open(text.c_str(), plain);
    if (n == 0) throw std::runtime_error("token data does not open");
    return {plain, plain + n};
}

inline std::string reference_seal(const std::vector<uint8_t>& plain) {
    char text[TOKEN_TEXT_MAX + 1] = {};
    if (token_seal(plain.data(), plain.size(), text) != 0) throw std::runtime_error("seal failed");
    return text;
}
#else
// Opens token data with OpenSSL's SM4 and Base64 under the default key.
inline std::vector<uint8_t> reference_open(const std::string& text) {
    std::vector<uint8_t> raw(text.size());
    const int n = EVP_DecodeBlock(raw.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) throw std::runtime_error("reference Base64 failed");
    const size_t pads = text.size() >= 2 ? (text.end()[-1] == '=') + (text.end()[-2] == '=') : 0;
    raw.resize(static_cast<size_t>(n) - pads);
    std::vector<uint8_t> plain(raw.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0, tail = 0;
    EVP_DecryptInit_ex(ctx, EVP_get_cipherbyname("SM4-ECB"), nullptr,
                       reinterpret_cast<const unsigned char*>("RiverPineCloud42"), nullptr);
    EVP_DecryptUpdate(ctx, plain.data(), &len, raw.data(), static_cast<int>(raw.size()));
    const int ok = EVP_DecryptFinal_ex(ctx, plain.data() + len, &tail);  // strips PKCS#7
    EVP_CIPHER_CTX_free(ctx);
    if (ok != 1) throw std::runtime_error("reference SM4 padding check failed");
    plain.resize(static_cast<size_t>(len + tail));
    return plain;
}

// Seals a plaintext the way the engine does, with OpenSSL (for damaged and
// unusual token data the engine itself never writes).
inline std::string reference_seal(const std::vector<uint8_t>& plain) {
    std::vector<uint8_t> enc(plain.size() + 32);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0, tail = 0;
    EVP_EncryptInit_ex(ctx, EVP_get_cipherbyname("SM4-ECB"), nullptr,
                       reinterpret_cast<const unsigned char*>("RiverPineCloud42"), nullptr);
    EVP_EncryptUpdate(ctx, enc.data(), &len, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, enc.data() + len, &tail);
    EVP_CIPHER_CTX_free(ctx);
    std::string text(4 * ((static_cast<size_t>(len + tail) + 2) / 3) + 1, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), enc.data(), len + tail);
    text.pop_back();
    return text;
}

#endif

// The password a token with this seed shows at a moving factor.
inline std::string password_at(const std::vector<uint8_t>& seed, uint64_t factor, int algorithm,
                               int digits) {
    char out[9];
    int length = 0;
    if (compute_otp(seed.data(), static_cast<int>(seed.size()), factor, algorithm, digits, out,
                    &length) != 0)
        throw std::runtime_error("compute_otp failed");
    return out;
}

inline std::vector<uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

}  // namespace karv::test
