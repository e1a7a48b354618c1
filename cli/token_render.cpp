/*
 * Renders one opened token two ways: as the schema-1 JSON object and as an ordered list of label
 * and value pairs for people. Both read the same TokenView fields. Both take the budget, lock and
 * last-accepted values from version 2 tokens only. Both judge the lock at the system clock's time,
 * so two renderings of one token may differ once a lock expires.
 */
#include "token_render.h"

#include "store_access.h"
#include "tool_text.h"

namespace karvex_cli {
namespace {

using nlohmann::json;

// Lets a member stay in the object with a null value when its condition is false, instead of being
// left out.
json or_null(bool present, int64_t value) {
    return present ? json(value) : json(nullptr);
}

}  // namespace

json token_json(const TokenView& v, bool with_seed) {
    const bool budget = v.version == 2;
    // Computed once, so locked and locked_since agree within one object.
    const bool locked = locked_now(v);
    // Every key is written in every case. For example, a version 1 event token gives step,
    // failures_allowed, failures_left and last_accepted as null, and counter as a number.
    json j = {
        {"schema", kTokenSchema},
        {"serial", printable(v.serial)},
        {"version", v.version},
        {"kind", v.time_based ? "time" : "event"},
        {"algorithm", algorithm_name(v.algorithm)},
        {"parameter_record", v.has_record},
        {"step", or_null(v.time_based, v.step)},
        {"counter", or_null(!v.time_based, v.counter)},
        {"drift", v.drift},
        {"failures_allowed", or_null(budget, v.failures_allowed)},
        {"failures_left", or_null(budget, v.failures_left)},
        {"locked", locked},
        {"locked_since", or_null(locked, v.lock_time)},
        {"last_accepted", or_null(budget && v.last_accepted != 0, v.last_accepted)},
    };
    if (with_seed) j["seed"] = seed_hex(v);
    return j;
}

Facts token_facts(const TokenView& v, bool with_seed) {
    Facts f;
    f.emplace_back("version", std::to_string(v.version));
    f.emplace_back("serial", printable(v.serial));
    // For example, a time-based token without a record reads "time-based (no parameter record)".
    f.emplace_back("kind", std::string(v.time_based ? "time" : "event") + "-based" +
                               (v.has_record ? "" : " (no parameter record)"));
    f.emplace_back("algorithm", algorithm_name(v.algorithm));
    if (v.time_based)
        f.emplace_back("step", std::to_string(v.step) + " s");
    else
        f.emplace_back("counter", std::to_string(v.counter));
    f.emplace_back("drift", std::to_string(v.drift) + " steps");
    if (v.version == 2) {
        f.emplace_back("failures left", std::to_string(v.failures_left) + " of " +
                                            std::to_string(v.failures_allowed));
        f.emplace_back("locked since", locked_now(v) ? utc_when(v.lock_time) : "-");
        // Zero means never. Event tokens store the counter plus one, so a stored 8 shows as
        // "counter 7".
        f.emplace_back("last accepted", v.last_accepted == 0 ? "-"
                                        : v.time_based
                                            ? utc_when(v.last_accepted)
                                            : "counter " + std::to_string(v.last_accepted - 1));
    } else {
        // Version 1 data has no budget, lock or replay fields, so one line stands for all three.
        f.emplace_back("guards", "none (version 1: no budget, lock or replay guard)");
    }
    if (with_seed) f.emplace_back("seed", seed_hex(v));
    return f;
}

}  // namespace karvex_cli
