// Cross-check with an independent OTP client: passwords that oathtool
// generates for random seeds are accepted through enrolled token data.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "test_support.h"

namespace karv {
namespace {

// Starts the command through a shell with popen and returns only its first output line, with the
// trailing newline or carriage return removed. It returns an empty string if popen fails or
// nothing is printed, and the callers treat that as a missing tool or a failed run. The command's
// exit status is discarded by pclose, so only the printed text counts.
std::string run(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    // fgets reads at most 63 characters into this zeroed buffer. A longer line is cut, which is
    // still plenty for the one-line outputs read here: a tool path or a password of 6 to 8 digits.
    char line[64] = {};
    const bool ok = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    std::string s = ok ? line : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Builds 2 * bytes lowercase hex digits, each taken from rng() % 16. For example, 10 bytes give a
// 20-character seed.
std::string random_hex(std::mt19937& rng, size_t bytes) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < 2 * bytes; ++i) s += d[rng() % 16];
    return s;
}

TEST(Oathtool, TotpPasswordsAreAccepted) {
    // `command -v` prints a path only when oathtool exists. An empty answer stops the test with
    // this hint, rather than letting it compare empty passwords.
    ASSERT_FALSE(run("command -v oathtool").empty())
        << "oathtool missing: run scripts/install-deps";
    struct Alg {
        const char* name;
        int code;
    };
    // Each entry pairs oathtool's name for a hash with the algorithm value that make_record
    // receives for the same hash.
    const Alg algs[] = {{"sha1", 0}, {"sha256", 2}, {"sha512", 4}};
    std::mt19937 rng(4226);
    test::ControlledClock clock(1700000000);
    for (int round = 0; round < 6; ++round) {
        for (const Alg& alg : algs) {
            for (int digits = 6; digits <= 8; ++digits) {
                const std::string seed = random_hex(rng, 10 + rng() % 22);
                // 1700000000 mod 30 is 20, and the clock only ever moves by whole multiples of 30.
                // Every instant tested is therefore 20 seconds into its step, so neither side can
                // land on the other side of a step boundary.
                clock.advance(30 * (1 + static_cast<int64_t>(rng() % 1000)));
                const std::string pw = run("oathtool --totp=" + std::string(alg.name) + " -d " +
                                           std::to_string(digits) + " --now @" +
                                           std::to_string(clock.now()) + " " + seed);
                // An error message or empty output fails here, before any verification is
                // attempted.
                ASSERT_EQ(pw.size(), static_cast<size_t>(digits));
                auto t = test::enrol(2, test::make_record(0, alg.code, 1, seed, 0, 30));
                // matched starts at 0, so the check that it equals 1 passes only if Karv_VerifyPwd
                // writes it.
                int matched = 0;
                EXPECT_EQ(Karv_VerifyPwd(t.text, 0, pw.c_str(), &matched), KARV_OK)
                    << alg.name << " seed " << seed << " digits " << digits;
                EXPECT_EQ(matched, 1);
            }
        }
    }
}

TEST(Oathtool, HotpPasswordsAreAccepted) {
    std::mt19937 rng(6238);
    for (int round = 0; round < 10; ++round) {
        const std::string seed = random_hex(rng, 20);
        // A counter below 100000 keeps counter + 3 well inside int32_t.
        const auto counter = static_cast<int32_t>(rng() % 100000);
        const int digits = 6 + round % 3;
        // oathtool computes the password three counts past the enrolled counter, and
        // Karv_VerifyPwd, called with 5, must still accept it.
        const std::string pw = run("oathtool -d " + std::to_string(digits) + " -c " +
                                   std::to_string(counter + 3) + " " + seed);
        auto t = test::enrol(2, test::make_record(1, 0, 1, seed, counter, 0));
        int matched = 0;
        EXPECT_EQ(Karv_VerifyPwd(t.text, 5, pw.c_str(), &matched), KARV_OK) << seed;
        // Without a record the state's own seed keys 60-second HMAC-SHA-1 steps.
        auto plain = test::enrol(2, seed);
        // 1700000040 is 60 × 28333334, so this instant falls exactly on the start of a 60-second
        // step.
        const std::string totp60 = run("oathtool --totp -s 60 -d " + std::to_string(digits) +
                                       " --now @1700000040 " + seed);
        // This clock is created fresh in each round, after oathtool has run, and fixes the time at
        // the same instant oathtool was given.
        test::ControlledClock clock(1700000040);
        EXPECT_EQ(Karv_VerifyPwd(plain.text, 0, totp60.c_str(), &matched), KARV_OK) << seed;
    }
}

}  // namespace
}  // namespace karv
