// One-time password computation (RFC 4226 dynamic truncation over HMAC) and
// the generators that try a typed password against counters or time steps.
//
// Algorithm codes: 0 HMAC-SHA-1, 1 -SHA-224, 2 -SHA-256, 3 -SHA-384,
// 4 -SHA-512, 5 -MD5, 6 -SM3; 7 means "not configured". Digit counts other
// than 5 to 8 fall back to 6.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/hmac.h"

namespace karv {

constexpr int ALGORITHM_NONE = 7;
constexpr int SEED_BASE32 = 0;
constexpr int SEED_HEX = 1;
constexpr int SEED_RAW = 2;
constexpr size_t OTP_SEED_MAX = 256;
constexpr size_t OTP_TEXT_SIZE = 9;  // eight digits and a NUL

bool algorithm_is_valid(int algorithm);

// Results: 0 done, 1 no seed, 2 no output buffer, 3 bad algorithm or MAC
// failure. out receives `digits` characters and a NUL; *out_length the count.
int compute_otp(const uint8_t* seed, int seed_length, uint64_t moving_factor, int algorithm,
                int digits, char* out, int* out_length);

// The dynamic truncation of a MAC modulo 10^digits (digits 5..8); bytes
// past the MAC count as zero.
uint32_t otp_value_from_mac(const uint8_t* mac, size_t mac_length, int digits);

// Reduces a MAC to a password: dynamic truncation with bytes past the MAC
// counting as zero, modulo 10^digits, zero-padded. digits must be 5..8.
void otp_from_mac(const uint8_t* mac, size_t mac_length, int digits, char* out);

class OtpGenerator {
  public:
    // 1 when length is 0, text is null or encoding is 3; 2 for an encoding
    // outside 0..3; otherwise 0, also when the decoder rejects the text
    // (which leaves no seed).
    int set_seed(const char* text, int length, int encoding);
    void configure(const char* text, int length, int encoding, int algorithm, int window,
                   int digits);

    int seed_length() const { return seed_length_; }
    int algorithm() const { return algorithm_; }
    int window() const { return window_; }
    int digits() const { return digits_; }

    // compute_otp with this generator's seed, algorithm and digits, from the
    // HMAC key prepared at configure time.
    int compute(uint64_t moving_factor, char* out) const;
    // True when password equals the password of moving_factor.
    bool matches(uint64_t moving_factor, const char* password) const;
    // matches() for two moving factors at once (their HMACs run side by side).
    void matches_pair(uint64_t f0, uint64_t f1, const char* password, bool* m0, bool* m1) const;

    ~OtpGenerator();

  protected:
    uint8_t seed_[OTP_SEED_MAX];  // only the first seed_length_ bytes are read
    int seed_length_ = 0;
    int algorithm_ = ALGORITHM_NONE;
    int window_ = 2;
    int digits_ = 6;
    HmacKey key_;
};

class HotpGenerator : public OtpGenerator {
  public:
    void set_counter(uint32_t counter) { counter_ = counter; }
    uint32_t counter() const { return counter_; }
    // Tries counter .. counter + window - 1 (64-bit factors). On a match the
    // counter moves past it (32-bit wrap) and 0 is returned; else 1.
    int verify_ahead(const char* password, uint32_t* out_counter);

  private:
    uint32_t counter_ = 0;
};

class TotpGenerator : public OtpGenerator {
  public:
    void set_step(int step) {
        if (step != 0) step_ = step;
    }
    int step() const { return step_; }
    // 0 when password is the password of step_number, 1 otherwise.
    int matches_at(uint64_t step_number, const char* password) const;
    // Tries the steps around the current engine time, ascending; on the
    // first match *out_time is that step's start and 0 is returned; else 1.
    int verify_now(const char* password, uint64_t* out_time) const;

  private:
    int step_ = 30;
};

}  // namespace karv
