/*
 * Checks a typed password against a token's record and seed and fills a SearchOutcome.
 * search_window decides how the seed is read. A record without its frame uses the state's raw seed
 * with a time-based search; a framed record uses its decoded seed text, and its kind byte chooses
 * the time-based or the event-based search. Both searches refuse any match whose step start or
 * counter is at or below a nonzero replay limit.
 */
#include "search.h"

#include <cstring>

#include "crypto/bytes.h"
#include "karvex.h"
#include "otp.h"
#include "token_state.h"

namespace karv {
namespace {

// Used in place of a zero step byte, which would otherwise divide by zero below.
constexpr uint32_t kZeroStepFallback = 30;

bool is_replay(uint32_t limit, uint64_t value) {
    // A limit of 0 turns the check off; a value equal to the limit counts as a replay.
    return limit != 0 && value <= limit;
}

// The window has the same meaning as in TotpGenerator::verify_now. For example, time 1000 with
// step 30 and window 2 tries steps 31..35.
int32_t search_time_based(const uint8_t* record, const char* key_text, int key_length, int encoding,
                          uint64_t time, int32_t window, const char* password, int digits,
                          uint32_t replay_limit, SearchOutcome& out) {
    const uint32_t step = search_step_seconds(record);
    const uint64_t centre = time / step;
    uint64_t first = centre, last = centre;
    if (window != 1) {
        const auto w = static_cast<uint64_t>(static_cast<int64_t>(window));
        first = centre - w;
        last = centre + w;
    }
    if (window < 0 || first > last) return KARV_ERR_NO_MATCH;

    // The generator's own window is not used here, since only its single-step and pair matches are
    // called.
    TotpGenerator gen;
    gen.configure(key_text, key_length, encoding, record[params_off::kAlgorithm], window, digits);
    // step is never 0 here, so set_step always applies it.
    gen.set_step(static_cast<int>(step));

    // Ascending, two steps at a time; a match does not end the search (the
    // latest one wins), a replay does.
    bool any = false;
    // out.used is written before the replay test, so a refused match still reports the step start
    // it hit. Drift example with centre 33: steps 32 to 34 give 0, step 35 gives 1 and step 31
    // gives -1.
    auto visit = [&](uint64_t t) {
        const uint64_t start = t * step;
        out.used = static_cast<uint32_t>(start);
        if (is_replay(replay_limit, start)) return false;
        any = true;
        // Drift is the distance from the centre moved one step toward 0.
        const auto distance = static_cast<int64_t>(t - centre);
        out.drift = static_cast<int32_t>(distance > 0   ? distance - 1
                                         : distance < 0 ? distance + 1
                                                        : 0);
        return true;
    };
    // With first 31 and last 35, the passes are (31, 32), then (33, 34), then 35 alone.
    for (uint64_t t = first;; t += 2) {
        bool first_matches = false, second_matches = false;
        const bool pair = t != last;
        if (pair) {
            gen.matches_pair(t, t + 1, password, &first_matches, &second_matches);
        } else {
            first_matches = gen.matches_at(t, password) == 0;
        }
        // A replay aborts at once, even when a later step would match.
        if (first_matches && !visit(t)) return KARV_ERR_REPLAY;
        if (second_matches && !visit(t + 1)) return KARV_ERR_REPLAY;
        if (!pair || t + 1 == last) break;
    }
    // On success, out.used and out.drift describe the highest accepted step.
    if (!any) return KARV_ERR_NO_MATCH;
    out.matched = 1;
    return 0;
}

// On a match, next is the counter just past it; for example, counter 10 with a match at 11 gives
// 12. That value is what the replay limit is compared against.
int32_t search_event_based(const uint8_t* record, const char* key_text, int key_length,
                           int encoding, int32_t window, const char* password, int digits,
                           uint32_t replay_limit, SearchOutcome& out) {
    HotpGenerator gen;
    gen.configure(key_text, key_length, encoding, record[params_off::kAlgorithm], window, digits);
    gen.set_counter(static_cast<uint32_t>(params_counter(record)));
    uint32_t next = 0;
    if (gen.verify_ahead(password, &next) != 0) {
        out.used = next;
        return KARV_ERR_NO_MATCH;
    }
    out.used = next;
    if (is_replay(replay_limit, next)) return KARV_ERR_REPLAY;
    out.matched = 1;
    return 0;
}

}  // namespace

// A step byte gives 1..255 seconds, and 0 falls back to 30.
uint32_t search_step_seconds(const uint8_t* record) {
    const uint8_t step = record[params_off::kTimeStep];
    return step == 0 ? kZeroStepFallback : step;
}

int32_t search_window(const uint8_t* record, const uint8_t* seed, int32_t seed_length,
                      uint64_t time, int32_t window, const char* password, uint32_t replay_limit,
                      SearchOutcome& out) {
    out.matched = 0;
    out.used = 0;
    // The typed length sets the digit count; the generators turn a count outside 5..8 into 6.
    const int digits = static_cast<int>(std::strlen(password));

    // An unframed record still supplies the step byte and the algorithm byte.
    if (!params_is_framed(record)) {
        // No parameter record: the state's own seed, as raw bytes.
        return search_time_based(record, reinterpret_cast<const char*>(seed), seed_length, SEED_RAW,
                                 time, window, password, digits, replay_limit, out);
    }
    const uint8_t encoding = record[params_off::kSeedEncoding];
    // Only encodings 0 and 1 come from a record, so raw encoding is refused here, before any seed
    // text is copied.
    if (encoding > 1 || record[params_off::kAlgorithm] > 6) return KARV_ERR_NO_MATCH;

    char seed_text[params_off::kSeedTextCapacity + 1];
    const int text_length = static_cast<int>(params_seed_text(record, seed_text));
    const int32_t rc = record[params_off::kOtpKind] == 0
                           ? search_time_based(record, seed_text, text_length, encoding, time,
                                               window, password, digits, replay_limit, out)
                           : search_event_based(record, seed_text, text_length, encoding, window,
                                                password, digits, replay_limit, out);
    // The seed text is wiped after either search returns.
    secure_wipe(seed_text, sizeof seed_text);
    return rc;
}

}  // namespace karv
