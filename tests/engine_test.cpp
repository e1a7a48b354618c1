// The state machines of verification, synchronisation and unlocking, end to
// end through the exported functions under a controlled clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "call_frame.h"
#include "crypto/bytes.h"
#include "test_support.h"

namespace karv {
namespace {

using test::ControlledClock;
using test::make_record;
using test::TokenBuffer;

const std::string kSeedHex = "3132333435363738393031323334353637383930";
const std::vector<uint8_t> kSeed = test::bytes_of("12345678901234567890");
constexpr int64_t kStart = 1700000040;  // a multiple of 60

struct Fields {
    uint32_t magic;
    int32_t drift;
    uint32_t lock_time;
    uint8_t budget;
    int64_t last_accepted;  // stored as u32
    bool has_record;
    int32_t counter;
};

Fields fields_of(const TokenBuffer& t) {
    const auto p = test::reference_open(t.str());
    Fields f{};
    f.magic = load_u32_le(p.data());
    f.drift = static_cast<int32_t>(load_u32_le(p.data() + 135));
    if (f.magic == STATE_MAGIC_V2) {
        f.lock_time = load_u32_le(p.data() + 171);
        f.budget = p[175];
        f.last_accepted = load_u32_le(p.data() + 176);
    }
    f.has_record = p.size() == 274;
    if (f.has_record) f.counter = static_cast<int32_t>(load_u32_le(p.data() + 180 + 88));
    return f;
}

class Engine : public ::testing::Test {
  protected:
    ControlledClock clock{kStart};

