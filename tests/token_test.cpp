// Token data: the records, sealing and opening, the failure budget and the
// state key file.
#include <gtest/gtest.h>

#include <fstream>

#include "crypto/bytes.h"
#include "state_key.h"
#include "test_support.h"
#include "token_seal.h"
#include "token_state.h"

namespace karv {
namespace {

using test::bytes_of;
using test::enrol;
using test::make_record;
using test::reference_open;
using test::reference_seal;

// Forty hex digits, so the stored seed length is 40, the 64-byte seed field ends in 24 zero bytes,
// and the seed decodes to 20 bytes.
const std::string kSeed40 = "3132333435363738393031323334353637383930";

// Reads a little-endian 32-bit field at byte offset off of an opened plaintext; the caller must
// keep off + 4 within p.
uint32_t u32(const std::vector<uint8_t>& p, size_t off) {
    return load_u32_le(p.data() + off);
}
// Copies exactly n bytes, embedded zeros included, so zero padding after a text field is compared
// as well.
std::string chars(const std::vector<uint8_t>& p, size_t off, size_t n) {
    return {reinterpret_cast<const char*>(p.data() + off), n};
}

// Text length follows from plaintext length: SM4 pads to 16-byte blocks and Base64 writes 4
// characters per 3 bytes, e.g. 180 pads to 192 and gives 256 characters, 171 pads to 176 and gives
// 236, 274 gives 384 and 265 gives 364.
TEST(TokenData, EnrolledFieldsOpenWithAnIndependentReference) {
    struct Case {
        int version;
        bool with_record;
        size_t text_length;
        size_t plain_length;
    };
    // Kind 0, algorithm 2, encoding 1, counter 0, time step 30; its 94 bytes must come back
    // unchanged after the state fields.
    const std::string record = make_record(0, 2, 1, kSeed40, 0, 30);
    for (const Case& c : {Case{2, false, 256, 180}, Case{1, false, 236, 171},
                          Case{2, true, 384, 274}, Case{1, true, 364, 265}}) {
        SCOPED_TRACE(c.plain_length);
        const auto token = enrol(c.version, c.with_record ? record : kSeed40);
        ASSERT_EQ(token.str().size(), c.text_length);
        const auto p = reference_open(token.str());
        ASSERT_EQ(p.size(), c.plain_length);
        // The magic word at offset 0 is the only field telling the two layouts apart.
        EXPECT_EQ(u32(p, 0), c.version == 2 ? STATE_MAGIC_V2 : STATE_MAGIC_V1);
        // The serial's length sits at 20 and its text at 24, zero-padded to 24 bytes.
        EXPECT_EQ(u32(p, 20), 12u);
        EXPECT_EQ(chars(p, 24, 24), std::string("SN-TEST-0001") + std::string(12, '\0'));
        EXPECT_EQ(u32(p, 64), 40u);
        EXPECT_EQ(chars(p, 68, 64), kSeed40 + std::string(24, '\0'));
        // Byte 132 directly follows the 64-byte seed field; the enrolled token has it set to 1 and
        // the following counters zeroed.
        EXPECT_EQ(p[132], 1);
        EXPECT_EQ(p[133], 0);
        EXPECT_EQ(p[134], 0);
        EXPECT_EQ(u32(p, 135), 0u);
        // The version 2 layout has nine more bytes, 171 to 179; 175 starts at 0xAA, the value
        // state_reset_failures writes to the failure budget.
        if (c.version == 2) {
            EXPECT_EQ(u32(p, 171), 0u);
            EXPECT_EQ(p[175], 0xAA);
            EXPECT_EQ(u32(p, 176), 0u);
        }
        // The record is stored right after the state, at 180 in version 2 and at 171 in version 1.
        if (c.with_record) {
            const size_t at = c.version == 2 ? 180 : 171;
            EXPECT_EQ(chars(p, at, 94), record);
        }
    }
}

TEST(TokenData, SeedsAndSerialsAreStoredAsSpecified) {
    // Base32 record seeds become upper-case hex; hex seeds keep their case.
    auto p = reference_open(enrol(2, make_record(1, 0, 0, "GEZDGNBVGY3TQ===", 0, 0)).str());
    // Seventeen bytes are compared so the zero after the 16 digits shows nothing more was written.
    EXPECT_EQ(chars(p, 68, 17), std::string("3132333435363738") + '\0');
    p = reference_open(enrol(2, make_record(0, 0, 1, "abcdefABCDEF0123", 0, 30)).str());
    EXPECT_EQ(chars(p, 68, 16), "abcdefABCDEF0123");

    // A 30-character serial keeps its full length in the length field but only its first 24
    // characters in the text field.
    test::TokenBuffer t;
    const std::string serial(30, 'S');
    ASSERT_EQ(Karv_SeedEnv(2, serial.c_str(), kSeed40.c_str(), t.text), KARV_OK);
    p = reference_open(t.str());
    EXPECT_EQ(u32(p, 20), 30u);
    EXPECT_EQ(chars(p, 24, 24), std::string(24, 'S'));
}

// Two enrolments of the same seed seal to different texts; once the three varying ranges are
// zeroed, every other plaintext byte matches.
TEST(TokenData, EverySealIsNewButOpensToTheSameFields) {
    const auto a = enrol(2, kSeed40), b = enrol(2, kSeed40);
    EXPECT_NE(a.str(), b.str());
    auto pa = reference_open(a.str()), pb = reference_open(b.str());
    for (auto* p : {&pa, &pb}) {  // blank the noise
        std::fill(p->begin() + 4, p->begin() + 20, 0);
        std::fill(p->begin() + 48, p->begin() + 64, 0);
        std::fill(p->begin() + 139, p->begin() + 171, 0);
    }
    EXPECT_EQ(pa, pb);
}

TEST(TokenData, UnsealOutcomes) {
    auto plain = reference_open(enrol(2, kSeed40).str());
    uint8_t state[STATE_SIZE_V2], params[PARAMS_SIZE];
    // Both output buffers are zeroed before each call, so a check cannot pass on what an earlier
    // call left there.
    auto unseal = [&](const std::string& text) {
        std::memset(state, 0, sizeof state);
        std::memset(params, 0, sizeof params);
        return token_unseal(text.c_str(), state, params);
    };

    // An unchanged reseal of the engine's own plaintext must unseal and keep the version 2 magic.
    EXPECT_EQ(unseal(reference_seal(plain)), 0);
    EXPECT_EQ(state_magic(state), STATE_MAGIC_V2);

    std::string text = reference_seal(plain);
    // Base64 character 2 lies in bytes 0 to 2, so the first ECB block, which holds the magic,
    // decrypts to different bytes and is refused.
    text[2] = text[2] == 'A' ? 'B' : 'A';  // first block holds the magic
    EXPECT_EQ(unseal(text), KARV_ERR_DATA);

    text = reference_seal(plain);
    // Character 100 encodes bits 600 to 605, byte 75, inside the block of bytes 64 to 79; ECB
    // limits the damage to that block and the magic stays intact.
    text[100] = text[100] == 'A' ? 'B' : 'A';  // a middle block: no integrity check
    EXPECT_EQ(unseal(text), 0);

    // A valid magic with a plaintext shorter than its record is refused:
    // resealing would write a longer text than the caller's buffer holds.
    EXPECT_EQ(unseal(reference_seal({plain.begin(), plain.begin() + 176})), KARV_ERR_DATA);
    // A version 1 plaintext is 171 bytes: 170 is refused, the full 171 is accepted.
    std::vector<uint8_t> v1(plain.begin(), plain.begin() + 171);
    store_u32_le(v1.data(), STATE_MAGIC_V1);
    EXPECT_EQ(unseal(reference_seal({v1.begin(), v1.begin() + 170})), KARV_ERR_DATA);
    EXPECT_EQ(unseal(reference_seal(v1)), 0);

    // Only a 274-byte plaintext carries a record, and only a framed one counts.
    auto with = plain;
    // 180 state bytes plus a 94-byte record make the 274-byte plaintext.
    const auto record = bytes_of(make_record(0, 0, 1, kSeed40, 0, 30));
    with.insert(with.end(), record.begin(), record.end());
    EXPECT_EQ(unseal(reference_seal(with)), 0);
    EXPECT_TRUE(params_is_framed(params));
    // Byte 273 is the record's closing '^'; without it the token still unseals, but the record
    // does not count as framed.
    with[273] = 'x';
    EXPECT_EQ(unseal(reference_seal(with)), 0);
    EXPECT_FALSE(params_is_framed(params));
    with[273] = '^';
    // One extra byte makes 275, so even a well-framed record is ignored.
    with.push_back(0);
    EXPECT_EQ(unseal(reference_seal(with)), 0);
    EXPECT_FALSE(params_is_framed(params));

    auto wrong_magic = plain;
    wrong_magic[0] ^= 1;
    EXPECT_EQ(unseal(reference_seal(wrong_magic)), KARV_ERR_DATA);
    // An empty text and one that is not Base64 both fail with the data error rather than crashing.
    EXPECT_EQ(unseal(""), KARV_ERR_DATA);
    EXPECT_EQ(unseal(std::string(256, '*')), KARV_ERR_DATA);
}

TEST(TokenData, TextOfLineBreaksOnlyDoesNotOpen) {
    // Found by fuzz_sync: such a text decodes to nothing, and its size was
    // once taken for 1024 decoded bytes of whatever the stack held (resealed
    // past the caller's buffer). Under `make valgrind` any read of that
    // uninitialised buffer fails the run.
    uint8_t state[STATE_SIZE_V2] = {}, params[PARAMS_SIZE] = {};
    const std::string valid = enrol(2, kSeed40).str();
    ASSERT_EQ(token_unseal(valid.c_str(), state, params), 0);  // leaves a plaintext behind
    // Both texts are 300 characters long, but they contain no Base64 characters at all: 300 LF,
    // and 150 CR LF pairs.
    for (const std::string& text : {std::string(300, '\n'), [] {
                                        std::string t;
                                        for (int i = 0; i < 150; ++i) t += "\r\n";
                                        return t;
                                    }()}) {
        EXPECT_EQ(token_unseal(text.c_str(), state, params), KARV_ERR_DATA);
        uint8_t plain[TOKEN_TEXT_MAX];
        // token_open signals failure with a length of zero.
        EXPECT_EQ(token_open(text.c_str(), plain), 0u);
    }
}

// Texts under 180 characters are refused with 0 and an empty buffer; longer ones are cut to 1024
// characters and terminated at index 1024.
TEST(TokenData, CopyInTakesTokenLengthTextsOnly) {
    char work[TOKEN_TEXT_MAX + 1] = {};
    EXPECT_EQ(token_copy_in(std::string(179, 'A').c_str(), work), 0u);
    EXPECT_EQ(work[0], 0);
    EXPECT_EQ(token_copy_in(std::string(180, 'A').c_str(), work), 180u);
    EXPECT_EQ(token_copy_in(std::string(2000, 'A').c_str(), work), 1024u);
    EXPECT_EQ(work[1024], 0);
}

TEST(TokenData, DefaultKeyFixtureStillOpens) {
    // Token data sealed under the default key by an earlier build: the format
    // and the key must not drift.
    std::ifstream in(std::string(KARVEX_FIXTURE_DIR) + "/default_key_token.txt");
    std::string text;
    std::getline(in, text);
    // 256 characters is the length of a version 2 text without a record.
    ASSERT_EQ(text.size(), 256u);
    uint8_t state[STATE_SIZE_V2] = {};
    // A null params pointer is accepted when no record is wanted.
    ASSERT_EQ(token_unseal(text.c_str(), state, nullptr), 0);
    // The serial is read as a C string; this relies on its zero padding.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(state + 24)), "FIXTURE1");
    EXPECT_EQ(state[175], 0xAA);
}

TEST(TokenState, FailureBudgetAndLock) {
    uint8_t s[STATE_SIZE_V2] = {};
    // With 0xA1, one failure brings the budget to 0xA0, stamps the lock time and locks.
    s[state_off::kFailureBudget] = 0xA1;
    EXPECT_FALSE(state_is_locked(s));
    state_count_failure(s, 5000);
    EXPECT_EQ(state_failure_budget(s), 0xA0);
    EXPECT_EQ(state_lock_time(s), 5000u);
    EXPECT_TRUE(state_is_locked(s));
    // Failures counted while locked change neither the budget nor the lock time.
    state_count_failure(s, 6000);
    EXPECT_EQ(state_failure_budget(s), 0xA0);
    EXPECT_EQ(state_lock_time(s), 5000u);

    // The lock lifts only strictly more than 86400 seconds after it was set: at +86400 and at the
    // lock time itself it stays, at +86401 the budget returns to 0xAA and the lock time to 0.
    EXPECT_FALSE(state_expire_lock(s, 5000 + 86400));
    EXPECT_TRUE(state_is_locked(s));
    EXPECT_FALSE(state_expire_lock(s, 5000));
    EXPECT_TRUE(state_expire_lock(s, 5000 + 86401));
    EXPECT_EQ(state_failure_budget(s), 0xAA);
    EXPECT_EQ(state_lock_time(s), 0u);

    s[state_off::kFailureBudget] = 0xA0;
    store_u32_le(s + state_off::kLockTime, 5000);
    // Elapsed time is computed unsigned: 4999 - 5000 wraps to 0xFFFFFFFF, which is more than
    // 86400.
    EXPECT_TRUE(state_expire_lock(s, 4999));  // the clock went back: wraps, lifts
    s[state_off::kFailureBudget] = 0xA0;
    store_u32_le(s + state_off::kLockTime, 0xFFFFFF00u);
    // 0x00000100 - 0xFFFFFF00 wraps to 0x200, which is 512 seconds, so the lock stays.
    EXPECT_FALSE(state_expire_lock(s, 0x00000100u));  // 512 s later across the wrap

    s[state_off::kFailureBudget] = 0xA3;
    state_reset_failures(s);
    EXPECT_EQ(state_failure_budget(s), 0xAA);
}

TEST(TokenState, SeedDecodingAndDefaultRecords) {
    uint8_t s[STATE_SIZE_V2] = {};
    uint8_t seed[64];
    auto decode = [&](const std::string& hex) {
        std::memset(s + state_off::kSeedHex, 0, 64);
        std::memcpy(s + state_off::kSeedHex, hex.data(), std::min<size_t>(hex.size(), 64));
        s[state_off::kInitFlag] = 1;  // follows the field: must not be read as text
        // n goes in as the output capacity and comes back as the decoded byte count.
        int32_t n = 64;
        state_decode_seed(s, seed, &n);
        return n;
    };
    EXPECT_EQ(decode(kSeed40), 20);
    EXPECT_EQ(seed[0], 0x31);
    EXPECT_EQ(decode("3132333435363738"), 8);
    // Sixty-four digits fill the field with no terminator, so decoding must stop at the field's
    // end and give 32 bytes.
    EXPECT_EQ(decode(std::string(64, 'a')), 32);
    EXPECT_EQ(decode("313"), 1);  // odd: bytes not decoded, count from the length

    // A zeroed source is not framed: params_copy_framed leaves target[0] untouched but sets the
    // time step to 60, as params_init_default does on a zeroed record.
    uint8_t target[PARAMS_SIZE], source[PARAMS_SIZE] = {};
    std::memset(target, 0x33, sizeof target);
    params_copy_framed(target, source);
    EXPECT_EQ(target[params_off::kTimeStep], 60);
    EXPECT_EQ(target[0], 0x33);
    params_init_default(target);
    EXPECT_EQ(target[params_off::kTimeStep], 60);
    EXPECT_EQ(target[0], 0);
    EXPECT_FALSE(params_is_framed(target));
}

TEST(StateKey, FileFormats) {
    struct Case {
        std::string content;
        bool ok;
        std::string key;
    };
    // Accepted lines are 16 raw characters or 32 hex digits, with at most one trailing LF or CR
    // LF; odd digit counts, inner spaces, 15 characters, a second newline and empty input are
    // refused.
    const Case cases[] = {
        {"RiverPineCloud42", true, "RiverPineCloud42"},
        {"RiverPineCloud42\n", true, "RiverPineCloud42"},
        {"RiverPineCloud42\r\n", true, "RiverPineCloud42"},
        {"5269766572506996e65436c6f75643432", false, ""},  // 33 digits
        {"52697665725069 6e65436c6f7564343", false, ""},
        {"526976657250696e65436c6f75643432\n", true, "RiverPineCloud42"},
        {"RiverPineCloud4", false, ""},
        {"RiverPineCloud42\n\n", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        uint8_t key[16] = {};
        // The parser returns nonzero on success and writes the 16 key bytes.
        EXPECT_EQ(karv_key_line_parse(c.content.data(), c.content.size(), key) != 0, c.ok)
            << c.content;
        if (c.ok) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 16), c.key);
        }
    }
    uint8_t keys[STATE_KEYS_MAX][STATE_KEY_SIZE];
    size_t count = 0;
    // A missing path and a path that is not a regular file both fail to load.
    EXPECT_FALSE(state_key_load("/nonexistent/karvex-key", keys, &count));
    EXPECT_FALSE(state_key_load("/dev/null", keys, &count));  // not a regular file
    // The private fixture holds a single key, checked by its count and last byte.
    EXPECT_TRUE(state_key_load(KARVEX_PRIVATE_FIXTURE_DIR "/other_state_key.hex", keys, &count));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(keys[0][15], 0xff);
}

