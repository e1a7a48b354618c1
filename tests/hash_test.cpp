// Hashes and HMAC against the published vectors in vectors/hash.txt and
// vectors/hmac.txt, one-shot and split at every offset.
#include "crypto/hash.h"

#include <gtest/gtest.h>

#include <random>

#include "crypto/bytes.h"
#include "crypto/cpu_features.h"
#include "crypto/hmac.h"
#include "vector_file.h"

namespace karv {
namespace {

using test::read_vectors;
using test::to_hex;

// Builds the full test message by repeating the Msg bytes Repeat times, or once when the record
// has no Repeat field; for example, a 3-byte Msg with Repeat 4 gives 12 bytes. Reserving the final
// size first means the loop never reallocates, even for long repeated messages.
std::vector<uint8_t> message_of(const test::VectorRecord& r) {
    auto unit = r.bytes("Msg");
    const long long times = r.has("Repeat") ? r.number("Repeat") : 1;
    std::vector<uint8_t> m;
    m.reserve(unit.size() * static_cast<size_t>(times));
    for (long long i = 0; i < times; ++i) m.insert(m.end(), unit.begin(), unit.end());
    return m;
}

// Digest of msg in one call and in two calls split at offset.
template <class H>
std::string digest_hex(const std::vector<uint8_t>& msg, size_t split) {
    // The caller must keep split within 0..msg.size(). Split 0 makes the first absorb empty, and
    // split equal to the size makes the second one empty, so the zero-length call is tested at
    // both ends.
    uint8_t out[H::kDigestSize];
    H h;
    h.begin();
    h.absorb(msg.data(), split);
    h.absorb(msg.data() + split, msg.size() - split);
    h.finish(out);
    return to_hex(out, sizeof out);
}

// An unknown section name returns text that no hex digest can equal, so the comparison fails and
// the bad name shows in the failure message.
std::string digest_by_name(const std::string& name, const std::vector<uint8_t>& m, size_t split) {
    if (name == "MD5") return digest_hex<Md5>(m, split);
    if (name == "SHA-1") return digest_hex<Sha1>(m, split);
    if (name == "SHA-224") return digest_hex<Sha224>(m, split);
    if (name == "SHA-256") return digest_hex<Sha256>(m, split);
    if (name == "SHA-384") return digest_hex<Sha384>(m, split);
    if (name == "SHA-512") return digest_hex<Sha512>(m, split);
    if (name == "SM3") return digest_hex<Sm3>(m, split);
    return "unknown hash " + name;
}

TEST(Hash, PublishedVectorsOneShotAndSplitAtEveryOffset) {
    for (const auto& r : read_vectors("hash.txt")) {
        const auto msg = message_of(r);
        const auto expected = r.text("Digest");
        SCOPED_TRACE(r.section + " vector at line " + std::to_string(r.line));
        EXPECT_EQ(digest_by_name(r.section, msg, 0), expected);
        // Each split hashes the whole message again, so the split sweep costs size squared and
        // runs only for messages up to 300 bytes. Split 0 is already covered by the one-shot check
        // above, so the loop starts at 1, and ASSERT_EQ stops at the first split that fails.
        if (msg.size() <= 300) {
            for (size_t split = 1; split <= msg.size(); ++split)
                ASSERT_EQ(digest_by_name(r.section, msg, split), expected) << "split " << split;
        }
    }
}

TEST(Hash, Sm3StreamingInterfaceMatchesOneShot) {
    const auto rec = read_vectors("hash.txt");
    for (const auto& r : rec) {
        if (r.section != "SM3") continue;
        const auto msg = r.bytes("Msg");
        uint8_t out[32];
        // The SM3 C interface takes int32_t lengths, so each size is narrowed before the call.
        sm3_digest(msg.data(), static_cast<int32_t>(msg.size()), out);
        EXPECT_EQ(to_hex(out, 32), r.text("Digest"));
        Sm3Context ctx;
        sm3_begin(&ctx);
        // Feeding one byte and then the rest checks that a block begun in one call is finished by
        // the next.
        sm3_absorb(&ctx, msg.data(), 1);
        sm3_absorb(&ctx, msg.data(), -5);  // ignored
        sm3_absorb(&ctx, msg.data() + 1, static_cast<int32_t>(msg.size() - 1));
        sm3_finish(&ctx, out);
        EXPECT_EQ(to_hex(out, 32), r.text("Digest"));
    }
}

// Any name not listed here, including "HMAC-SHA-512", maps to HASH_SHA512.
int code_of(const std::string& name) {
    if (name == "HMAC-MD5") return HASH_MD5;
    if (name == "HMAC-SHA-1") return HASH_SHA1;
    if (name == "HMAC-SHA-224") return HASH_SHA224;
    if (name == "HMAC-SHA-256") return HASH_SHA256;
    if (name == "HMAC-SHA-384") return HASH_SHA384;
    return HASH_SHA512;
}

TEST(Hmac, PublishedVectors) {
    for (const auto& r : read_vectors("hmac.txt")) {
        SCOPED_TRACE(r.section + " vector at line " + std::to_string(r.line));
        const auto key = r.bytes("Key");
        const auto msg = r.bytes("Msg");
        // 64 bytes holds the longest MAC (SHA-512). hmac_compute reports the bytes it actually
        // wrote through out_length.
        uint8_t out[64];
        uint32_t out_length = 0;
        ASSERT_EQ(hmac_compute(code_of(r.section), key.data(), static_cast<uint32_t>(key.size()),
                               msg.data(), static_cast<uint32_t>(msg.size()), out, &out_length),
                  1);
        EXPECT_EQ(to_hex(out, out_length), r.text("Mac"));
    }
}

TEST(Hmac, OutputLengthPerCodeAndUnknownCodesWriteNothing) {
    const uint8_t key[3] = {1, 2, 3};
    // Expected MAC lengths for codes 1 to 6 in order; for example, code 4 gives 32 bytes.
    const uint32_t sizes[] = {16, 20, 28, 32, 48, 64};
    for (int code = 1; code <= 6; ++code) {
        uint8_t out[64];
        uint32_t n = 0;
        ASSERT_EQ(hmac_compute(code, key, 3, key, 3, out, &n), 1);
        EXPECT_EQ(n, sizes[code - 1]);
        // The descriptor's digest size must agree with the length the HMAC call reports.
        EXPECT_EQ(hash_descriptor(code)->digest_size, n);
    }
    // Codes just outside the range, plus a negative one, must return 0 and leave both the output
    // and the length untouched, so the sentinel values 9 and 77 must survive.
    for (int code : {0, 7, -1}) {
        uint8_t out[4] = {9, 9, 9, 9};
        uint32_t n = 77;
        EXPECT_EQ(hmac_compute(code, key, 3, key, 3, out, &n), 0);
        EXPECT_EQ(n, 77u);
        EXPECT_EQ(out[0], 9);
    }
}

std::string hmac_hex(int code, const std::vector<uint8_t>& key) {
    // A fixed 8-byte big-endian message with value 1. If the call fails, n stays 0 and the result
    // is an empty string.
    const uint8_t msg[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    uint8_t out[64];
    uint32_t n = 0;
    hmac_compute(code, key.data(), static_cast<uint32_t>(key.size()), msg, 8, out, &n);
    return to_hex(out, n);
}

// The HMAC computed with the hash of key as its key; any code other than HASH_SHA256 is hashed
// with SHA-512.
std::string digest_as_key(int code, const std::vector<uint8_t>& key) {
    uint8_t d[64];
    size_t n = 0;
    if (code == HASH_SHA256) {
        hash_digest<Sha256>(key.data(), key.size(), d);
        n = 32;
    } else {
        hash_digest<Sha512>(key.data(), key.size(), d);
        n = 64;
    }
    return hmac_hex(code, std::vector<uint8_t>(d, d + n));
}

TEST(Hmac, KeysUpToTheBlockSizeAreUsedAsIsLongerOnesHashed) {
    // Pairs each code with its hash's block size. A key of exactly block bytes must be used as it
    // is, so it must differ from the hashed form. A key one byte longer must equal HMAC under its
    // own digest.
    for (auto [code, block] : {std::pair{HASH_SHA256, 64}, std::pair{HASH_SHA512, 128}}) {
        std::vector<uint8_t> exact(static_cast<size_t>(block), 0x42);
        std::vector<uint8_t> longer(static_cast<size_t>(block) + 1, 0x42);
        EXPECT_NE(hmac_hex(code, exact), digest_as_key(code, exact));
        EXPECT_EQ(hmac_hex(code, longer), digest_as_key(code, longer));
    }
    // An empty key is a block of zeros.
    EXPECT_EQ(hmac_hex(HASH_SHA1, {}), hmac_hex(HASH_SHA1, std::vector<uint8_t>(64, 0)));
}

TEST(Hmac, Sm3LongKeyIsReplacedByItsDigest) {
    // The length 13 passed below leaves out the terminating NUL of the 14-byte array.
    const uint8_t msg[] = "moving factor";
    std::vector<uint8_t> key65(65, 0x17), key64(64, 0x17);
    uint8_t digest[32], a[32], b[32];
    // SM3 has a 64-byte block, so the 65-byte key must act like its 32-byte digest, while the
    // 64-byte key must not.
    sm3_digest(key65.data(), 65, digest);
    hmac_sm3_compute(key65.data(), 65, msg, 13, a);
    hmac_sm3_compute(digest, 32, msg, 13, b);
    EXPECT_EQ(to_hex(a, 32), to_hex(b, 32));
    sm3_digest(key64.data(), 64, digest);
    hmac_sm3_compute(key64.data(), 64, msg, 13, a);
    hmac_sm3_compute(digest, 32, msg, 13, b);
    EXPECT_NE(to_hex(a, 32), to_hex(b, 32));
}

TEST(Hmac, PreparedKeyGivesTheOneShotMacForEveryMessage) {
    // 37 bytes is under the SM3 block size, so the prepared key holds the padded key without
    // hashing it.
    const std::vector<uint8_t> key(37, 0x5a);
    HmacKey k;
    EXPECT_FALSE(k.ready());
    k.prepare(MacKind::kSm3, key.data(), key.size());
    ASSERT_TRUE(k.ready());
    for (uint8_t i = 0; i < 4; ++i) {
        const uint8_t msg[8] = {0, 0, 0, 0, 0, 0, 0, i};
        uint8_t a[32], b[32];
        // For SM3, mac reports a 32-byte result. Each message must match the one-shot MAC, which
        // shows that one prepared key can be reused.
        ASSERT_EQ(k.mac(msg, 8, a), 32u);
        hmac_sm3_compute(key.data(), 37, msg, 8, b);
        EXPECT_EQ(to_hex(a, 32), to_hex(b, 32));
    }
}

}  // namespace
}  // namespace karv

namespace karv {
namespace {

// The SHA-1 and SHA-256 compressions have an accelerated path (x86 SHA
// extensions, when present) and the portable one: both must give the
// published vectors and agree on random messages.
class BothCompressionPaths : public ::testing::TestWithParam<bool> {
  protected:
    // A true parameter forces the portable compression. TearDown switches forcing off again, so
    // later tests do not inherit the portable path.
    void SetUp() override { cpu_force_portable(GetParam()); }
    void TearDown() override { cpu_force_portable(false); }
};

TEST_P(BothCompressionPaths, PublishedVectors) {
    for (const auto& r : test::read_vectors("hash.txt")) {
        // SHA-224 shares the SHA-256 compression, so these three sections cover both compressions
        // that have an accelerated path.
        if (r.section != "SHA-1" && r.section != "SHA-224" && r.section != "SHA-256") continue;
        SCOPED_TRACE(r.section + " vector at line " + std::to_string(r.line));
        EXPECT_EQ(digest_by_name(r.section, message_of(r), 0), r.text("Digest"));
    }
    for (const auto& r : test::read_vectors("hmac.txt")) {
        if (r.section != "HMAC-SHA-1" && r.section != "HMAC-SHA-256") continue;
        const auto key = r.bytes("Key"), msg = r.bytes("Msg");
        uint8_t out[64];
        uint32_t n = 0;
        hmac_compute(code_of(r.section), key.data(), static_cast<uint32_t>(key.size()), msg.data(),
                     static_cast<uint32_t>(msg.size()), out, &n);
        EXPECT_EQ(test::to_hex(out, n), r.text("Mac"));
    }
}

// Parameter false is named Accelerated and true is named Portable, to match what SetUp forces.
INSTANTIATE_TEST_SUITE_P(Hash, BothCompressionPaths, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Portable" : "Accelerated"; });

TEST(Hash, AcceleratedAndPortablePathsAgree) {
    // The fixed seed makes the 500 random messages, of 0 to 399 bytes, the same on every run.
    std::mt19937 rng(180);
    for (int round = 0; round < 500; ++round) {
        std::vector<uint8_t> m(rng() % 400);
        for (auto& b : m) b = static_cast<uint8_t>(rng());
        // The portable digests are computed first as the reference; the unforced path must then
        // reproduce them. A failure prints the message in hex.
        cpu_force_portable(true);
        const std::string s1 = digest_by_name("SHA-1", m, 0),
                          s256 = digest_by_name("SHA-256", m, 0);
        cpu_force_portable(false);
        ASSERT_EQ(digest_by_name("SHA-1", m, 0), s1) << test::to_hex(m);
        ASSERT_EQ(digest_by_name("SHA-256", m, 0), s256) << test::to_hex(m);
    }
    // Records the cpu_has_sha_ni result in the test report, next to this test's outcome.
    RecordProperty("sha_extensions", cpu_has_sha_ni() ? "present" : "absent");
}

}  // namespace
}  // namespace karv

namespace karv {
namespace {

TEST_P(BothCompressionPaths, MacsOfFactorsEqualMacOfTheirBytes) {
    const MacKind kinds[] = {MacKind::kMd5,    MacKind::kSha1,   MacKind::kSha224, MacKind::kSha256,
                             MacKind::kSha384, MacKind::kSha512, MacKind::kSm3};
    std::mt19937_64 rng(4226);
    for (MacKind kind : kinds) {
        for (int round = 0; round < 40; ++round) {
            // Keys of 0 to 149 bytes run past the 64- and 128-byte block sizes, so both the
            // raw-key and the hashed-key preparations are used.
            std::vector<uint8_t> key(rng() % 150);
            for (auto& b : key) b = static_cast<uint8_t>(rng());
            HmacKey k;
            k.prepare(kind, key.data(), key.size());
            const uint64_t factor = rng();
            uint8_t message[8], by_factor[64], by_bytes[64];
            // mac_factor must equal the MAC of the factor written as 8 big-endian bytes, with the
            // same returned length.
            store_u64_be(message, factor);
            const size_t n = k.mac_factor(factor, by_factor);
            ASSERT_EQ(k.mac(message, 8, by_bytes), n);
            ASSERT_EQ(test::to_hex(by_factor, n), test::to_hex(by_bytes, n)) << factor;
            // The pair form, with the factor in either lane.
            uint8_t first[64], second[64];
            // The pair form computes two MACs at once. Putting ~factor in the other lane gives a
            // different message there, and the factor's own lane must still match the single MAC.
            ASSERT_EQ(k.mac_factor_pair(factor, ~factor, first, second), n);
            ASSERT_EQ(test::to_hex(first, n), test::to_hex(by_bytes, n));
            ASSERT_EQ(k.mac_factor_pair(~factor, factor, first, second), n);
            ASSERT_EQ(test::to_hex(second, n), test::to_hex(by_bytes, n));
        }
    }
}

}  // namespace
}  // namespace karv
