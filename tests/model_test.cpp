// A reference model of the version 2 token state machine (failure budget,
// lock and its expiry, replay guard, drift, the record's counter), driven by
// long seeded random sequences against the real engine through the C
// interface. Every step's result and every field of the reopened token data
// must match the model. KARVEX_MODEL_SEED=n replays one sequence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "crypto/bytes.h"
#include "test_support.h"

namespace karv {
namespace {

const std::string kSeedHex = "3132333435363738393031323334353637383930";
const std::vector<uint8_t> kSeed = test::bytes_of("12345678901234567890");
// Subtracted from the clock to put engine time on the 2007 base.
constexpr int64_t kSince2007 = 1167609600;

struct Config {
    const char* name;
    bool record;
    bool time_based;
    int algorithm;
    int step;  // seconds (time-based)
};

// Mirrors the token state that the engine keeps. budget packs the reset value in its high nibble
// and the failures left in its low nibble.
struct Model {
    uint8_t budget = 0xAA;
    uint32_t lock_time = 0;
    uint32_t last_accepted = 0;
    int32_t drift = 0;
    int32_t counter = 0;  // the record's counter

    // The token is locked once no failures are left in the low nibble.
    bool locked() const { return (budget & 0x0F) == 0; }
    void reset() {
        // Copies the high nibble into both nibbles; for example, 0xA3 becomes 0xAA.
        budget = static_cast<uint8_t>((budget >> 4) * 0x11);
        lock_time = 0;
    }
    void fail(uint32_t now) {
        const int left = budget & 0x0F;
        if (left == 0) return;
        // The failure that uses up the last try records when the lock began; for example, 0xA1 at
        // time 500 gives 0xA0 with lock_time 500.
        if (left == 1) lock_time = now;
        budget = static_cast<uint8_t>((budget & 0xF0) | (left - 1));
    }
    bool gate(uint32_t now) {  // true when the lock stays
        if (!locked()) return false;
        // The subtraction is unsigned. A now earlier than lock_time wraps to a large value, so the
        // lock expires and the budget resets.
        if (now - lock_time <= 86400) return true;
        reset();
        return false;
    }
};

// The three engine calls the sequence draws from.
enum class Op { kVerify, kSync, kUnlock };

class Runner {
  public:
    // With a record, the token is event-based starting at counter 1000, or time-based with the
    // configured step. Without one, the model assumes a 60-second step and algorithm 0.
    Runner(const Config& c, uint64_t seed, int64_t start) : c_(c), rng_(seed), clock_(start) {
        const std::string seed_arg =
            c.record ? test::make_record(c.time_based ? 0 : 1, c.algorithm, 1, kSeedHex,
                                         c.time_based ? 0 : 1000, c.time_based ? c.step : 0)
                     : kSeedHex;
        token_ = test::enrol(2, seed_arg);
        if (c.record && !c.time_based) model_.counter = 1000;
        step_ = c.record ? c.step : 60;
        algorithm_ = c.record ? c.algorithm : 0;
    }

    // Runs n random operations; returns an empty string or the first mismatch.
    std::string run(int n) {
        for (int i = 0; i < n; ++i) {
            std::string mismatch = one_step();
            if (!mismatch.empty()) return log_.str() + "\n" + mismatch;
        }
        return {};
    }

  private:
    // Both bounds are inclusive.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    std::string password(uint64_t factor) const {
        return test::password_at(kSeed, factor, algorithm_, 8);
    }

    // Engine time of this call, on the scale of the base year in force.
    int64_t engine_time(bool base2007) const { return clock_.now() - (base2007 ? kSince2007 : 0); }