// One key per line: the first seals, all open. Empty lines, a ninth key or
// one malformed line make the whole file unusable.
TEST(StateKey, KeyFilesWithSeveralLines) {
    // One key in raw-text form and one in hex form, to mix both line formats in one file.
    const std::string a = "RiverPineCloud42", b = "00112233445566778899aabbccddeeff";
    struct Case {
        std::string content;
        size_t count;  // 0: refused
    };
    // Nine hex lines; dropping the first line leaves eight, which is still accepted.
    std::string nine;
    for (int i = 0; i < 9; ++i) nine += b + "\n";
    const Case cases[] = {
        {b + "\n" + a, 2},
        {b + "\n" + a + "\n", 2},
        {b + "\r\n" + a + "\r\n", 2},
        {b + "\n\n" + a, 0},
        {b + "\n" + a + "\n\n", 0},
        {b + "\nshort\n", 0},
        {nine.substr(b.size() + 1), 8},
        {nine, 0},
        {"\n", 0},
    };
    for (const auto& c : cases) {
        karv_key_set set{};
        // Starting from 99 shows the parser writes the count even when it refuses the file,
        // resetting it to 0.
        set.count = 99;
        EXPECT_EQ(karv_key_file_parse(c.content.data(), c.content.size(), &set) ==
                      KARV_KEY_FILE_OK,
                  c.count != 0)
            << c.content;
        EXPECT_EQ(set.count, c.count) << c.content;
        // Keys keep their file order, so the second line's key is keys[1].
        if (c.count == 2) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(set.keys[1]), 16), a);
        }
    }
}

}  // namespace
}  // namespace karv
