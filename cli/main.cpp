// karvex: enrol, verify, synchronise, unlock and inspect OTP tokens from the
// command line, with an optional embedded token store.
#include <CLI/CLI.hpp>
#include <iostream>

#include "commands.h"

using namespace karvex_cli;

namespace {

// default_window 0: the command takes no window (sync searches 60 steps).
void add_call_options(CLI::App* cmd, CallOptions& o, int default_window) {
    o.window = default_window;
    cmd->add_option("token", o.target, "token data, a serial number with --db, or - for stdin")
        ->required();
    cmd->add_option("password", o.password, "the password the token shows")->required();
    if (default_window != 0)
        cmd->add_option("-w,--window", o.window, "search window")->capture_default_str();
    cmd->add_option("--base-year", o.base_year, "base year of the time scale")
        ->capture_default_str();
    cmd->add_option("--db", o.db, "SQLite token store; the token is then a serial number");
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"karvex: one-time-password tokens with the Karvex engine"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "karvex 1.0.1");
    int status = kExitBadInput;

    EnrolOptions enrol;
    auto* e = app.add_subcommand("enrol", "enrol a token and print its token data");
    e->add_option("serial", enrol.serial, "serial number (at least 4 characters)")->required();
    auto* hex = e->add_option("--seed-hex", enrol.seed_hex, "seed as hexadecimal");
    auto* b32 = e->add_option("--seed-base32", enrol.seed_base32, "seed as Base32");
    hex->excludes(b32);
    e->add_option("--seed-bytes", enrol.seed_bytes, "random seed length")->capture_default_str();
    e->add_option("--envelope", enrol.envelope, "envelope version, 1 or 2")->capture_default_str();
    auto* totp = e->add_option("--totp", enrol.totp_step, "time-based record, step in seconds")
                     ->expected(0, 1)
                     ->default_str("30");
    auto* hotp = e->add_option("--hotp", enrol.hotp_counter, "event-based record, counter")
                     ->expected(0, 1)
                     ->default_str("0");
    totp->excludes(hotp);
    e->add_option("--algorithm", enrol.algorithm, "sha1|sha224|sha256|sha384|sha512|md5|sm3")
        ->capture_default_str();
    e->add_flag("--uri", enrol.uri, "print the otpauth:// provisioning URI");
    e->add_flag("--qr", enrol.qr, "draw the provisioning URI as a QR code");
    e->add_option("--issuer", enrol.issuer, "issuer in the URI")->capture_default_str();
    e->add_option("--db", enrol.db, "store the token data under the serial number");
    e->callback([&] {
        // A bare --totp or --hotp takes its default.
        if (totp->count() > 0 && !enrol.totp_step) enrol.totp_step = 30;
        if (hotp->count() > 0 && !enrol.hotp_counter) enrol.hotp_counter = 0;
        status = run_enrol(enrol);
    });

    CallOptions verify, sync, unlock;
    auto* v = app.add_subcommand("verify", "verify a password and print the updated token data");
    add_call_options(v, verify, 2);
    v->callback([&] { status = run_verify(verify); });
    auto* s = app.add_subcommand("sync", "resynchronise a drifting token (60-step window)");
    add_call_options(s, sync, 0);
    s->callback([&] { status = run_sync(sync); });
    auto* u = app.add_subcommand("unlock", "unlock a locked token with a valid password");
    add_call_options(u, unlock, 10);
    u->callback([&] { status = run_unlock(unlock); });

    CodeOptions code;
    auto* c = app.add_subcommand("code", "print the password a token shows now");
    c->add_option("token", code.target, "token data, a serial with --db, or -")->required();
    c->add_option("--at", code.at, "Unix time to compute the password for");
    c->add_option("-d,--digits", code.digits, "5 to 8")->capture_default_str();
    c->add_option("--db", code.db, "SQLite token store");
    c->callback([&] { status = run_code(code); });

    InspectOptions inspect;
    auto* i = app.add_subcommand("inspect", "show a token's fields");
    i->add_option("token", inspect.target, "token data, a serial with --db, or -")->required();
    i->add_flag("--show-seed", inspect.show_seed, "also print the seed (a secret)");
    i->add_flag("--json", inspect.json, "one JSON object");
    i->add_option("--db", inspect.db, "SQLite token store");
    i->callback([&] { status = run_inspect(inspect); });

    std::string import_db, import_csv;
    auto* im = app.add_subcommand("import", "enrol tokens in bulk from a CSV seed file");
    im->add_option("--db", import_db, "SQLite token store")->required();
    im->add_option("csv", import_csv, "serial,seed[,kind[,algorithm[,step-or-counter]]]")
        ->required();
    im->callback([&] { status = run_import(import_db, import_csv); });

    app.add_subcommand("demo", "a guided run on a temporary store")->callback([&] {
        status = run_demo();
    });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int rc = app.exit(error);
        return rc == 0 ? 0 : kExitBadInput;
    } catch (const std::exception& error) {
        std::cerr << "karvex: " << error.what() << "\n";
        return kExitBadInput;
    }
    return status;
}
