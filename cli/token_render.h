// A token for people and for programs: the one JSON shape (inspect --json,
// list --json) and the one human rendering (inspect, list), both from the
// token's opened fields.
//
// JSON, schema 1: every member always present, null where the token has no
// such value ("never", or not of this kind or version):
//   schema            1
//   serial            the serial sealed in the token data (printable)
//   version           1 or 2 (token data version)
//   kind              "time" or "event"
//   algorithm         "sha1" .. "sm3"
//   parameter_record  true or false
//   step              seconds (time-based), else null
//   counter           the next counter (event-based), else null
//   drift             steps a resynchronisation stored
//   failures_allowed, failures_left    version 2, else null
//   locked            true or false
//   locked_since      Unix time the lock began, null when not locked
//   last_accepted     Unix time (time-based) or counter + 1 (event-based)
//                     of the last accepted password, null for never
//   seed              hexadecimal, with --show-seed only
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "token_view.h"

namespace karvex_cli {

constexpr int kTokenSchema = 1;

nlohmann::json token_json(const TokenView& view, bool with_seed);

// The token's facts in order, each a label and its value ("failures left",
// "3 of 10"); the seed only with with_seed.
using Facts = std::vector<std::pair<std::string, std::string>>;
Facts token_facts(const TokenView& view, bool with_seed);

}  // namespace karvex_cli
