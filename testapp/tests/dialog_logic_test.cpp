// The dialog's logic without a toolkit: how its fields are read, which list
// position becomes which record field, and which text a result shows.
// Passwords are RFC 4226 and RFC 6238 vectors, event-based so that no clock
// is involved.
#include "dialog_logic.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "karvex.h"

namespace karvex_test {
namespace {

TEST(DialogLogic, DecimalFieldsReadLeniently) {
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"30", 30},
        {" \t45s", 45},  // white space before, anything after the digits
        {"+7", 7},
        {"-1", -1},
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999999999999", INT_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(read_decimal(c.text), c.value) << '"' << c.text << '"';
}

TEST(DialogLogic, LengthsCountAsTheMultiByteBuildDid) {
    EXPECT_EQ(gbk_length(""), 0u);
    EXPECT_EQ(gbk_length("KX20"), 4u);
    EXPECT_EQ(gbk_length("种子"), 4u);        // three UTF-8 bytes each, two in GBK
    EXPECT_EQ(gbk_length("a\u00e9"), 3u);     // two UTF-8 bytes, still two
    EXPECT_EQ(gbk_length("\U0001F600"), 2u);  // four UTF-8 bytes, one character
}

// A clear parameter record verified, as the dialog does with no token data.
struct RecordCase {
    const char* name;
    int encoding;
    int algorithm;
    const char* seed;
    const char* counter;  // the interval field, read leniently
    const char* password;
    const char* message;
};

TEST(DialogLogic, RecordCarriesTheListPositionsAndCounter) {
    const char* rfc4226 = "3132333435363738393031323334353637383930";
    const RecordCase cases[] = {
        {"SHA1, hex, counter 0", 1, 0, rfc4226, "0", "755224", "成功！"},
        {"SHA1, counter 1 read from ' 1x'", 1, 0, rfc4226, " 1x", "287082", "成功！"},
        {"counter 1's password at counter 0", 1, 0, rfc4226, "0", "287082", "失败!  ret=0x1"},
        {"SHA1, base32", 0, 0, "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", "0", "755224", "成功！"},
        {"SHA256 (position 2)", 1, 2,
         "3132333435363738393031323334353637383930313233343536373839303132", "1", "119246",
         "成功！"},
        {"SHA1's password under SHA256", 1, 2, rfc4226, "0", "755224", "失败!  ret=0x1"},
    };
    for (const auto& c : cases) {
        DialogFields f;
        f.kind = 1;
        f.encoding = c.encoding;
        f.algorithm = c.algorithm;
        f.seed = c.seed;
        f.interval = c.counter;
        f.password = c.password;
        EXPECT_EQ(on_verify(f), c.message) << c.name;
        EXPECT_TRUE(f.env_seed.empty()) << c.name;
    }
}

TEST(DialogLogic, SeedTextTheRecordCannotHoldIsRefusedNotCut) {
    DialogFields f;
    f.kind = 0;
    f.password = "123456";
    f.seed = std::string(83, 'A');
    EXPECT_NE(on_verify(f), "种子码过长（最多 83 个字符）");
    f.seed = std::string(84, 'A');
    EXPECT_EQ(on_verify(f), "种子码过长（最多 83 个字符）");
}

TEST(DialogLogic, EnvSeedWritesTokenDataAndTheIntervalAsRead) {
    DialogFields f;
    f.interval = " 45s";
    ASSERT_TRUE(inputs_enabled(f));
    EXPECT_EQ(on_env_seed(f), "成功！");
    EXPECT_EQ(f.env_seed.size(), 256u);  // version 2, no record
    EXPECT_EQ(f.interval, "45");
    EXPECT_FALSE(inputs_enabled(f));

    f.env_seed.clear();
    f.kind = 1;  // with a record
    f.interval = "99999999999";
    EXPECT_EQ(on_env_seed(f), "成功！");
    EXPECT_EQ(f.env_seed.size(), 384u);
    EXPECT_EQ(f.interval, "2147483647");
}

// Token data only the engine reads: too long for its buffer, it is refused
// before any call, by every button that passes it.
TEST(DialogLogic, TokenDataLongerThanTheEngineBufferIsRefused) {
    const std::string message =
        "Env Seed 过长（最多 " + std::to_string(KARV_TOKEN_BUFFER - 1) + " 个字符）";
    for (auto* button : {on_verify, on_synchronize, on_unlock}) {
        DialogFields f;
        f.password = "123456";
        f.env_seed = std::string(KARV_TOKEN_BUFFER, 'A');
        EXPECT_EQ(button(f), message);
        EXPECT_EQ(f.env_seed.size(), size_t{KARV_TOKEN_BUFFER});  // left as it was
    }
}

}  // namespace
}  // namespace karvex_test
