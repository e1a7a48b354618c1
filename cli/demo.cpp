// karvex demo: a guided run on a temporary store.
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "command.h"
#include "enrol.h"
#include "inspect.h"
#include "store_access.h"
#include "verify.h"
#include "token_view.h"

namespace karvex_cli {
namespace {

void heading(const std::string& text) {
    std::cout << "\n== " << text << "\n";
}

std::string password_at(const std::string& db, const std::string& serial, int steps_ahead) {
    auto store = open_token_store(db, StoreOpen::kExisting);
    auto token = store->load(serial);
    auto view = token ? open_token(*token) : std::nullopt;
    // A token that does not load or open gives "000000" instead of an error.
    if (!view) return "000000";
    const auto now = static_cast<uint64_t>(std::time(nullptr));
    // The counter is the current step plus steps_ahead: at time 1,000,000,020 with 30 s steps that
    // is 33,333,334, and 33,333,335 for the next step.
    return token_password(
        *view, now / static_cast<uint64_t>(view->step) + static_cast<uint64_t>(steps_ahead), 6);
}

int run_demo() {
    namespace fs = std::filesystem;
    char dir_template[] = "/tmp/karvex-demo-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so dir_template then holds the directory's path for
    // the store and for the removal at the end.
    if (mkdtemp(dir_template) == nullptr) throw BadInput("cannot make a temporary directory");
    const std::string db = std::string(dir_template) + "/tokens.db";
    const std::string serial = "DEMO0001";
    InspectOptions inspect{serial, false, false, db};

    heading("Enrol a time-based token (HMAC-SHA-1, 30-second steps, random 20-byte seed)");
    EnrolOptions enrol;
    enrol.serial = serial;
    enrol.totp_step = 30;
    enrol.uri = true;
    enrol.qr = "";  // on the terminal
    enrol.db = db;
    if (run_enrol(enrol) != kExitOk) return kExitBadInput;
    run_inspect(inspect);

    heading("The password the token shows now");
    const std::string now = password_at(db, serial, 0);
    std::cout << now << "\n";

    CallOptions call{serial, now, 2, false, 1970, db};
    heading("Verify it: accepted");
    run_verify(call);
    run_inspect(inspect);

    heading("Verify it again: a replay, refused");
    run_verify(call);
    run_inspect(inspect);

    heading("Ten wrong passwords: the token locks");
    // Ten different ones: the same wrong password again is no new guess.
    for (size_t i = 0; i < 10; ++i) {
        // Each guess starts from the right password and raises one digit: for a six-digit 123456,
        // guesses 0 to 5 add 1 to digits 0 to 5, and guesses 6 to 9 add 2 to digits 0 to 3, so
        // guess 7 is 143456; no two guesses are alike and none is right.
        call.password = now;
        char& digit = call.password[i % now.size()];
        digit = static_cast<char>('0' + (digit - '0' + 1 + static_cast<int>(i / now.size())) % 10);
        run_verify(call);
    }
    run_inspect(inspect);

    heading("Unlock with the next step's password");
    call.password = password_at(db, serial, 1);
    call.window = 10;
    run_unlock(call);
    run_inspect(inspect);

    std::error_code ignored;
    // The error_code keeps a failed removal from throwing.
    fs::remove_all(dir_template, ignored);
    std::cout << "\nThe demo store was removed. Try: karvex --help\n";
    return kExitOk;
}

}  // namespace

Run declare_demo(CLI::App&, const ToolConfig&) {
    // The Globals are not used; the demo takes no options.
    return [](const Globals&) { return run_demo(); };
}

}  // namespace karvex_cli
