// Password computation and the generators: RFC 4226 and RFC 6238 vectors,
// every algorithm and digit count against OpenSSL's HMAC, and the rules the
// engine adds (digit fallback, MD5 offsets past the MAC, counter wrap).
#include "otp.h"

#include <gtest/gtest.h>
#if !defined(KARVEX_TEST_NO_OPENSSL)
#include <openssl/evp.h>
#include <openssl/hmac.h>
#endif

#include <random>

#include "crypto/bytes.h"
#include "engine_time.h"
#include "test_support.h"
#include "vector_file.h"

namespace karv {
namespace {

// factor is already the counter or step number, not a time in seconds.
std::string otp(const std::vector<uint8_t>& seed, uint64_t factor, int algorithm, int digits) {
    return test::password_at(seed, factor, algorithm, digits);
}

TEST(ComputeOtp, PublishedHotpAndTotpVectors) {
    for (const auto& r : test::read_vectors("otp.txt")) {
        SCOPED_TRACE(r.section + " vector at line " + std::to_string(r.line));
        const auto seed = r.bytes("Seed");
        const auto otps = r.words("Otps");
        const bool totp = r.section == "TOTP";
        const auto factors = r.words(totp ? "Times" : "Factors");
        ASSERT_EQ(otps.size(), factors.size());
        for (size_t i = 0; i < otps.size(); ++i) {
            uint64_t factor = std::stoull(factors[i]);
            // TOTP vectors list Unix times, and dividing by the 30-second step gives the counter.
            // For example, 1111111111 / 30 is 37037037.
            if (totp) factor /= 30;
            EXPECT_EQ(otp(seed, factor, static_cast<int>(r.number("Algorithm")),
                          static_cast<int>(r.number("Digits"))),
                      otps[i]);
        }
    }
}

// Dynamic truncation written out independently of the engine.
#if !defined(KARVEX_TEST_NO_OPENSSL)
std::string reference_otp(const char* md, const std::vector<uint8_t>& key, uint64_t factor,
                          int digits, int* offset_out) {
    // Dynamic truncation step by step: the factor is written as 8 big-endian bytes and run through
    // HMAC. The low 4 bits of the last MAC byte choose an offset, and the 4 bytes found there form
    // a 31-bit number. That number is reduced modulo 10^digits and zero-padded on the left.
    uint8_t msg[8];
    store_u64_be(msg, factor);
    // The buffer is zeroed and 128 bytes long. That fits a 64-byte SHA-512 MAC, and offset + 3 is
    // at most 18, so the read stays inside it. For a 16-byte MD5 MAC, offset 15 reads bytes 15 to
    // 18, and the last three of those are these zeros.
    uint8_t mac[128] = {};
    unsigned int n = 0;
    HMAC(EVP_get_digestbyname(md), key.data(), static_cast<int>(key.size()), msg, 8, mac, &n);
    const int offset = mac[n - 1] & 15;
    *offset_out = offset;
    // Masking with 0x7f clears the top bit, so the value is at most 2^31 − 1 before it is reduced.
    const uint32_t s = (uint32_t{mac[offset]} & 0x7f) << 24 | uint32_t{mac[offset + 1]} << 16 |
                       uint32_t{mac[offset + 2]} << 8 | mac[offset + 3];
    uint32_t mod = 1;
    for (int i = 0; i < digits; ++i) mod *= 10;
    std::string text = std::to_string(s % mod);
    // For example, with digits 6 and a remainder of 123, the result is "000123".
    return std::string(static_cast<size_t>(digits) - text.size(), '0') + text;
}
#endif

#if !defined(KARVEX_TEST_NO_OPENSSL)  // the cross builds have no OpenSSL
TEST(ComputeOtp, EveryAlgorithmAndDigitCountMatchesOpenSsl) {
    // The array is indexed by algorithm number 0 to 6, so each name must sit at the engine's
    // number for that hash.
    const char* names[] = {"SHA1", "SHA224", "SHA256", "SHA384", "SHA512", "MD5", "SM3"};
    std::mt19937_64 rng(6238);
    bool md5_offset_seen[16] = {};
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> seed(1 + rng() % 64);
        for (auto& b : seed) b = static_cast<uint8_t>(rng());
        // Odd rounds use full 64-bit factors and even rounds use factors below 10^8, so both large
        // and small counters are compared.
        const uint64_t factor = round % 2 ? rng() : rng() % 100000000;
        for (int algorithm = 0; algorithm <= 6; ++algorithm) {
            for (int digits = 5; digits <= 8; ++digits) {
                int offset = 0;
                ASSERT_EQ(otp(seed, factor, algorithm, digits),
                          reference_otp(names[algorithm], seed, factor, digits, &offset))
                    << names[algorithm] << " digits " << digits << " factor " << factor;
                // Only offsets from MD5 are recorded. The check after the loops confirms that
                // random inputs really reached the offsets that run past its MAC.
                if (algorithm == 5) md5_offset_seen[offset] = true;
            }
        }
    }
    // HMAC-MD5 offsets 13 to 15 reach past the 16-byte MAC (zeros there).
    EXPECT_TRUE(md5_offset_seen[13] && md5_offset_seen[14] && md5_offset_seen[15]);
}
#endif

TEST(ComputeOtp, ResultsFallbackAndPadding) {
    // This is the RFC 4226 test secret. Its 6-digit password at counter 0 is 755224.
    const std::vector<uint8_t> seed = test::bytes_of("12345678901234567890");
    char out[9];
    int length = 99;
    // The return codes are 1 for a null or empty seed, 2 for a null output buffer and 3 for an
    // algorithm outside 0 to 6. The first refusal also sets length to 0.
    EXPECT_EQ(compute_otp(nullptr, 20, 0, 0, 6, out, &length), 1);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(compute_otp(seed.data(), 0, 0, 0, 6, out, &length), 1);
    EXPECT_EQ(compute_otp(seed.data(), 20, 0, 0, 6, nullptr, &length), 2);
    EXPECT_EQ(compute_otp(seed.data(), 20, 0, 7, 6, out, &length), 3);
    EXPECT_EQ(compute_otp(seed.data(), 20, 0, -1, 6, out, &length), 3);
    // Digit counts of 4, 9 and 0 all fall back to 6 and give the counter-0 password.
    for (int digits : {4, 9, 0}) {
        ASSERT_EQ(compute_otp(seed.data(), 20, 0, 0, digits, out, &length), 0);
        EXPECT_EQ(length, 6);
        EXPECT_STREQ(out, "755224");
    }
    // The last byte is 0, so the offset is 0. Bytes 0 to 3 read 0,0,0,123, which is the value 123,
    // and padding it to 6 digits gives "000123".
    uint8_t mac[20] = {0, 0, 0, 123};  // offset 0 (last byte 0), value 123
    otp_from_mac(mac, sizeof mac, 6, out);
    EXPECT_STREQ(out, "000123");
}

TEST(Generators, ConfigureSeedAndWindowRules) {
    HotpGenerator g;
    EXPECT_EQ(g.set_seed("GEZDGNBV", 0, 0), 1);
    EXPECT_EQ(g.set_seed(nullptr, 8, 0), 1);
    EXPECT_EQ(g.set_seed("GEZDGNBV", 8, 3), 1);
    EXPECT_EQ(g.set_seed("GEZDGNBV", 8, 4), 2);
    // A return of 0 does not mean the seed was kept: seed_length() still reads 0 afterwards.
    EXPECT_EQ(g.set_seed("gezdgnbv", 8, 0), 0);  // rejected text: no seed, still 0
    EXPECT_EQ(g.seed_length(), 0);

    // When the seed text is refused, the seed stays empty and the algorithm keeps its default of
    // 0.
    g.configure("nothex", 6, 1, 0, 5, 6);
    EXPECT_EQ(g.seed_length(), 0);
    EXPECT_EQ(g.algorithm(), 0);
    // configure stops when set_seed fails, so algorithm 3 and digits 7 are never applied and
    // digits stays at its default of 6.
    g.configure("x", 0, 1, 3, 5, 7);  // failed set_seed: nothing else changes
    EXPECT_EQ(g.algorithm(), 0);
    EXPECT_EQ(g.digits(), 6);

    // 40 hex characters give a 20-byte seed, and a window of 0 reads back as 1.
    g.configure("3132333435363738393031323334353637383930", 40, 1, 0, 0, 6);
    EXPECT_EQ(g.window(), 1);
    EXPECT_EQ(g.seed_length(), 20);

    TotpGenerator t;
    EXPECT_EQ(t.step(), 30);
    // A step of 0 is ignored, so the default of 30 seconds remains.
    t.set_step(0);
    EXPECT_EQ(t.step(), 30);
    t.set_step(60);
    EXPECT_EQ(t.step(), 60);
}

TEST(Generators, VerifyAheadLooksForwardOnlyAndWrapsTheCounter) {
    const std::string hex = "3132333435363738393031323334353637383930";
    const auto seed = test::bytes_of("12345678901234567890");
    HotpGenerator g;
    g.configure(hex.c_str(), 40, 1, 0, 5, 6);
    g.set_counter(2);
    uint32_t next = 0;
    // 287082 is the RFC 4226 password for counter 1. That is below the current counter 2, so it is
    // refused and next is left unchanged.
    EXPECT_EQ(g.verify_ahead("287082", &next), 1);  // counter 1: behind
    EXPECT_EQ(next, 2u);
    // 338314 matches at counter 4, and next becomes the matched counter plus one, which is 5.
    EXPECT_EQ(g.verify_ahead("338314", &next), 0);  // counter 4
    EXPECT_EQ(next, 5u);

    g.configure(hex.c_str(), 40, 1, 0, 2, 6);
    g.set_counter(0xFFFFFFFFu);
    // The password at 2^32, one step past the largest 32-bit counter, is still found by the
    // search. next then wraps to 2^32 + 1 kept in 32 bits, which is 1.
    const std::string beyond = otp(seed, 0x100000000ull, 0, 6);
    EXPECT_EQ(g.verify_ahead(beyond.c_str(), &next), 0);
    EXPECT_EQ(next, 1u);

    g.configure(hex.c_str(), 40, 1, 0, -3, 6);
    g.set_counter(0);
    // 755224 belongs to the current counter 0, yet it is still refused.
    EXPECT_EQ(g.verify_ahead("755224", &next), 1);  // a negative window tries nothing
}

TEST(Generators, VerifyNowSearchesAroundTheCurrentStep) {
    test::ControlledClock clock(1111111111);
    const std::string hex = "3132333435363738393031323334353637383930";
    TotpGenerator t;
    t.configure(hex.c_str(), 40, 1, 0, 2, 8);
    uint64_t when = 7;
    // 14050471 is the RFC 6238 SHA-1 8-digit password for 1111111111. On success, when receives
    // the start of the matching step: 1111111110.
    EXPECT_EQ(t.verify_now("14050471", &when), 0);  // RFC 6238 at 1111111111
    EXPECT_EQ(when, 1111111111ull / 30 * 30);
    // Moving 90 seconds forward puts the matching step three steps away, outside window 2. The
    // password is refused and when is set to 0.
    clock.advance(3 * 30);
    EXPECT_EQ(t.verify_now("14050471", &when), 1);  // three steps away, window 2
    EXPECT_EQ(when, 0u);
    // Moving back 30 seconds brings the step two away, which is inside the window again.
    clock.advance(-30);
    EXPECT_EQ(t.verify_now("14050471", &when), 0);
    // matches_at takes a step number, here 37037037, and returns 0 for a match and 1 for a
    // mismatch.
    EXPECT_EQ(t.matches_at(1111111111 / 30, "14050471"), 0);
    EXPECT_EQ(t.matches_at(1111111111 / 30, "14050472"), 1);
}

TEST(EngineTime, YearStartsMatchTheCalendar) {
    // timegm is the oracle: with a 32-bit time_t (the i686 build) only the
    // years it can represent.
    const int first = sizeof(time_t) == 4 ? 1902 : 1600, last = sizeof(time_t) == 4 ? 2037 : 2600;
    for (int year = first; year <= last; ++year) {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mday = 1;
        ASSERT_EQ(unix_time_of_year_start(year), static_cast<int64_t>(timegm(&tm))) << year;
    }
    // 1167609600 is the Unix time of 1 January 2007 UTC.
    EXPECT_EQ(unix_time_of_year_start(2007), 1167609600);
}

TEST(EngineTime, NowForAnyBaseYear) {
    test::ControlledClock clock(1700000000);
    // engine_now(base) counts seconds from the start of the base year, so base 1970 gives plain
    // Unix time.
    EXPECT_EQ(engine_now(1970), 1700000000);
    EXPECT_EQ(engine_now(2007), 1700000000 - 1167609600);
#if defined(KARV_WINDOWS_RULES)
    // The Windows build divides the 100-ns ticks unsigned: a huge time.
    const int64_t since = int64_t{1700000000} - 4102444800;
    // The expected value repeats the same arithmetic in uint64_t. The negative since wraps to a
    // value near 2^64, and multiplying by 10^7 then dividing by 10^7 happens modulo 2^64, so the
    // result is not since.
    EXPECT_EQ(engine_now(2100),
              static_cast<int64_t>(static_cast<uint64_t>(since) * 10000000u / 10000000u));
#else
    // 1700000000 − 4102444800 = −2402444800, because 2100 begins after the clock's time.
    EXPECT_EQ(engine_now(2100), 1700000000 - 4102444800);  // a future year is negative
#endif
}

}  // namespace
}  // namespace karv