    std::string one_step() {
        // Clock moves: mostly small, sometimes a day, sometimes backwards.
        switch (pick(0, 9)) {
            // About one day, give or take 2 seconds, to reach both sides of the 86400-second lock
            // expiry.
            case 0: clock_.advance(86400 + pick(-2, 2)); break;
            // Moves the clock backwards by up to 400 seconds.
            case 1: clock_.advance(-pick(1, 400)); break;
            default: clock_.advance(pick(0, 90));
        }
        // In about one call in ten, the engine is switched to the 2007 base and the model uses the
        // shifted time.
        const bool base2007 = pick(0, 9) == 0;
        const Op op = static_cast<Op>(pick(0, 2));
        static const int kWindows[] = {0, 2, 5, 10};
        // Sync always searches 60 steps. Unlock draws windows from -1 to 12, including the
        // negative and zero cases, and verify uses one of the fixed sizes.
        const int window = op == Op::kSync     ? 60
                           : op == Op::kUnlock ? pick(-1, 12)
                                               : kWindows[pick(0, 3)];
        const int64_t now = engine_time(base2007);

        // The candidate: a password for some step or counter near where the
        // engine will look, the last accepted one again, or a wrong one.
        std::string pw = "abcdefgh";
        std::optional<uint64_t> factor;
        const int choice = pick(0, 9);
        // Choices 0 to 6 aim near where the engine searches. Choices 7 and 8 replay the last
        // accepted value, and everything else keeps the wrong password with no factor.
        if (choice < 7) {
            if (c_.time_based) {
                // Verify and unlock shift the centre by the stored drift in steps; sync searches
                // around the unshifted time.
                const int64_t shift = op == Op::kSync ? 0 : int64_t{model_.drift} * step_;
                const auto centre =
                    static_cast<uint64_t>(now + shift) / static_cast<uint64_t>(step_);
                factor =
                    centre + static_cast<uint64_t>(op == Op::kSync ? pick(-64, 64) : pick(-12, 12));
            } else {
                factor = static_cast<uint32_t>(model_.counter) +
                         static_cast<uint64_t>(pick(-3, op == Op::kSync ? 64 : 12));
            }
        } else if (choice < 9 && model_.last_accepted != 0) {
            // A time factor whose step starts at or before last_accepted, or the counter just
            // before last_accepted, yields a used value no greater than last_accepted, so the
            // model classes it as a replay.
            factor = c_.time_based ? static_cast<uint64_t>(model_.last_accepted) / step_
                                   : static_cast<uint64_t>(model_.last_accepted) - 1;
        }
        if (factor) pw = password(*factor);

        // The model is asked before the engine call because expect updates the model to the state
        // after the call.
        const int expected = expect(op, window, now, factor);
        const std::string before = token_.str();
        if (base2007) Karv_TotpSetUTCyear(2007);
        int matched = 0;
        const int rc = op == Op::kVerify ? Karv_VerifyPwd(token_.text, window, pw.c_str(), &matched)
                       : op == Op::kSync ? Karv_SyncTime(token_.text, pw.c_str())
                                         : Karv_UnLocked(token_.text, window, pw.c_str());
        log_ << "\n  t=" << clock_.now() << (base2007 ? " base2007" : "") << " "
             << (op == Op::kVerify ? "verify"
                 : op == Op::kSync ? "sync"
                                   : "unlock")
             << " w=" << window << " factor=" << (factor ? std::to_string(*factor) : "none")
             << " -> " << std::hex << rc << std::dec;
        std::ostringstream m;
        if (rc != expected) m << "result " << std::hex << rc << ", model " << expected;
        // When the lock gate refused the call, the token text must be byte-for-byte unchanged.
        if (gate_stopped_ && token_.str() != before) m << "token rewritten after the lock gate";
        if (!m.str().empty()) return m.str();
        return compare_fields();
    }

