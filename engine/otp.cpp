/*
 * Computes one-time passwords and checks typed ones against them. compute_otp is a one-shot path
 * that prepares an HMAC key, truncates the MAC and prints the digits. OtpGenerator keeps a decoded
 * seed and an HmacKey that configure prepares once, so compute, matches and matches_pair reuse
 * that key for every moving factor they try. Typed passwords are compared as numbers against the
 * truncated value, never as printed text. HotpGenerator advances its counter past a match, and
 * TotpGenerator scans the time steps around the engine clock.
 */
#include "otp.h"

#include <cstring>

#include "crypto/bytes.h"
#include "crypto/codecs.h"
#include "engine_time.h"

namespace karv {
namespace {

// Indexed by the algorithm code 0..6, and only after algorithm_is_valid has accepted that code.
constexpr MacKind kMacOfAlgorithm[] = {MacKind::kSha1,   MacKind::kSha224, MacKind::kSha256,
                                       MacKind::kSha384, MacKind::kSha512, MacKind::kMd5,
                                       MacKind::kSm3};

// Indexed by the digit count; callers pass effective_digits, so only entries 5..8 are used, and
// 10^8 still fits in 32 bits.
constexpr uint32_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// For example, 4 or 9 digits become 6, while 8 stays 8.
int effective_digits(int digits) {
    return digits >= 5 && digits <= 8 ? digits : 6;
}

// The typed password as a number: comparing it with the truncated value is
// the byte-wise comparison of the zero-padded text, without printing a
// password per step. A non-digit can never match. No early exit, so the
// time taken does not tell how many leading digits were right.
bool typed_value(const char* password, int digits, uint32_t* value) {
    // At most 8 digits reach here, so 99999999 fits in 32 bits. For example, "012345" gives 12345,
    // which is the value that prints as "012345".
    uint32_t typed = 0;
    bool all_digits = true;
    for (int i = 0; i < digits; ++i) {
        const auto c = static_cast<unsigned char>(password[i]);
        // A non-digit still feeds a wrapped value into typed; only this flag rejects the password.
        all_digits &= c >= '0' && c <= '9';
        typed = typed * 10 + static_cast<uint32_t>(c - '0');
    }
    *value = typed;
    return all_digits;
}

// On a MAC failure it returns 3, the same code compute_otp uses, and leaves out unwritten.
int mac_password(const HmacKey& key, uint64_t moving_factor, int digits, char* out) {
    uint8_t mac[HmacKey::kMaxDigest];
    const size_t n = key.mac_factor(moving_factor, mac);
    // An early return is safe here because nothing has been written to mac yet.
    if (n == 0) return 3;
    otp_from_mac(mac, n, digits, out);
    secure_wipe(mac, sizeof mac);
    return 0;
}

}  // namespace

// Code 7 (ALGORITHM_NONE) and every other code fail here.
bool algorithm_is_valid(int algorithm) {
    return algorithm >= 0 && algorithm <= 6;
}

// With a 20-byte SHA-1 MAC the offset is at most 15, so bytes 15..18 stay inside the MAC. For
// example, s = 0x50EF7F19 is 1357872921, which gives 872921 for 6 digits.
uint32_t otp_value_from_mac(const uint8_t* mac, size_t mac_length, int digits) {
    // A 16-byte MD5 MAC can yield offsets 13..15, whose four bytes reach past
    // the MAC: those count as zero, as if the MAC sat in a zeroed buffer.
    const size_t offset = mac[mac_length - 1] & 0x0F;
    uint32_t s = 0;
    for (size_t i = offset; i < offset + 4; ++i) s = s << 8 | (i < mac_length ? mac[i] : 0u);
    // The top bit is masked so that s reads as a 31-bit positive number.
    return (s & 0x7FFFFFFF) % kPowersOfTen[digits];
}

// out needs room for digits + 1 characters.
void otp_from_mac(const uint8_t* mac, size_t mac_length, int digits, char* out) {
    uint32_t value = otp_value_from_mac(mac, mac_length, digits);
    // Digits are filled from the right, so a short value is zero-padded; for example, 4821 with 6
    // digits becomes "004821".
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out[digits] = '\0';
}

int compute_otp(const uint8_t* seed, int seed_length, uint64_t moving_factor, int algorithm,
                int digits, char* out, int* out_length) {
    // out_length is cleared first, so every failure below leaves it at 0.
    if (out_length != nullptr) *out_length = 0;
    if (seed == nullptr || seed_length <= 0) return 1;
    if (out == nullptr) return 2;
    if (!algorithm_is_valid(algorithm)) return 3;
    // The digit count is normalised before the key is built, so *out_length reports the count
    // actually written.
    digits = effective_digits(digits);
    HmacKey key;
    key.prepare(kMacOfAlgorithm[algorithm], seed, static_cast<size_t>(seed_length));
    const int rc = mac_password(key, moving_factor, digits, out);
    if (rc == 0 && out_length != nullptr) *out_length = digits;
    return rc;
}

OtpGenerator::~OtpGenerator() {
    secure_wipe(seed_, sizeof seed_);
}

// Encoding 3 is checked before the range check, so it gets 1, not 2. The old seed is dropped only
// after both checks pass, so rejected arguments keep the previous seed.
int OtpGenerator::set_seed(const char* text, int length, int encoding) {
    if (length <= 0 || text == nullptr || encoding == 3) return 1;
    if (encoding < 0 || encoding > 3) return 2;
    seed_length_ = 0;
    // Longer input is cut to OTP_SEED_MAX (256) bytes.
    const size_t n =
        static_cast<size_t>(length) < OTP_SEED_MAX ? static_cast<size_t>(length) : OTP_SEED_MAX;
    if (encoding == SEED_RAW) {
        std::memcpy(seed_, text, n);
        seed_length_ = static_cast<int>(n);
        return 0;
    }
    // The decoders read up to a NUL: give them a bounded, terminated copy.
    char copy[OTP_SEED_MAX + 1];
    // The text stops at its first NUL within the n bytes.
    const size_t m = bounded_strlen(text, n);
    std::memcpy(copy, text, m);
    copy[m] = '\0';
    if (encoding == SEED_BASE32) {
        const int decoded = base32_decode(copy, seed_);  // 256 chars -> 160 bytes at most
        if (decoded > 0) seed_length_ = decoded;
    } else {
        // size goes in as the buffer capacity and comes back as the decoded length; a failed
        // decode leaves seed_length_ at 0.
        int size = static_cast<int>(OTP_SEED_MAX);
        if (hex_decode(copy, seed_, &size) == 0) seed_length_ = size;
    }
    secure_wipe(copy, sizeof copy);
    return 0;
}

// When set_seed refuses the arguments, the algorithm, window, digits and key all stay as they
// were.
void OtpGenerator::configure(const char* text, int length, int encoding, int algorithm, int window,
                             int digits) {
    if (set_seed(text, length, encoding) != 0) return;
    algorithm_ = algorithm;
    digits_ = digits;
    // A window of 0 becomes 1.
    window_ = window == 0 ? 1 : window;
    // The old key is wiped before the check, so an empty seed or a bad algorithm leaves no key.
    // The compute and match methods test seed_length_ and the algorithm before they touch key_.
    if (key_.ready()) key_.wipe();
    if (seed_length_ > 0 && algorithm_is_valid(algorithm)) {
        key_.prepare(kMacOfAlgorithm[algorithm], seed_, static_cast<size_t>(seed_length_));
    }
}

int OtpGenerator::compute(uint64_t moving_factor, char* out) const {
    // The checks run in the same order, with the same codes, as in compute_otp.
    if (seed_length_ <= 0) return 1;
    if (out == nullptr) return 2;
    if (!algorithm_is_valid(algorithm_)) return 3;
    return mac_password(key_, moving_factor, effective_digits(digits_), out);
}

bool OtpGenerator::matches(uint64_t moving_factor, const char* password) const {
    if (seed_length_ <= 0 || !algorithm_is_valid(algorithm_)) return false;
    const int digits = effective_digits(digits_);
    uint32_t typed = 0;
    // A non-digit rejects the password before any MAC is computed.
    if (!typed_value(password, digits, &typed)) return false;
    uint8_t mac[HmacKey::kMaxDigest];
    const size_t n = key_.mac_factor(moving_factor, mac);
    const bool same = n != 0 && otp_value_from_mac(mac, n, digits) == typed;
    secure_wipe(mac, n);
    return same;
}

void OtpGenerator::matches_pair(uint64_t f0, uint64_t f1, const char* password, bool* m0,
                                bool* m1) const {
    *m0 = *m1 = false;
    if (seed_length_ <= 0 || !algorithm_is_valid(algorithm_)) return;
    const int digits = effective_digits(digits_);
    uint32_t typed = 0;
    if (!typed_value(password, digits, &typed)) return;
    uint8_t mac0[HmacKey::kMaxDigest], mac1[HmacKey::kMaxDigest];
    const size_t n = key_.mac_factor_pair(f0, f1, mac0, mac1);
    if (n == 0) return;
    *m0 = otp_value_from_mac(mac0, n, digits) == typed;
    *m1 = otp_value_from_mac(mac1, n, digits) == typed;
    secure_wipe(mac0, n);
    secure_wipe(mac1, n);
}

// A window of 0 or less tries nothing and returns 1. The factors are computed in 64 bits, so
// counter_ + i does not wrap; only the stored counter wraps at 32 bits. For example, counter 10
// with a match at 11 leaves the counter at 12.
int HotpGenerator::verify_ahead(const char* password, uint32_t* out_counter) {
    for (int i = 0; i < window_; ++i) {
        if (matches(uint64_t{counter_} + static_cast<uint64_t>(i), password)) {
            counter_ = counter_ + static_cast<uint32_t>(i) + 1;
            *out_counter = counter_;
            return 0;
        }
    }
    *out_counter = counter_;
    return 1;
}

int TotpGenerator::matches_at(uint64_t step_number, const char* password) const {
    return matches(step_number, password) ? 0 : 1;
}

int TotpGenerator::verify_now(const char* password, uint64_t* out_time) const {
    *out_time = 0;
    // A negative step_ becomes a large unsigned value; only 0 falls back to 30.
    const uint64_t now = static_cast<uint64_t>(engine_now(totp_base_year.load()));
    const uint64_t step = static_cast<uint64_t>(static_cast<uint32_t>(step_));
    // For example, a clock of 1000 with 30-second steps gives step 33.
    const uint64_t centre = now / (step == 0 ? 30 : step);
    uint64_t first = centre, last = centre;
    if (window_ < 0) return 1;
    // A window of 1 tries only the centre step, and a window w tries centre - w through centre +
    // w. For example, centre 33 with window 2 tries steps 31..35.
    if (window_ != 1) {
        const auto w = static_cast<uint64_t>(static_cast<int64_t>(window_));
        first = centre - w;
        last = centre + w;
        // When centre < w the subtraction wraps, first exceeds last, and nothing is tried.
        if (first > last) return 1;
    }
    for (uint64_t t = first;; ++t) {
        if (matches_at(t, password) == 0) {
            *out_time = t * step;
            return 0;
        }
        // The loop tests for the end before incrementing, so it cannot wrap even when last is the
        // largest value.
        if (t == last) break;
    }
    return 1;
}

}  // namespace karv