    // The password the token shows `steps` steps from now (step in seconds).
    std::string totp(int64_t steps, int step = 60, int digits = 6, int algorithm = 0) const {
        const auto at = static_cast<uint64_t>(clock.now() / step + steps);
        return test::password_at(kSeed, at, algorithm, digits);
    }
    std::string hotp(uint64_t counter, int digits = 6) const {
        return test::password_at(kSeed, counter, 0, digits);
    }
    int verify(TokenBuffer& t, const std::string& pw, int window = 2) {
        matched = 7;
        return Karv_VerifyPwd(t.text, window, pw.c_str(), &matched);
    }
    int matched = 7;
};

TEST_F(Engine, TimeBasedAcceptOnceThenReplay) {
    auto t = test::enrol(2, kSeedHex);
    const std::string before = t.str();
    EXPECT_EQ(verify(t, totp(0)), KARV_OK);
    EXPECT_EQ(matched, 1);
    EXPECT_NE(t.str(), before);
    EXPECT_EQ(t.str().size(), 256u);
    EXPECT_EQ(t.text[257], '#');
    Fields f = fields_of(t);
    EXPECT_EQ(f.last_accepted, kStart / 60 * 60);
    EXPECT_EQ(f.budget, 0xAA);

    const std::string after_first = t.str();
    EXPECT_EQ(verify(t, totp(0)), KARV_ERR_REPLAY);
    EXPECT_EQ(matched, 0);
    EXPECT_NE(t.str(), after_first);  // rewritten: the failure is booked
    EXPECT_EQ(fields_of(t).budget, 0xA9);

    EXPECT_EQ(verify(t, totp(-1)), KARV_ERR_REPLAY);  // an older step
    clock.advance(60);
    EXPECT_EQ(verify(t, totp(0)), KARV_OK);  // the next step is newer
    EXPECT_EQ(fields_of(t).budget, 0xAA);
}

TEST_F(Engine, TenFailuresLockForOneDay) {
    auto t = test::enrol(2, kSeedHex);
    for (int i = 1; i <= 9; ++i) ASSERT_EQ(verify(t, "000000"), KARV_ERR_NO_MATCH) << i;
    EXPECT_EQ(fields_of(t).budget, 0xA1);
    clock.advance(5);
    const int64_t locked_at = clock.now();
    EXPECT_EQ(verify(t, "000000"), KARV_ERR_LOCKED);
    Fields f = fields_of(t);
    EXPECT_EQ(f.budget, 0xA0);
    EXPECT_EQ(f.lock_time, static_cast<uint32_t>(locked_at));

    const std::string locked = t.str();
    clock.set(locked_at + 100);
    matched = 7;
    EXPECT_EQ(verify(t, totp(0)), KARV_ERR_LOCKED);  // even the right password
    EXPECT_EQ(matched, 7);
    EXPECT_EQ(t.str(), locked);  // not rewritten
    EXPECT_EQ(Karv_SyncTime(t.text, totp(0).c_str()), KARV_ERR_LOCKED);
    EXPECT_EQ(t.str(), locked);

    clock.set(locked_at + 86400);
    EXPECT_EQ(verify(t, totp(0)), KARV_ERR_LOCKED);
    clock.set(locked_at + 86401);
    EXPECT_EQ(verify(t, totp(0)), KARV_OK);
    f = fields_of(t);
    EXPECT_EQ(f.budget, 0xAA);
    EXPECT_EQ(f.lock_time, 0u);
}

TEST_F(Engine, ExpiredLockIsLiftedBeforeAFailingSearch) {
    auto t = test::enrol(2, kSeedHex);
    for (int i = 0; i < 10; ++i) verify(t, "000000");
    clock.advance(86401);
    EXPECT_EQ(verify(t, "000000"), KARV_ERR_NO_MATCH);
    EXPECT_EQ(fields_of(t).budget, 0xA9);
}

TEST_F(Engine, SuccessRestoresTheBudget) {
    auto t = test::enrol(2, kSeedHex);
    for (int i = 0; i < 5; ++i) verify(t, "000000");
    EXPECT_EQ(fields_of(t).budget, 0xA5);
    EXPECT_EQ(verify(t, totp(1)), KARV_OK);
    EXPECT_EQ(fields_of(t).budget, 0xAA);
}

TEST_F(Engine, WindowsAndDigitCounts) {
    struct Case {
        int window;
        int64_t offset;
        int digits;
        int expected;
    };
    const Case cases[] = {
        {0, 0, 6, KARV_OK},   {0, 1, 6, KARV_ERR_NO_MATCH},    {2, 2, 6, KARV_OK},
        {2, -2, 7, KARV_OK},  {2, 3, 6, KARV_ERR_NO_MATCH},    {5, -5, 8, KARV_OK},
        {10, 10, 5, KARV_OK}, {10, -11, 6, KARV_ERR_NO_MATCH},
    };
    for (const auto& c : cases) {
        auto t = test::enrol(2, kSeedHex);
        EXPECT_EQ(verify(t, totp(c.offset, 60, c.digits), c.window), c.expected)
            << "window " << c.window << " offset " << c.offset;
    }
}

TEST_F(Engine, SyncStoresDriftThatVerifyAndUnlockUse) {
    struct Case {
        int64_t ahead;
        int expected;
        int32_t drift;
    };
    const Case cases[] = {{0, KARV_OK, 0},   {5, KARV_OK, 4},     {-5, KARV_OK, -4},
                          {60, KARV_OK, 59}, {-60, KARV_OK, -59}, {61, KARV_ERR_NO_MATCH, 0}};
    for (const auto& c : cases) {
        auto t = test::enrol(2, kSeedHex);
        EXPECT_EQ(Karv_SyncTime(t.text, totp(c.ahead).c_str()), c.expected) << c.ahead;
        const Fields f = fields_of(t);
        EXPECT_EQ(f.drift, c.drift) << c.ahead;
        EXPECT_EQ(f.budget, c.expected == KARV_OK ? 0xAA : 0xA9);
    }

    // A token running 5 steps ahead, synchronised: drift 4.
    auto t = test::enrol(2, kSeedHex);
    ASSERT_EQ(Karv_SyncTime(t.text, totp(5).c_str()), KARV_OK);
    clock.advance(120);
    EXPECT_EQ(verify(t, totp(4), 0), KARV_OK);  // the drift-corrected centre
    clock.advance(60);
    EXPECT_EQ(verify(t, totp(5), 0), KARV_ERR_NO_MATCH);
    clock.advance(60);
    EXPECT_EQ(verify(t, totp(5), 2), KARV_OK);
    EXPECT_EQ(Karv_UnLocked(t.text, 0, totp(4).c_str()), KARV_ERR_REPLAY);  // already used
    clock.advance(600);
    EXPECT_EQ(Karv_UnLocked(t.text, 0, totp(4).c_str()), KARV_OK);
    EXPECT_EQ(fields_of(t).drift, 4);  // unlock never changes the drift
}

TEST_F(Engine, SyncReplayAndFailures) {
    auto t = test::enrol(2, kSeedHex);
    ASSERT_EQ(verify(t, totp(0)), KARV_OK);
    EXPECT_EQ(Karv_SyncTime(t.text, totp(0).c_str()), KARV_ERR_REPLAY);
    EXPECT_EQ(fields_of(t).budget, 0xA9);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(Karv_SyncTime(t.text, "000000"), KARV_ERR_NO_MATCH);
    EXPECT_EQ(Karv_SyncTime(t.text, "000000"), KARV_ERR_LOCKED);
    EXPECT_EQ(fields_of(t).lock_time, static_cast<uint32_t>(kStart));
    clock.advance(86401);
    EXPECT_EQ(Karv_SyncTime(t.text, totp(3).c_str()), KARV_OK);  // lock lifted first
    const Fields f = fields_of(t);
    EXPECT_EQ(f.drift, 2);
    EXPECT_EQ(f.budget, 0xAA);
    EXPECT_EQ(f.last_accepted, (clock.now() / 60 + 3) * 60);
}

TEST_F(Engine, UnlockStateMachine) {
    auto lock = [&](TokenBuffer& t) {
        for (int i = 0; i < 10; ++i) verify(t, "000000");
        ASSERT_EQ(fields_of(t).budget, 0xA0);
        clock.advance(100);
    };
    auto t = test::enrol(2, kSeedHex);
    lock(t);
    std::string before = t.str();
    EXPECT_EQ(Karv_UnLocked(t.text, 0, "000000"), KARV_ERR_LOCKED);
    EXPECT_NE(t.str(), before);  // rewritten with fresh noise
    EXPECT_EQ(fields_of(t).budget, 0xA0);
    EXPECT_EQ(Karv_UnLocked(t.text, -1, totp(0).c_str()), KARV_ERR_LOCKED);  // tries nothing
    EXPECT_EQ(Karv_UnLocked(t.text, 0, totp(0).c_str()), KARV_OK);
    Fields f = fields_of(t);
    EXPECT_EQ(f.budget, 0xAA);
    EXPECT_EQ(f.lock_time, 0u);
    EXPECT_EQ(Karv_UnLocked(t.text, 0, totp(0).c_str()), KARV_ERR_REPLAY);
    EXPECT_EQ(fields_of(t).budget, 0xA9);

    auto open = test::enrol(2, kSeedHex);
    EXPECT_EQ(Karv_UnLocked(open.text, -5, totp(0).c_str()), KARV_ERR_NO_MATCH);
    EXPECT_EQ(Karv_UnLocked(open.text, 30, totp(25).c_str()), KARV_OK);  // any window

    // The password accepted last, presented to a locked token, keeps it locked.
    auto r = test::enrol(2, kSeedHex);
    ASSERT_EQ(verify(r, totp(0)), KARV_OK);
    const std::string used = totp(0);
    lock(r);
    EXPECT_EQ(Karv_UnLocked(r.text, 2, used.c_str()), KARV_ERR_LOCKED);
}

TEST_F(Engine, EventBasedLookAheadAndCounter) {
    auto t = test::enrol(2, make_record(1, 0, 1, kSeedHex, 10, 0));
    ASSERT_EQ(t.str().size(), 384u);
    EXPECT_EQ(verify(t, hotp(13), 5), KARV_OK);  // pressed three times unused
    Fields f = fields_of(t);
    EXPECT_EQ(f.counter, 14);
    EXPECT_EQ(f.last_accepted, 14);
    EXPECT_EQ(verify(t, hotp(13), 5), KARV_ERR_NO_MATCH);  // behind the counter now
    f = fields_of(t);
    EXPECT_EQ(f.counter, 14);  // U is the unchanged counter after a miss
    EXPECT_EQ(verify(t, hotp(19), 5), KARV_ERR_NO_MATCH);  // beyond the look-ahead
    EXPECT_EQ(verify(t, hotp(14), 0), KARV_OK);            // window 0 tries the counter itself

    EXPECT_EQ(Karv_SyncTime(t.text, hotp(15 + 30).c_str()), KARV_OK);
    f = fields_of(t);
    EXPECT_EQ(f.counter, 46);
    EXPECT_EQ(f.last_accepted, 46);
    EXPECT_EQ(f.drift, 0);
    EXPECT_EQ(Karv_SyncTime(t.text, hotp(46 + 60).c_str()), KARV_ERR_NO_MATCH);
}

TEST_F(Engine, EventBasedReplayAgainstLastAccepted) {
    // A counter rewound below last_accepted (an old copy of the record's
    // counter) cannot accept a password twice.
    auto t = test::enrol(2, make_record(1, 0, 1, kSeedHex, 0, 0));
    ASSERT_EQ(verify(t, hotp(0), 2), KARV_OK);
    ASSERT_EQ(Karv_UnLocked(t.text, 2, hotp(1).c_str()), KARV_OK);
    EXPECT_EQ(fields_of(t).last_accepted, 2);
    EXPECT_EQ(verify(t, hotp(2), 2), KARV_OK);
}

TEST_F(Engine, VersionOneIsNeverRewrittenOrLocked) {
    auto t = test::enrol(1, kSeedHex);
    const std::string original = t.str();
    EXPECT_EQ(verify(t, totp(0)), KARV_OK);
    EXPECT_EQ(verify(t, totp(0)), KARV_OK);  // no replay guard
    for (int i = 0; i < 12; ++i) EXPECT_EQ(verify(t, "000000"), KARV_ERR_NO_MATCH);
    EXPECT_EQ(verify(t, totp(1)), KARV_OK);
    EXPECT_EQ(t.str(), original);
}

TEST_F(Engine, BaseYearAppliesToExactlyOneCall) {
    const int64_t since_2007 = clock.now() - 1167609600;
    const std::string pw2007 =
        test::password_at(kSeed, static_cast<uint64_t>(since_2007 / 60), 0, 6);
    ASSERT_NE(pw2007, totp(0));

    auto a = test::enrol(2, kSeedHex);
    Karv_TotpSetUTCyear(2007);
    EXPECT_EQ(verify(a, pw2007), KARV_OK);
    auto b = test::enrol(2, kSeedHex);
    EXPECT_EQ(verify(b, pw2007), KARV_ERR_NO_MATCH);  // back to 1970

    // The null-argument return leaves the year for the next call; enrolment
    // does not touch it; a failing call still resets it.
    auto c = test::enrol(2, kSeedHex);
    Karv_TotpSetUTCyear(2007);
    EXPECT_EQ(Karv_VerifyPwd(c.text, 2, pw2007.c_str(), nullptr), KARV_ERR_NULL_ARG);
    Karv_TotpSetUTCyear(1969);
    test::enrol(2, kSeedHex);
    EXPECT_EQ(verify(c, pw2007), KARV_OK);
    Karv_TotpSetUTCyear(2007);
    EXPECT_EQ(Karv_SyncTime(c.text, "1234"), KARV_ERR_OTP_LENGTH);
    EXPECT_EQ(totp_base_year.load(), 1970);

    // Null arguments of Karv_SyncTime and Karv_UnLocked take the common exit.
    Karv_TotpSetUTCyear(2007);
    EXPECT_EQ(Karv_SyncTime(nullptr, "123456"), KARV_ERR_NULL_ARG);
    EXPECT_EQ(totp_base_year.load(), 1970);
    Karv_TotpSetUTCyear(2007);
    EXPECT_EQ(Karv_UnLocked(c.text, 10, nullptr), KARV_ERR_NULL_ARG);
    EXPECT_EQ(totp_base_year.load(), 1970);
}

TEST_F(Engine, ClearRecords) {
    const std::string b32 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
    std::string record = make_record(0, 0, 0, b32, 0, 0);  // time step 0: 30 seconds
    EXPECT_EQ(verify(*reinterpret_cast<TokenBuffer*>(record.data()), totp(0, 30), 0), KARV_OK);
    EXPECT_EQ(matched, 1);
    EXPECT_EQ(verify(*reinterpret_cast<TokenBuffer*>(record.data()), totp(3, 30), 2),
              KARV_CLEAR_NO_MATCH);
    EXPECT_EQ(matched, 0);
    EXPECT_EQ(record, make_record(0, 0, 0, b32, 0, 0));  // never written
    record = make_record(0, 2, 0, b32, 0, 60);
    EXPECT_EQ(verify(*reinterpret_cast<TokenBuffer*>(record.data()), totp(-2, 60, 8, 2), 2),
              KARV_OK);
}

TEST_F(Engine, TimeStepZeroInsideTokenDataReadsAsThirtySeconds) {
    auto t = test::enrol(2, make_record(0, 0, 1, kSeedHex, 0, 0));
    EXPECT_EQ(verify(t, totp(1, 30)), KARV_OK);
    EXPECT_EQ(Karv_SyncTime(t.text, totp(9, 30).c_str()), KARV_OK);
    EXPECT_EQ(fields_of(t).drift, 8);
    clock.advance(60);
    EXPECT_EQ(verify(t, totp(8, 30), 0), KARV_OK);  // drift 8 x 30 seconds
}

TEST_F(Engine, CarriedRecordCounterHoldsTheUsedValue) {
    auto t = test::enrol(2, make_record(0, 2, 1, kSeedHex, 0, 30));
    EXPECT_EQ(verify(t, totp(0, 30, 6, 2)), KARV_OK);
    EXPECT_EQ(fields_of(t).counter, kStart / 30 * 30);
    EXPECT_EQ(verify(t, "000000"), KARV_ERR_NO_MATCH);
    EXPECT_EQ(fields_of(t).counter, 0);  // a failure stores U = 0
    EXPECT_EQ(fields_of(t).last_accepted, kStart / 30 * 30);
}

TEST_F(Engine, ShortSeedsAreRefusedAtVerification) {
    auto plain16 = test::enrol(2, "3132333435363738");  // 8 bytes, no record: needs 20
    EXPECT_EQ(verify(plain16, totp(0)), KARV_ERR_DATA);
#if defined(KARV_WINDOWS_RULES)
    // The Windows build takes 8 bytes with a record (and enrols no fewer).
    auto record8 = test::enrol(2, make_record(0, 0, 1, "3132333435363738", 0, 60));
    EXPECT_EQ(verify(record8, "000000"), KARV_ERR_NO_MATCH);
#else
    auto record9 = test::enrol(2, make_record(0, 0, 1, "313233343536373839", 0, 60));
    EXPECT_EQ(verify(record9, "000000"), KARV_ERR_DATA);  // 9 bytes with a record: needs 10
    auto record10 = test::enrol(2, make_record(0, 0, 1, "31323334353637383930", 0, 60));
    EXPECT_EQ(verify(record10, "000000"), KARV_ERR_NO_MATCH);
#endif
}

// Finds a time at which two steps in a window of 10 show the same 5-digit
// password, to see which match the search keeps.
struct Collision {
    int64_t time;
    int64_t early, late;  // step offsets from the centre
};

Collision find_collision() {
    for (int64_t t = kStart;; t += 60) {
        std::string pw[21];
        for (int i = 0; i < 21; ++i)
            pw[i] = test::password_at(kSeed, static_cast<uint64_t>(t / 60 + i - 10), 0, 5);
        for (int i = 0; i < 21; ++i)
            for (int j = i + 2; j < 21; ++j)
                if (pw[i] == pw[j]) return {t, i - 10, j - 10};
    }
}

TEST_F(Engine, TimeSearchKeepsTheLatestMatchAndStopsAtAReplay) {
    const Collision c = find_collision();
    clock.set(c.time);
    const std::string shared = totp(c.early, 60, 5);
    ASSERT_EQ(shared, totp(c.late, 60, 5));

    auto t = test::enrol(2, kSeedHex);
    EXPECT_EQ(verify(t, shared, 10), KARV_OK);
    EXPECT_EQ(fields_of(t).last_accepted, (c.time / 60 + c.late) * 60);

    // Accept a step between the two, then the shared password: the earlier
    // matching step is a replay and ends the search, though a newer one exists.
    auto u = test::enrol(2, kSeedHex);
    ASSERT_EQ(verify(u, totp(c.early + 1, 60, 6), 10), KARV_OK);
    EXPECT_EQ(verify(u, shared, 10), KARV_ERR_REPLAY);
}

// The search time is now plus the drift in 64 bits. Wherever the earlier
// 32-bit rule gave a time of this century (up to 2038-01-19 03:14:07), the
// result is the same to the bit; from there on it keeps counting.
TEST(SearchTime, DriftAddedInSixtyFourBits) {
    constexpr int64_t k2038 = int64_t{1} << 31;
    struct Case {
        int64_t now;
        int32_t drift;
        uint32_t step;
        uint64_t expected;
    };
    const Case cases[] = {
        {1700000040, 4, 60, 1700000280},
        {1700000040, -59, 60, 1700000040 - 3540},
        {k2038 - 1 - 240, 4, 60, k2038 - 1},  // the last second the old rule reached
        {k2038 - 1, 0, 30, k2038 - 1},
        {10, -1, 60, ~uint64_t{0} - 49},  // before the origin: wraps, as before
        {k2038, 0, 30, k2038},            // the old rule gave 2^64 - 2^31 here
        {k2038 + 60, -1, 60, k2038},
        {k2038 - 60, 1, 60, k2038},
        {4291704000, -59, 60, 4291704000 - 3540},
    };
    for (const auto& c : cases)
        EXPECT_EQ(drifted_search_time(c.now, c.drift, c.step), c.expected)
            << c.now << " " << c.drift;
}

// The engine time passes 2^31 seconds on 2038-01-19 and the stored u32
// times run out on 2106-02-07. Every kind of token works across the first
// boundary and up to the end of 2105, with base year 1970 and 2007.
TEST_F(Engine, EveryKindWorksFrom2038To2105) {
    struct Kind {
        const char* name;
        int version;
        std::string seed;  // hexadecimal seed or a parameter record
        int32_t base_year;
        int step;  // 0: event-based
    };
    const Kind kinds[] = {
        {"v1 plain", 1, kSeedHex, 1970, 60},
        {"v2 plain", 2, kSeedHex, 1970, 60},
        {"v2 plain, base 2007", 2, kSeedHex, 2007, 60},
        {"v2 record 30 s", 2, make_record(0, 0, 1, kSeedHex, 0, 30), 1970, 30},
        {"v2 event", 2, make_record(1, 0, 1, kSeedHex, 5, 0), 1970, 0},
    };
    const int64_t times[] = {
        (int64_t{1} << 31) - 90,  // the boundary falls between the calls below
        2148638400,               // 2038-02-01 12:00 UTC
        4102444800,               // 2100-01-01 00:00 UTC
        4291704000,               // 2105-12-31 12:00 UTC
    };
    for (const int64_t time : times) {
        for (const Kind& k : kinds) {
            SCOPED_TRACE(std::string(k.name) + " at " + std::to_string(time));
            clock.set(time);
            const int64_t origin = k.base_year == 2007 ? 1167609600 : 0;
            auto engine_time = [&] { return clock.now() - origin; };
            // The password `ahead` steps (or counters) past the current one.
            auto pw = [&](int64_t ahead, int64_t counter = 5) {
                const int64_t factor =
                    k.step == 0 ? counter + ahead : engine_time() / k.step + ahead;
                return test::password_at(kSeed, static_cast<uint64_t>(factor), 0, 6);
            };
            auto year = [&] { Karv_TotpSetUTCyear(k.base_year); };

            auto t = test::enrol(k.version, k.seed);
            const std::string original = t.str();
            year();
            ASSERT_EQ(verify(t, pw(0)), KARV_OK);
            if (k.version == 1) {
                EXPECT_EQ(verify(t, pw(0)), KARV_OK);  // no replay guard in version 1
                clock.advance(60);
                EXPECT_EQ(verify(t, pw(0)), KARV_OK);
                EXPECT_EQ(verify(t, "000000"), KARV_ERR_NO_MATCH);
                EXPECT_EQ(t.str(), original);
                continue;
            }
            const int64_t step_start = engine_time() / std::max(k.step, 1) * k.step;
            EXPECT_EQ(fields_of(t).last_accepted, k.step == 0 ? 6 : step_start);
            year();
            EXPECT_EQ(verify(t, pw(0)), k.step == 0 ? KARV_ERR_NO_MATCH : KARV_ERR_REPLAY);

            clock.advance(std::max(k.step, 1));
            year();
            ASSERT_EQ(Karv_SyncTime(t.text, pw(5, 6).c_str()), KARV_OK);
            EXPECT_EQ(fields_of(t).drift, k.step == 0 ? 0 : 4);
            year();
            EXPECT_EQ(Karv_SyncTime(t.text, pw(5, 6).c_str()),
                      k.step == 0 ? KARV_ERR_NO_MATCH : KARV_ERR_REPLAY);

            // Lock, stay locked for a day, unlock with a valid password.
            clock.advance(std::max(k.step, 1) * 3);
            int rc = 0;
            for (int i = 0; i < 10 && rc != KARV_ERR_LOCKED; ++i) {
                year();
                rc = verify(t, "000000");
            }
            ASSERT_EQ(rc, KARV_ERR_LOCKED);
            EXPECT_EQ(fields_of(t).lock_time, static_cast<uint32_t>(engine_time()));
            clock.advance(86400);
            year();
            EXPECT_EQ(verify(t, pw(5, 12)), KARV_ERR_LOCKED);
            year();
            EXPECT_EQ(Karv_UnLocked(t.text, 10, pw(5, 12).c_str()), KARV_OK);
            EXPECT_EQ(fields_of(t).budget, 0xAA);
        }
    }
}

}  // namespace
}  // namespace karv
