// The Brisalo parameter text reader, outside PHP.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

extern "C" {
#include "param_text.h"
}

namespace {

// Leading blanks and tabs are skipped and one sign is allowed. Digits are read up to the first
// non-digit, and text with no digits gives 0. Results clamp to the int32 range, so "2147483648"
// gives 2147483647 and a long negative run gives INT32_MIN.
TEST(ParamText, LenientDecimals) {
    struct Case {
        const char* text;
        int32_t value;
    };
    const Case cases[] = {
        {"30", 30},
        {"  \t42", 42},
        {"-7", -7},
        {"+9", 9},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-99999999999999999999", -2147483647 - 1},
        {"99999999999999999999999", 2147483647},
    };
    for (const auto& c : cases)
        EXPECT_EQ(brisalo_read_decimal(c.text, std::strlen(c.text)), c.value) << c.text;
}

// The record is filled with 0xEE before parsing, so any byte the reader leaves untouched can be
// told apart from one it wrote as 0.
struct Record {
    unsigned char bytes[BRISALO_RECORD_SIZE];
    int rc;
    explicit Record(const std::string& text) {
        std::memset(bytes, 0xEE, sizeof bytes);
        rc = brisalo_params_from_text(text.data(), text.size(), bytes);
    }
    // The counter is stored little-endian in bytes 88 to 91.
    int32_t counter() const {
        return static_cast<int32_t>(bytes[88] | bytes[89] << 8 | bytes[90] << 16 |
                                    static_cast<uint32_t>(bytes[91]) << 24);
    }
    // The seed is read as a C string starting at byte 4, so it relies on the reader writing a
    // terminator.
    std::string seed() const { return reinterpret_cast<const char*>(bytes + 4); }
};

TEST(ParamText, FieldsFillTheRecord) {
    // The fields go to byte 1, byte 2, byte 3, and then to byte 92 or the counter depending on the
    // first field. Here the first field is 0, so 30 goes to byte 92 and the counter stays 0. Bytes
    // 0 and 93 frame the record with '^'.
    const Record time_based("0 0 1 30 3132333435363738");
    EXPECT_EQ(time_based.rc, 0);
    EXPECT_EQ(time_based.bytes[0], '^');
    EXPECT_EQ(time_based.bytes[93], '^');
    EXPECT_EQ(time_based.bytes[1], 0);
    EXPECT_EQ(time_based.bytes[3], 1);
    EXPECT_EQ(time_based.bytes[92], 30);
    EXPECT_EQ(time_based.counter(), 0);
    EXPECT_EQ(time_based.seed(), "3132333435363738");

    // Runs of spaces separate fields, and anything after the fifth field is ignored. With a first
    // field of 1, the 5 goes into the counter and byte 92 is 0.
    const Record event_based("  1   2  1 5 SEED extra fields");
    EXPECT_EQ(event_based.bytes[1], 1);
    EXPECT_EQ(event_based.bytes[2], 2);
    EXPECT_EQ(event_based.counter(), 5);
    EXPECT_EQ(event_based.bytes[92], 0);
    EXPECT_EQ(event_based.seed(), "SEED");

    // 257 & 0xFF = 1 and 258 & 0xFF = 2. The counter keeps the whole value 286.
    const Record low_bits("257 258 0 286 X");  // low 8 bits: kind 1, algorithm 2
    EXPECT_EQ(low_bits.bytes[1], 1);
    EXPECT_EQ(low_bits.bytes[2], 2);
    EXPECT_EQ(low_bits.counter(), 286);

    const Record time_low_bits("0 0 0 286 X");  // time step keeps its low 8 bits
    // 286 & 0xFF = 30.
    EXPECT_EQ(time_low_bits.bytes[92], 30);

    // Missing fields become 0 or an empty seed, and the record is still accepted and framed.
    const Record missing("1 2");
    EXPECT_EQ(missing.rc, 0);
    EXPECT_EQ(missing.bytes[3], 0);
    EXPECT_EQ(missing.counter(), 0);
    EXPECT_EQ(missing.seed(), "");
    EXPECT_EQ(missing.bytes[93], '^');
}

TEST(ParamText, SeedFieldLimit) {
    // 83 seed characters fit and 84 are refused. Refusal returns -1 and writes 0 over the first
    // byte instead of the '^' frame.
    EXPECT_EQ(Record("0 0 1 30 " + std::string(83, 'A')).rc, 0);
    const Record too_long("0 0 1 30 " + std::string(84, 'A'));
    EXPECT_EQ(too_long.rc, -1);
    EXPECT_EQ(too_long.bytes[0], 0);  // refused, not cut: no framed record
    // A NUL inside the seed field ends the seed.
    EXPECT_EQ(Record(std::string("0 0 1 30 AB\0CD", 14)).seed(), "AB");
}

TEST(ParamText, OnlyTextsWithASpaceAreParameterTexts) {
    EXPECT_TRUE(brisalo_is_param_text("a b", 3));
    EXPECT_FALSE(brisalo_is_param_text("abc", 3));
    // The given length sets the scan rather than a terminator, so a space after a NUL byte still
    // counts.
    EXPECT_TRUE(brisalo_is_param_text("a\0 b", 4));
}

}  // namespace
