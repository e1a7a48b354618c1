// Base32, hexadecimal, Base64 and block padding: RFC 4648 vectors and the
// engine's own rules that stored token data relies on.
#include "crypto/codecs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/cpu_features.h"
#include "vector_file.h"

namespace karv {
namespace {

using test::read_vectors;
using test::to_hex;

// Each vector's Text must decode to exactly Result bytes. A lower-case copy of the same text must
// then be refused with -2, the code the edge cases below also give for a space or a line break.
TEST(Base32, Rfc4648VectorsAndLowerCaseRefused) {
    for (const auto& r : read_vectors("base32.txt")) {
        const std::string text = r.str("Text");
        // base32_decode takes no capacity argument, so this buffer must hold the longest vector's
        // bytes.
        uint8_t out[40] = {};
        SCOPED_TRACE(text);
        // The decoder returns either a byte count or a negative code. The ASSERT below stops the
        // test before a negative n would be cast to size_t for to_hex.
        const int n = base32_decode(text.c_str(), out);
        ASSERT_EQ(n, r.number("Result"));
        EXPECT_EQ(to_hex(out, static_cast<size_t>(n)), r.text("Bytes"));
        std::string lower = text;
        // Only letters change case. The digits 2 to 7 and '=' stay as they are.
        for (char& c : lower) c = static_cast<char>(std::tolower(c));
        EXPECT_EQ(base32_decode(lower.c_str(), out), -2);
    }
}

// Return codes: -1 covers empty input and padding runs no encoder produces, -2 covers characters
// outside the alphabet (whitespace included), and a non-negative value is the number of bytes
// written.
TEST(Base32, EdgeRules) {
    struct Case {
        const char* text;
        int result;
    };
    const Case cases[] = {
        {"", -1},                                  // empty
        {"MZXW6Y==", -1},                          // a run of two '=' no encoder makes
        {"========", -1},                          // run of eight
        {"MZ XW6YQ=", -2},                         // space
        {"MZXW\n6YQ=", -2},                        // line break
        {"MZ=W6===", 3},                           // inner '=' reads as 0
        {"MZXW6YT", 5},                            // short group completed with zeros
        {"JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP", 20},  // 32 characters
        {"MZXW6YTBOI", 10},                        // unpadded: two whole groups
    };
    for (const auto& c : cases) {
        uint8_t out[32];
        // The 0xEE fill shows whether a failing decode touched the output. Only out[0] is checked,
        // so this catches a failure that wrote its first byte.
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(base32_decode(c.text, out), c.result) << '"' << c.text << '"';
        if (c.result < 0) {
            EXPECT_EQ(out[0], 0xEE) << "failed decode wrote output";
        }
    }
    // This second pass checks the byte values of the two cases whose result depends on how missing
    // bits are filled.
    uint8_t out[10];
    // The three trailing pads leave five characters, or 25 bits, which is three whole bytes. The
    // inner '=' takes the place of a zero value instead of ending the text.
    ASSERT_EQ(base32_decode("MZ=W6===", out), 3);
    EXPECT_EQ(to_hex(out, 3), "66416f");
    // Seven characters carry 35 bits: four whole bytes plus three bits, which are completed with
    // zero bits into a fifth byte.
    ASSERT_EQ(base32_decode("MZXW6YT", out), 5);
    EXPECT_EQ(to_hex(out, 5), "666f6f6260");
}

// The last argument picks the case, nonzero for upper and 0 for lower. The return value is the
// number of characters written, and a terminator follows them.
TEST(Hex, EncodeBothCases) {
    const uint8_t bytes[] = {0xAB, 0x01};
    char text[8];
    // Filling with 'x' means EXPECT_STREQ only passes if hex_encode wrote a terminator, even for
    // zero input bytes, where the result must be "".
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(hex_encode(bytes, 2, text, 1), 4);
    EXPECT_STREQ(text, "AB01");
    EXPECT_EQ(hex_encode(bytes, 2, text, 0), 4);
    EXPECT_STREQ(text, "ab01");
    EXPECT_EQ(hex_encode(bytes, 0, text, 0), 0);
    EXPECT_STREQ(text, "");
}

// size is the capacity on entry and the byte count on exit. Result 0 is success and accepts mixed
// case. Result 1 is an odd length and leaves size alone. Result 2 is a capacity below length / 2
// and also leaves size alone. Result 3 is an invalid character: size becomes 0, and pairs before
// the bad one may already be written, as "0a1G" shows.
TEST(Hex, DecodeResultsAndSizes) {
    struct Case {
        const char* text;
        int capacity;
        int result;
        int size_after;
        const char* bytes;
    };
    const Case cases[] = {
        {"0A1b", 8, 0, 2, "0a1b"}, {"", 8, 0, 0, ""},         {"abc", 8, 1, 8, ""},
        {"0A1b", 1, 2, 1, ""},     {"0G", 8, 3, 0, ""},       {"0a1G", 8, 3, 0, "0a"},
        {"G0", 8, 3, 0, ""},       {"ffFF", 2, 0, 2, "ffff"}, {"", 0, 0, 0, ""},
        {"", -1, 2, -1, ""},  // a negative capacity is smaller than 0 / 2
    };
    for (const auto& c : cases) {
        uint8_t out[8] = {};
        int size = c.capacity;
        EXPECT_EQ(hex_decode(c.text, out, &size), c.result) << c.text;
        EXPECT_EQ(size, c.size_after) << c.text;
        // Only the expected prefix is compared; out starts zeroed, so an empty expectation checks
        // nothing.
        EXPECT_EQ(to_hex(out, std::strlen(c.bytes) / 2), c.bytes) << c.text;
    }
}

// A null text to base32_decode gives the same -1 as empty input. A null in either hex_decode
// pointer gives 3. A null destination to hex_encode writes nothing and returns 0.
TEST(ExportedCodecs, NullPointersAreRefusedNotDereferenced) {
    uint8_t out[8];
    int size = 8;
    EXPECT_EQ(base32_decode(nullptr, out), -1);
    EXPECT_EQ(hex_decode(nullptr, out, &size), 3);
    EXPECT_EQ(hex_decode("00", out, nullptr), 3);
    EXPECT_EQ(hex_encode(out, 1, nullptr, 0), 0);
}

TEST(Base64, Rfc4648VectorsRoundTrip) {
    for (const auto& r : read_vectors("base64.txt")) {
        const auto bytes = r.bytes("Bytes");
        const std::string text = r.str("Text");
        // The longest vector text plus its terminator must fit in 16 characters, since EXPECT_EQ
        // builds a std::string from enc.
        char enc[16];
        int32_t size = sizeof enc;
        ASSERT_EQ(base64_encode(enc, &size, bytes.data(), static_cast<int32_t>(bytes.size())),
                  CODEC_OK);
        EXPECT_EQ(std::string(enc), text);
        EXPECT_EQ(size, static_cast<int32_t>(text.size()));
        uint8_t dec[16];
        // Encoding overwrote size with the text length, so it is reset to the decode capacity
        // here.
        size = sizeof dec;
        ASSERT_EQ(base64_decode(dec, &size, text.data(), static_cast<int32_t>(text.size())),
                  CODEC_OK);
        EXPECT_EQ(to_hex(dec, static_cast<size_t>(size)), r.text("Bytes"));
    }
}

// With zero input bytes, size stays 8 and nothing is written. One byte needs 4 characters plus a
// terminator, so capacity 4 fails and size reports 5. Three bytes with capacity 5 succeed, and
// size becomes 4.
TEST(Base64, EncodeSizes) {
    const uint8_t b[3] = {1, 2, 3};
    char text[8];
    std::memset(text, 'x', sizeof text);
    int32_t size = 8;
    EXPECT_EQ(base64_encode(text, &size, b, 0), CODEC_OK);
    EXPECT_EQ(size, 8);
    EXPECT_EQ(text[0], 'x');
    size = 4;
    EXPECT_EQ(base64_encode(text, &size, b, 1), CODEC_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 5);
    size = 5;
    EXPECT_EQ(base64_encode(text, &size, b, 3), CODEC_OK);
    EXPECT_EQ(size, 4);
}

// On an invalid character, size keeps the capacity. On a buffer that is too small, size receives
// the needed figure.
struct DecodeCase {
    const char* text;
    int32_t capacity;
    int32_t result;
    int32_t size_after;
    const char* bytes;
};

// Line breaks count only as LF or CRLF; a lone CR is refused. Nothing may follow '=', and at most
// two pads are allowed. A trailing partial group is dropped. "Zg==" reports 3 because its four
// characters count as a full group. Text with no significant characters leaves size untouched.
TEST(Base64, DecodeRules) {
    const DecodeCase cases[] = {
        {"Zm9v\r\nYmFy", 16, CODEC_OK, 6, "666f6f626172"},    // CRLF skipped
        {"Zm9v\nYmFy", 16, CODEC_OK, 6, "666f6f626172"},      // LF skipped
        {"Zm9v\rYmFy", 16, CODEC_INVALID_CHARACTER, 16, ""},  // CR alone
        {"Zm9v\r", 16, CODEC_INVALID_CHARACTER, 16, ""},      // CR at the end
        {"Zg==Zg==", 16, CODEC_INVALID_CHARACTER, 16, ""},    // alphabet after '='
        {"Z===", 16, CODEC_INVALID_CHARACTER, 16, ""},        // third '='
        {"Zm 9v", 16, CODEC_INVALID_CHARACTER, 16, ""},       // space
        {"Zm\t9v", 16, CODEC_INVALID_CHARACTER, 16, ""},      // tab
        {"Zm9\xc3v", 16, CODEC_INVALID_CHARACTER, 16, ""},    // byte >= 128
        {"Zg==", 2, CODEC_BUFFER_TOO_SMALL, 3, ""},           // '=' counted in the figure
        {"Zg==", 3, CODEC_OK, 1, "66"},
        {"Z", 16, CODEC_OK, 0, ""},             // incomplete group
        {"\r\n\n", 16, CODEC_OK, 16, ""},       // nothing significant
        {"Zm9vYg", 16, CODEC_OK, 3, "666f6f"},  // incomplete last group dropped
    };
    for (const auto& c : cases) {
        uint8_t out[16];
        std::memset(out, 0xEE, sizeof out);
        int32_t size = c.capacity;
        // The length comes from strlen, so the byte 0xC3 in the ninth case reaches the decoder.
        EXPECT_EQ(base64_decode(out, &size, c.text, static_cast<int32_t>(std::strlen(c.text))),
                  c.result)
            << c.text;
        EXPECT_EQ(size, c.size_after) << c.text;
        EXPECT_EQ(to_hex(out, std::strlen(c.bytes) / 2), c.bytes) << c.text;
        if (c.result != CODEC_OK) {
            EXPECT_EQ(out[0], 0xEE) << "failed decode wrote output";
        }
    }
    // With a zero length the decoder reads none of the given text and leaves size at its old
    // value, as with line-break-only input.
    int32_t size = 5;
    uint8_t out[4];
    EXPECT_EQ(base64_decode(out, &size, "Zg==", 0), CODEC_OK);
    EXPECT_EQ(size, 5);
}

// The decoder reads the alphabet run sixteen characters at a time where the
// CPU allows. Both paths must agree on every text, including texts with a
// stray byte, a line break or pads anywhere and capacities that leave the
// vector stores no slack; neither may write past the capacity.
TEST(Base64, VectorAndScalarDecodersAgree) {
    // The fixed seed makes any failure reproduce with the same texts and capacities.
    std::mt19937 rng(4648);
    // Every output buffer gets 32 extra 0xEE bytes past the capacity, checked after each decode
    // for writes beyond it.
    constexpr size_t kGuard = 32;
    for (int round = 0; round < 4000; ++round) {
        std::vector<uint8_t> bytes(rng() % 200);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        // The buffer is room for 4 * ceil(n / 3) characters plus a terminator; 200 bytes gives 4 *
        // 67 + 1 = 269.
        std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
        int32_t text_size = static_cast<int32_t>(text.size());
        if (!bytes.empty())
            base64_encode(text.data(), &text_size, bytes.data(),
                          static_cast<int32_t>(bytes.size()));
        text.resize(bytes.empty() ? 0 : static_cast<size_t>(text_size));
        // The mutations, in order: none, one character replaced by a random byte, an LF or CRLF
        // inserted, or the text truncated.
        switch (rng() % 4) {
            case 0: break;
            case 1:
                if (!text.empty()) text[rng() % text.size()] = static_cast<char>(rng());
                break;
            case 2:
                text.insert(text.empty() ? 0 : rng() % text.size(), rng() % 2 ? "\n" : "\r\n");
                break;
            default: text.resize(text.empty() ? 0 : rng() % text.size()); break;
        }
        // The capacity is the byte count plus a draw in -4..4, floored at 0. For 10 bytes and a
        // draw of 0, it comes to 6, too small for the full output.
        const auto capacity = static_cast<int32_t>(
            std::max<int64_t>(0, static_cast<int64_t>(bytes.size()) + rng() % 9 - 4));
        SCOPED_TRACE(text + " capacity " + std::to_string(capacity));

        std::vector<uint8_t> outs[2];
        int32_t sizes[2], results[2];
        // Index 0 runs with the normal CPU dispatch and index 1 with the portable path forced.
        for (int scalar = 0; scalar < 2; ++scalar) {
            cpu_force_portable(scalar == 1);
            outs[scalar].assign(static_cast<size_t>(capacity) + kGuard, 0xEE);
            sizes[scalar] = capacity;
            results[scalar] = base64_decode(outs[scalar].data(), &sizes[scalar], text.data(),
                                            static_cast<int32_t>(text.size()));
            for (size_t g = static_cast<size_t>(capacity); g < outs[scalar].size(); ++g)
                ASSERT_EQ(outs[scalar][g], 0xEE) << "wrote past the capacity";
        }
        // This restores the normal dispatch for later tests.
        cpu_force_portable(false);
        ASSERT_EQ(results[0], results[1]);
        ASSERT_EQ(sizes[0], sizes[1]);
        // Bytes are compared only on success and only up to the reported size, when that size is
        // within the buffer's capacity.
        if (results[0] == CODEC_OK && sizes[0] <= capacity) {
            ASSERT_EQ(to_hex(outs[0].data(), static_cast<size_t>(sizes[0])),
                      to_hex(outs[1].data(), static_cast<size_t>(sizes[1])));
        }
    }
}

// Padding always adds 1 to 16 bytes, each equal to the count added. 274 gets 14 bytes of 0x0E to
// reach 288, and an aligned 32 gets a whole block of 0x10 to reach 48. With a null buffer only the
// length is computed, so 171 gives 176.
TEST(Padding, PadLengthsAndBytes) {
    uint8_t buf[300] = {};
    int64_t padded = 0;
    EXPECT_EQ(block_pad(16, buf, 274, &padded), 0);
    EXPECT_EQ(padded, 288);
    for (int i = 274; i < 288; ++i) ASSERT_EQ(buf[i], 0x0E);
    EXPECT_EQ(block_pad(16, buf, 32, &padded), 0);
    EXPECT_EQ(padded, 48);
    for (int i = 32; i < 48; ++i) ASSERT_EQ(buf[i], 0x10);
    buf[200] = 0x77;
    EXPECT_EQ(block_pad(16, nullptr, 171, &padded), 0);
    EXPECT_EQ(padded, 176);
}

// Result 0 is success. Result 1 is a length that is not a multiple of the block. Result 2 is a pad
// count above 16 or pad bytes that disagree: {0x02, 0x03} claims three bytes of 3. Result 2 also
// covers an empty buffer. On failure, unpadded keeps its -1.
TEST(Padding, UnpadResults) {
    struct Case {
        std::vector<uint8_t> tail;  // last bytes of a 48-byte buffer (or the whole buffer)
        int64_t length;
        int result;
        int64_t unpadded;
    };
    const Case cases[] = {
        {std::vector<uint8_t>(16, 0x10), 48, 0, 32},
        {{0x03, 0x03, 0x03}, 48, 0, 45},
        {{0x02, 0x03}, 48, 2, -1},
        {{0x11}, 48, 2, -1},
        {{0x00}, 48, 0, 48},  // a last byte of 0 strips nothing
        {{0x01}, 20, 1, -1},
        {{}, 0, 2, -1},  // nothing to read: never a positive length
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> buf(48, 0xAA);
        // The tail overwrites the last bytes of the 48-byte buffer, which is otherwise filled with
        // 0xAA.
        std::copy(c.tail.begin(), c.tail.end(), buf.end() - static_cast<long>(c.tail.size()));
        std::vector<uint8_t> exact(buf.begin(), buf.begin() + c.length);
        if (c.length == 48) exact = buf;
        int64_t unpadded = -1;
        EXPECT_EQ(block_unpad(16, exact.data(), c.length, &unpadded), c.result);
        EXPECT_EQ(unpadded, c.unpadded);
    }
}

}  // namespace
}  // namespace karv
