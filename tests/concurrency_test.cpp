// Calls from several threads at once (base year left at 1970) give the same
// results as the same calls made one after another. Run under
// ThreadSanitizer by `make tsan`.
#include <gtest/gtest.h>

#include <thread>

#include "crypto/bytes.h"
#include "test_support.h"

namespace karv {
namespace {

const std::vector<uint8_t> kSeed = test::bytes_of("12345678901234567890");

// One token's life: enrolment, a right password, a replay, wrong ones, a
// sync and an unlock. Returns every result code and the final fields.
std::vector<int64_t> script(int which) {
    std::vector<int64_t> out;
    const std::string record =
        test::make_record(which % 2, which % 7, 1, "3132333435363738393031323334353637383930",
                          which, which % 2 ? 0 : 30);
    auto t = test::enrol(2, record);
    const int64_t now = 1700000040;
    auto pw = [&](int64_t offset) {
        const uint64_t factor = which % 2 ? static_cast<uint64_t>(which + offset)
                                          : static_cast<uint64_t>(now / 30 + offset);
        return test::password_at(kSeed, factor, which % 7, 6 + which % 3);
    };
    int matched = 0;
    out.push_back(Karv_VerifyPwd(t.text, 2, pw(1).c_str(), &matched));
    out.push_back(Karv_VerifyPwd(t.text, 2, pw(1).c_str(), &matched));
    for (int i = 0; i < 4; ++i) out.push_back(Karv_VerifyPwd(t.text, 2, "abcdef", &matched));
    out.push_back(Karv_SyncTime(t.text, pw(20).c_str()));
    out.push_back(Karv_UnLocked(t.text, 10, pw(25).c_str()));
    const auto p = test::reference_open(t.str());
    for (size_t off : {135u, 171u, 176u}) out.push_back(load_u32_le(p.data() + off));
    out.push_back(p[175]);
    return out;
}

TEST(Concurrency, ThreadsGiveTheSerialResults) {
    test::ControlledClock clock(1700000040);
    constexpr int kThreads = 4, kTokens = 24;
    std::vector<std::vector<int64_t>> serial(kTokens), parallel(kTokens);
    for (int i = 0; i < kTokens; ++i) serial[static_cast<size_t>(i)] = script(i);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = t; i < kTokens; i += kThreads)
                parallel[static_cast<size_t>(i)] = script(i);
        });
    }
    for (auto& th : threads) th.join();
    for (int i = 0; i < kTokens; ++i)
        EXPECT_EQ(parallel[static_cast<size_t>(i)], serial[static_cast<size_t>(i)])
            << "token " << i;
    EXPECT_EQ(serial[0][0], KARV_OK);
    EXPECT_EQ(serial[0][1], KARV_ERR_REPLAY);
}

}  // namespace
}  // namespace karv
