// karvex code and karvex inspect.
#include "inspect.h"

#include <CLI/CLI.hpp>
#include <ctime>
#include <iostream>

#include "command.h"
#include "key_check.h"
#include "token_render.h"
#include "token_target.h"

namespace karvex_cli {

// Checks the state key before opening the target, and opens the target before checking the digit
// count, so a key problem is reported first and a bad target is reported before a bad --digits.
int run_code(const CodeOptions& o) {
    require_state_key();
    const TokenView view = open_target(o.target, o.db);
    if (o.digits < 5 || o.digits > 8) throw BadInput("digits must be 5 to 8");
    // Without --at the password is for the current time, for example std::time's value at this
    // call.
    const int64_t at = o.at.value_or(static_cast<int64_t>(std::time(nullptr)));
    std::cout << token_password(view, moving_factor_at(view, at), o.digits) << "\n";
    return kExitOk;
}

int run_inspect(const InspectOptions& o) {
    require_state_key();
    const TokenView view = open_target(o.target, o.db);
    // With --json only the JSON object is printed; the label and value lines below are skipped.
    if (o.json) {
        std::cout << token_json(view, o.show_seed).dump() << "\n";
        return kExitOk;
    }
    // Each label is padded to a 15-column field, for example "serial" gets 9 spaces; a label of 15
    // or more characters gets a single space.
    for (const auto& [label, value] : token_facts(view, o.show_seed))
        std::cout << label << std::string(label.size() < 15 ? 15 - label.size() : 1, ' ')
                  << value << "\n";
    return kExitOk;
}

Run declare_code(CLI::App& c, const ToolConfig&) {
    auto o = std::make_shared<CodeOptions>();
    c.add_option("token", o->target, "token data, a serial with --db, or -")->required();
    c.add_option("--at", o->at, "Unix time to compute the password for (0 or later)")
        ->check(CLI::Validator(
            [](std::string& text) {
                // A CLI11 validator accepts by returning an empty string, so only text that begins
                // with '-' (a negative time) is rejected with the message.
                return text.rfind('-', 0) == 0 ? std::string("must be 0 or later (a Unix time)")
                                               : std::string();
            },
            "UNIX-TIME"));
    c.add_option("-d,--digits", o->digits,
                 "password length, 5 to 8 (token data holds no digit count: give the token's)")
        ->capture_default_str();
    add_store_option(c, o->db);
    // The options live in a shared_ptr that the returned callable holds, so the values CLI11
    // parses into them outlive this function.
    return [o](const Globals&) { return run_code(*o); };
}

Run declare_inspect(CLI::App& i, const ToolConfig&) {
    auto o = std::make_shared<InspectOptions>();
    i.add_option("token", o->target, "token data, a serial with --db, or -")->required();
    i.add_flag("--show-seed", o->show_seed, "also print the seed (a secret)");
    i.add_flag("--json", o->json, "one JSON object (karvex(1) describes its members)");
    add_store_option(i, o->db);
    return [o](const Globals&) { return run_inspect(*o); };
}

}  // namespace karvex_cli