    // The model's result for one call; updates the model.
    int expect(Op op, int window, int64_t now, std::optional<uint64_t> factor) {
        // Near the later start, engine time stays below 2^32, so truncating it to 32 bits keeps
        // its value.
        const auto now32 = static_cast<uint32_t>(now);
        gate_stopped_ = false;
        // Only unlock gets past an active lock; verify and sync are refused before any password
        // check.
        if (op != Op::kUnlock && model_.gate(now32)) {
            gate_stopped_ = true;
            return KARV_ERR_LOCKED;
        }
        bool match = false, replay = false;
        uint32_t used = 0;
        int32_t drift = 0;
        if (c_.time_based) {
            const int64_t shift = op == Op::kSync ? 0 : int64_t{model_.drift} * step_;
            const auto time = static_cast<uint64_t>(now + shift);
            const uint64_t centre = time / static_cast<uint64_t>(step_);
            const int w = window;
            // A window of 0 or 1 accepts only the centre step, a larger window accepts steps
            // within w of the centre on either side, and a negative window accepts nothing.
            const bool in = factor && w >= 0 &&
                            (w <= 1 ? *factor == centre
                                    : *factor + static_cast<uint64_t>(w) >= centre &&
                                          *factor <= centre + static_cast<uint64_t>(w));
            if (in) {
                // For time-based tokens, the used value is the start time of the matched step.
                const uint64_t start = *factor * static_cast<uint64_t>(step_);
                used = static_cast<uint32_t>(start);
                if (model_.last_accepted != 0 && start <= model_.last_accepted) {
                    replay = true;
                } else {
                    match = true;
                    // The offset from the centre is moved one step towards zero: +3 gives drift 2,
                    // and -1 or 0 gives 0.
                    const auto d = static_cast<int64_t>(*factor - centre);
                    drift = static_cast<int32_t>(d > 0 ? d - 1 : d < 0 ? d + 1 : 0);
                }
            }
        } else {
            const auto counter = static_cast<uint32_t>(model_.counter);
            // A window of 0 still tries one counter, and a negative window tries none.
            const int tries = window == 0 ? 1 : window;
            used = counter;
            if (factor && tries > 0 && *factor >= counter &&
                *factor < uint64_t{counter} + static_cast<uint64_t>(tries)) {
                // A match at counter value c leaves c + 1 as the next counter and as
                // last_accepted.
                used = static_cast<uint32_t>(*factor + 1);
                if (model_.last_accepted != 0 && used <= model_.last_accepted)
                    replay = true;
                else
                    match = true;
            }
        }
        int result;
        if (match) {
            model_.reset();
            // last_accepted is kept only when the used value is nonzero.
            if (used != 0) model_.last_accepted = used;
            // Only a successful sync changes the drift, and for counter tokens it is set to 0.
            if (op == Op::kSync) model_.drift = c_.time_based ? drift : 0;
            result = KARV_OK;
        } else {
            model_.fail(now32);
            // When this failure uses up the last try, the result is the lock error, even for a
            // replay or a wrong password.
            result = model_.locked() ? KARV_ERR_LOCKED
                     : replay        ? KARV_ERR_REPLAY
                                     : KARV_ERR_NO_MATCH;
        }
        if (c_.record) {
            // With a record, every verify writes used back to the counter. For time-based tokens
            // that is 0 when the factor was outside the window. Other calls write it only on a
            // match.
            if (op == Op::kVerify)
                model_.counter = static_cast<int32_t>(used);
            else if (match && used != 0)
                model_.counter = static_cast<int32_t>(used);
        }
        return result;
    }

    std::string compare_fields() {
        // Reopens the token and reads each field at its fixed offset; the multi-byte fields are
        // little-endian.
        const auto p = test::reference_open(token_.str());
        std::ostringstream m;
        auto field = [&](const char* name, int64_t engine, int64_t model) {
            if (engine != model) m << name << " " << engine << ", model " << model << "; ";
        };
        field("budget", p[175], model_.budget);
        field("lock_time", load_u32_le(p.data() + 171), model_.lock_time);
        field("last_accepted", load_u32_le(p.data() + 176), model_.last_accepted);
        // Drift is stored as unsigned bytes and compared as a signed value, so negative drift
        // compares correctly.
        field("drift", static_cast<int32_t>(load_u32_le(p.data() + 135)), model_.drift);
        if (c_.record)
            field("counter", static_cast<int32_t>(load_u32_le(p.data() + 268)), model_.counter);
        return m.str();
    }

    Config c_;
    std::mt19937_64 rng_;
    test::ControlledClock clock_;
    test::TokenBuffer token_;
    Model model_;
    int step_ = 60, algorithm_ = 0;
    bool gate_stopped_ = false;
    std::ostringstream log_;
};

TEST(StateMachineModel, RandomSequencesMatchTheModel) {
    const Config configs[] = {
        {"no record (SHA-1, 60 s)", false, true, 0, 60},
        {"time-based record (SHA-256, 30 s)", true, true, 2, 30},
        {"time-based record (SM3, 7 s)", true, true, 6, 7},
        {"event-based record (SHA-512)", true, false, 4, 0},
    };
    std::vector<uint64_t> seeds;
    // A seed from the environment replaces the built-in list, so a single failing sequence can be
    // replayed.
    if (const char* one = std::getenv("KARVEX_MODEL_SEED")) {
        seeds.push_back(std::strtoull(one, nullptr, 10));
    } else {
        for (uint64_t s = 1; s <= 12; ++s) seeds.push_back(s * 7919);
    }
    // From today, and from two weeks before the engine time passes 2^31 (a
    // sequence covers about a month).
    const int64_t starts[] = {1700000000, (int64_t{1} << 31) - 14 * 86400};
    // The full sweep is 2 starts × 4 configurations × 12 seeds, with 300 steps each.
    for (const int64_t start : starts) {
        for (const Config& c : configs) {
            for (uint64_t seed : seeds) {
                Runner runner(c, seed, start);
                // A mismatch returns the log of every step so far, followed by the first
                // difference.
                const std::string mismatch = runner.run(300);
                ASSERT_TRUE(mismatch.empty()) << c.name << ", start " << start << ", seed " << seed
                                              << " (KARVEX_MODEL_SEED=" << seed << "):" << mismatch;
            }
        }
    }
}

}  // namespace
}  // namespace karv
