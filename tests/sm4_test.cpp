// SM4 against GB/T 32907-2016, appendix A, and its ECB rules.
#include "crypto/sm4.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "crypto/cpu_features.h"
#include "vector_file.h"

namespace karv {
namespace {

using test::to_hex;

// Each vector runs the same block through the transform Iterations times in place. It must reach
// the listed cipher text, and the same number of decryptions must bring it back to the plain text.
TEST(Sm4, StandardExamplesEncryptAndDecrypt) {
    for (const auto& r : test::read_vectors("sm4.txt")) {
        const auto key = r.bytes("Key");
        auto block = r.bytes("Plain");
        const long long iterations = r.number("Iterations");
        SCOPED_TRACE("vector at line " + std::to_string(r.line));
        // Encryption and decryption use one transform function and differ only in the key schedule
        // each one is given.
        Sm4Key enc, dec;
        sm4_key_for_encrypt(key.data(), &enc);
        sm4_key_for_decrypt(key.data(), &dec);
        for (long long i = 0; i < iterations; ++i)
            sm4_transform_block(&enc, block.data(), block.data());
        EXPECT_EQ(to_hex(block), r.text("Cipher"));
        for (long long i = 0; i < iterations; ++i)
            sm4_transform_block(&dec, block.data(), block.data());
        EXPECT_EQ(to_hex(block), r.text("Plain"));
    }
}

TEST(Sm4, DecryptScheduleIsTheEncryptScheduleReversed) {
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Sm4Key enc, dec;
    sm4_key_for_encrypt(key, &enc);
    sm4_key_for_decrypt(key, &dec);
    // For example, dec.rk[0] must equal enc.rk[31].
    for (int i = 0; i < 32; ++i) ASSERT_EQ(dec.rk[i], enc.rk[31 - i]);
}

TEST(Sm4, EcbBlocksAreIndependentAndLengthsRoundUp) {
    const uint8_t key[16] = {};
    Sm4Key enc, dec;
    sm4_key_for_encrypt(key, &enc);
    sm4_key_for_decrypt(key, &dec);

    uint8_t buf[48];
    // The 48 bytes hold three identical 16-byte blocks, each with the values 0 to 15.
    for (int i = 0; i < 48; ++i) buf[i] = static_cast<uint8_t>(i % 16);
    uint8_t out[48];
    std::memset(out, 0xEE, sizeof out);
    // A length of 20 rounds up to 32, so two blocks are written and out[32] keeps its 0xEE. In
    // ECB, identical plaintext blocks give identical cipher blocks.
    sm4_ecb_process(&enc, 20, buf, out);  // two blocks
    EXPECT_EQ(to_hex(out, 16), to_hex(out + 16, 16));
    EXPECT_EQ(out[32], 0xEE);

    std::memset(out, 0xEE, sizeof out);
    // Zero and negative lengths write nothing.
    sm4_ecb_process(&enc, 0, buf, out);
    sm4_ecb_process(&enc, -16, buf, out);
    EXPECT_EQ(out[0], 0xEE);

    uint8_t copy[48];
    std::memcpy(copy, buf, 48);
    // Encrypting in place must change the data, and decrypting into a separate buffer must restore
    // the copy.
    sm4_ecb_process(&enc, 48, buf, buf);  // in place
    EXPECT_NE(to_hex(buf, 48), to_hex(copy, 48));
    sm4_ecb_process(&dec, 48, buf, out);  // between buffers
    EXPECT_EQ(to_hex(out, 48), to_hex(copy, 48));
}

}  // namespace
}  // namespace karv

namespace karv {
namespace {

// ECB has an accelerated path (AES-NI, constant time) and the portable one;
// they must agree, for any length, in place or not.
TEST(Sm4, AcceleratedAndPortableEcbAgree) {
    std::mt19937 rng(32907);
    for (int round = 0; round < 300; ++round) {
        uint8_t key[16];
        for (auto& b : key) b = static_cast<uint8_t>(rng());
        // Lengths run from 1 to 700, and the buffers round up to whole blocks because processing
        // rounds up too. For example, a length of 20 uses 32 bytes.
        const int32_t length = 1 + static_cast<int32_t>(rng() % 700);
        std::vector<uint8_t> in(static_cast<size_t>(length + 15) / 16 * 16);
        for (auto& b : in) b = static_cast<uint8_t>(rng());
        Sm4Key schedule;
        (round % 2 ? sm4_key_for_decrypt : sm4_key_for_encrypt)(key, &schedule);
        std::vector<uint8_t> fast(in.size()), narrow(in.size()), slow(in.size()), in_place = in;
        // The portable and the narrow modes are each switched back off right after use. The later
        // default runs then take whatever path the CPU allows, once into a separate buffer and
        // once in place.
        cpu_force_portable(true);
        sm4_ecb_process(&schedule, length, in.data(), slow.data());
        cpu_force_portable(false);
        cpu_force_narrow(true);  // 128-bit AES-NI only
        sm4_ecb_process(&schedule, length, in.data(), narrow.data());
        cpu_force_narrow(false);
        sm4_ecb_process(&schedule, length, in.data(), fast.data());
        sm4_ecb_process(&schedule, length, in_place.data(), in_place.data());
        ASSERT_EQ(to_hex(narrow), to_hex(slow)) << "length " << length;
        ASSERT_EQ(to_hex(fast), to_hex(slow)) << "length " << length;
        ASSERT_EQ(to_hex(in_place), to_hex(slow)) << "length " << length;
    }
    // Records which CPU features were present, so the report shows which accelerated paths this
    // run could reach.
    RecordProperty("aes_ni", cpu_has_aes_ni() ? "present" : "absent");
    RecordProperty("vaes_avx2", cpu_has_vaes_avx2() ? "present" : "absent");
}

}  // namespace
}  // namespace karv
