// karvex: enrol, verify, synchronise, unlock and inspect OTP tokens from the
// command line, with an optional embedded token store.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "commands.h"
#include "config_defaults.h"
#include "karvex.h"
#include "key_check.h"
#include "printable.h"
#include "radius.h"

using namespace karvex_cli;

namespace {

constexpr const char* kDbHelp =
    "token store: an SQLite file, or a PostgreSQL postgresql:// URI or host=... dbname=... "
    "string (default: $KARVEX_DB)";

// A --db given with an empty value is a mistake, not "no store".
const CLI::Validator kStoreName(
    [](std::string& name) {
        return name.empty() ? std::string("an empty --db names no store") : "";
    },
    "STORE");

// --db defaults to KARVEX_DB, so every command of a server names one store.
std::string default_store() {
    const char* db = std::getenv("KARVEX_DB");
    return db != nullptr ? db : "";
}

// default_window 0: the command takes no window (sync searches 60 steps).
// Returns the password's option.
CLI::Option* add_call_options(CLI::App* cmd, CallOptions& o, int default_window) {
    o.window = default_window;
    cmd->add_option("token", o.target, "token data, a serial number with --db, or - for stdin")
        ->required();
    auto* password = cmd->add_option("password", o.password, "the password the token shows");
    if (default_window != 0)
        cmd->add_option("-w,--window", o.window,
                        "search window: 0, 2, 5 or 10 steps (or counters) around the current one")
            ->capture_default_str();
    cmd->add_option("--digits", o.digits,
                    "the password's length for tokens stored without one (5 to 8)")
        ->capture_default_str()
        ->check(CLI::Range(5, 8));
    cmd->add_option("--base-year", o.base_year,
                    "the year the token's clock counts from (1970 to 9999): for tokens "
                    "programmed with a later epoch")
        ->capture_default_str()
        ->check(CLI::Range(1970, 9999));
    o.db = default_store();
    cmd->add_option("--db", o.db, std::string(kDbHelp) + "; the token is then a serial number")
        ->check(kStoreName);
    return password;
}

// Levenshtein distance, for "did you mean".
size_t distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// "karvex store innit": the longest run of known command names, then the
// first word that names none; "did you mean" the nearest name there. false
// when the words name a command (or end in options and arguments).
bool unknown_command(const CLI::App& app, int argc, char** argv) {
    const CLI::App* current = &app;
    std::string path;
    for (int i = 1; i < argc && argv[i][0] != '-'; ++i) {
        const auto subcommands = current->get_subcommands({});
        if (subcommands.empty()) return false;  // the rest are arguments
        const std::string given = argv[i];
        const CLI::App* next = nullptr;
        std::string best;
        size_t best_distance = 3;
        for (const auto* sub : subcommands) {
            if (sub->get_name() == given) next = sub;
            const size_t d = distance(given, sub->get_name());
            if (d < best_distance) {
                best_distance = d;
                best = sub->get_name();
            }
        }
        if (next == nullptr) {
            std::cerr << "karvex: unknown command '" << path << printable(given) << "'"
                      << (best.empty() ? "" : "; did you mean '" + path + best + "'?")
                      << " (karvex help " << path << "lists them)\n";
            return true;
        }
        path += given + " ";
        current = next;
    }
    return false;
}

// The command a help topic names ("store init"), or nullptr.
const CLI::App* command_named(const CLI::App& app, const std::vector<std::string>& words) {
    const CLI::App* current = &app;
    for (const auto& word : words) {
        const CLI::App* next = nullptr;
        for (const auto* sub : current->get_subcommands({}))
            if (sub->get_name() == word) next = sub;
        if (next == nullptr) return nullptr;
        current = next;
    }
    return current;
}

constexpr const char* kFooter =
    R"(Exit status: 0 success; 1 refused by the engine (a wrong password, a replay,
a locked token) or rows not processed; 2 bad input, an unusable key file, or a
store that cannot do the work.

Search windows: verify 0, 2, 5 or 10 steps (or counters) around the current one
(default 2); unlock the same, default 10; sync searches 60.

Environment: KARVEX_STATE_KEY_FILE (else /etc/karvex/state.key, else the
public built-in key), KARVEX_STORE_KEY_FILE (row binding; else
/etc/karvex/store.key), KARVEX_DB (the store when --db is not given),
KARVEX_CONFIG (the configuration file when --config is not given; else
/etc/karvex/karvex.conf when it exists: its db, key files and window are
the defaults of the above).

karvex help COMMAND shows a command's options; see karvex(1).)";

}  // namespace

int main(int argc, char** argv) {
    // The configuration file first: it sets the defaults of the options below.
    // The radius command audits a refused file itself, to syslog.
    ToolConfig config;
    if (!apply_config_file(argc, argv, &config) && command_word(argc, argv) != "radius") {
        std::cerr << "karvex: configuration file " << config.error << "\n";
        return kExitBadInput;
    }
    // Named here, so that help says "karvex", not the path it was run by.
    CLI::App app{"karvex: one-time-password tokens with the Karvex engine", "karvex"};
    std::string config_file;  // read above; declared here for --help and the parser
    app.add_option("--config", config_file,
                   "configuration file (default: $KARVEX_CONFIG, else /etc/karvex/karvex.conf)");
    bool verbose = false;
    app.add_flag("--verbose", verbose,
                 "verify, sync, unlock, radius: the audit line on standard error too");
    app.fallthrough();
    app.require_subcommand(1);
    const std::string version =
        std::string("karvex " KARVEX_VERSION " (engine ") + Karv_GetVer() + ")";
    app.set_version_flag("--version", version);
    // Parser errors as every other diagnostic: prefixed, and pointing at
    // the help of the command that was being read.
    app.failure_message([](const CLI::App* top, const CLI::Error& e) {
        std::string command;
        for (const CLI::App* sub = top; sub != nullptr;) {
            const auto chosen = sub->get_subcommands();
            sub = chosen.empty() ? nullptr : chosen.front();
            if (sub != nullptr) command += " " + sub->get_name();
        }
        return "karvex: " + std::string(e.what()) + " (karvex help" + command + ")\n";
    });
    int status = kExitBadInput;

    EnrolOptions enrol;
    auto* e = app.add_subcommand("enrol", "enrol a token and print its token data");
    e->add_option("serial", enrol.serial,
                  "serial number (4 to 24 characters); with --db the row's key, the name the "
                  "user signs in with")
        ->required();
    e->add_option("--serial", enrol.token_serial,
                  "the token's serial number when the row's key is not one (a short user name)");
    auto* file = e->add_option("--seed-file", enrol.seed_file,
                               "read the seed from a file, or - for standard input (kept out of "
                               "ps and /proc; prefix hex: or base32:)");
    e->add_option("--seed-encoding", enrol.seed_encoding,
                  "hex or base32, for a seed file without "
                  "a prefix")
        ->needs(file);
    auto* hex = e->add_option("--seed-hex", enrol.seed_hex, "seed as hexadecimal (visible in ps)");
    auto* b32 = e->add_option("--seed-base32", enrol.seed_base32,
                              "seed as Base32, any case, spaces or dashes (visible in ps)");
    hex->excludes(b32)->excludes(file);
    b32->excludes(file);
    e->add_option("--seed-bytes", enrol.seed_bytes, "random seed length")->capture_default_str();
    e->add_option("--envelope", enrol.envelope, "envelope version, 1 or 2")->capture_default_str();
    auto* totp = e->add_option("--totp", enrol.totp_step,
                               "time-based (the default), step in seconds (default 30)")
                     ->expected(0, 1);
    auto* hotp = e->add_option("--hotp", enrol.hotp_counter, "event-based, counter (default 0)")
                     ->expected(0, 1);
    totp->excludes(hotp);
    e->add_flag("--plain", enrol.plain,
                "no parameter record: the engine's 60 s HMAC-SHA-1 time-based token");
    e->add_option("--algorithm", enrol.algorithm, "sha1|sha224|sha256|sha384|sha512|md5|sm3")
        ->capture_default_str();
    e->add_option("--digits", enrol.digits, "password length in the URI, 5 to 8")
        ->capture_default_str();
    e->add_flag("--uri", enrol.uri, "print the otpauth:// provisioning URI");
    e->add_option("--qr", enrol.qr,
                  "the provisioning URI as a QR code: on the terminal, or png:FILE / svg:FILE")
        ->expected(0, 1);
    e->add_option("--issuer", enrol.issuer, "issuer in the URI (empty: none)")
        ->capture_default_str();
    e->add_option("--account", enrol.account, "account name in the URI (default: the serial)");
    enrol.db = default_store();
    e->add_option("--db", enrol.db,
                  std::string(kDbHelp) + "; stores the token data under the serial")
        ->check(kStoreName);
    auto* qr = e->get_option("--qr");
    e->callback([&, totp, hotp, qr] {
        // A bare --totp, --hotp or --qr takes its default.
        if (totp->count() > 0 && !enrol.totp_step) enrol.totp_step = 30;
        if (hotp->count() > 0 && !enrol.hotp_counter) enrol.hotp_counter = 0;
        if (qr->count() > 0 && !enrol.qr) enrol.qr = "";
        status = run_enrol(enrol);
    });

    CallOptions verify, sync, unlock;
    auto* v = app.add_subcommand("verify", "verify a password and print the updated token data");
    add_call_options(v, verify, config.window)->required();
    v->callback([&] {
        verify.verbose = verbose;
        status = run_verify(verify);
    });
    auto* s = app.add_subcommand("sync", "resynchronise a drifting token (60-step window)");
    add_call_options(s, sync, 0)->required();
    s->callback([&] {
        sync.verbose = verbose;
        status = run_sync(sync);
    });
    auto* u = app.add_subcommand("unlock", "unlock a locked token with a valid password");
    auto* unlock_password = add_call_options(u, unlock, 10);
    u->add_flag("--reset", unlock.reset,
                "clear the count of wrong unlocks of a serial in --db (does not unlock)");
    u->callback([&] {
        if (!unlock.reset && unlock_password->count() == 0)
            throw CLI::RequiredError("password");
        unlock.verbose = verbose;
        status = run_unlock(unlock);
    });

    // Run by FreeRADIUS's exec module: everything it needs comes from the
    // environment and the configuration file.
    app.add_subcommand("radius",
                       "judge one RADIUS Access-Request (run by FreeRADIUS's exec module; the "
                       "user and password come from its environment)")
        ->callback([&] { status = run_radius(config, verbose); });

    CodeOptions code;
    auto* c = app.add_subcommand("code", "print the password a token shows now");
    c->add_option("token", code.target, "token data, a serial with --db, or -")->required();
    c->add_option("--at", code.at, "Unix time to compute the password for (0 or later)")
        ->check(CLI::Validator(
            [](std::string& text) {
                return text.rfind('-', 0) == 0 ? std::string("must be 0 or later (a Unix time)")
                                               : std::string();
            },
            "UNIX-TIME"));
    c->add_option("-d,--digits", code.digits,
                  "password length, 5 to 8 (token data holds no digit count: give the token's)")
        ->capture_default_str();
    code.db = default_store();
    c->add_option("--db", code.db, kDbHelp)->check(kStoreName);
    c->callback([&] { status = run_code(code); });

    InspectOptions inspect;
    auto* i = app.add_subcommand("inspect", "show a token's fields");
    i->add_option("token", inspect.target, "token data, a serial with --db, or -")->required();
    i->add_flag("--show-seed", inspect.show_seed, "also print the seed (a secret)");
    i->add_flag("--json", inspect.json, "one JSON object");
    inspect.db = default_store();
    i->add_option("--db", inspect.db, kDbHelp)->check(kStoreName);
    i->callback([&] { status = run_inspect(inspect); });

    ImportOptions import_options;
    import_options.db = default_store();
    auto* im =
        app.add_subcommand("import", "enrol tokens in bulk from a seed file, all or nothing");
    im->add_option("--db", import_options.db, kDbHelp)->check(kStoreName);
    im->add_option("file", import_options.input, "the seed file, or - for standard input")
        ->required();
    im->add_option("--format", import_options.format,
                   "karvex, oath, pskc or backup (karvex export's, also recognised without)")
        ->capture_default_str()
        ->check(CLI::IsMember({"karvex", "oath", "pskc"}));
    im->add_flag("--dry-run", import_options.dry_run, "check and report; write nothing");
    im->add_flag("--partial", import_options.partial, "import the good rows, report the rest");
    im->add_option("--pskc-key-file", import_options.pskc_key_file,
                   "PSKC: the pre-shared key, in hexadecimal");
    im->add_option("--pskc-password-file", import_options.pskc_password_file,
                   "PSKC: the password of a PBKDF2-derived key");
    im->callback([&] { status = run_import(import_options); });

    // The administration of a store. Each needs one: --db or KARVEX_DB.
    ListOptions list;
    list.db = default_store();
    auto* l = app.add_subcommand("list", "list the tokens of a store with their state");
    l->add_option("--db", list.db, kDbHelp)->check(kStoreName);
    l->add_flag("--locked", list.locked_only, "only the locked tokens");
    l->add_flag("--json", list.json, "one JSON array");
    l->callback([&] { status = run_list(list); });

    std::string delete_db = default_store(), delete_serial;
    auto* d = app.add_subcommand("delete", "delete a token from a store");
    d->add_option("serial", delete_serial, "serial number")->required();
    d->add_option("--db", delete_db, kDbHelp)->check(kStoreName);
    d->callback([&] { status = run_delete(delete_db, delete_serial); });

    ExportOptions export_options;
    export_options.db = default_store();
    auto* x = app.add_subcommand(
        "export", "write a backup of a store: every row exactly, for karvex import to restore");
    x->add_option("--db", export_options.db, kDbHelp)->check(kStoreName);
    x->add_option("--format", export_options.format, "csv or json")->capture_default_str();
    x->add_flag("--show-seed", export_options.show_seed, "also write every seed (secrets)");
    x->callback([&] { status = run_export(export_options); });

    // State keys.
    KeygenOptions keygen;
    auto* kg = app.add_subcommand("keygen", "write a new random state key to a file (0600)");
    kg->add_option("file", keygen.file,
                   "the key file (default: $KARVEX_STATE_KEY_FILE, else /etc/karvex/state.key)");
    kg->add_option("--group", keygen.group, "make it 0640 for this group (a service's)");
    auto* force = kg->add_flag("--force", keygen.force, "replace an existing key file");
    kg->add_flag("--rotate", keygen.rotate, "put the new key first in an existing key file")
        ->excludes(force);
    kg->callback([&] { status = run_keygen(keygen); });

    std::string rekey_db = default_store();
    bool rekey_bind = false;
    auto* rk = app.add_subcommand("rekey", "rewrite a store's token data under the current key");
    rk->add_option("--db", rekey_db, kDbHelp)->check(kStoreName);
    rk->add_flag("--bind", rekey_bind, "also bind the rows that have no MAC yet (as store bind)");
    rk->callback([&] { status = run_rekey(rekey_db, rekey_bind); });

    auto* key = app.add_subcommand("key", "the state key in use");
    key->require_subcommand(1);
    key->add_subcommand("status", "where the key comes from, how many keys, and any problem")
        ->callback([&] { status = run_key_status(); });

    std::string init_db = default_store();
    auto* st = app.add_subcommand("store", "manage a token store");
    st->require_subcommand(1);
    auto* si = st->add_subcommand("init", "create the store's table (enrol and import also do)");
    si->add_option("--db", init_db, kDbHelp)->check(kStoreName);
    si->callback([&] { status = run_store_init(init_db); });
    std::string bind_db = default_store();
    std::vector<std::string> bind_rows;
    auto* sb = st->add_subcommand(
        "bind", "give rows without a MAC one (row binding): every such row on first switch-on, "
                "else only the rows named");
    sb->add_option("--db", bind_db, kDbHelp)->check(kStoreName);
    sb->add_option("--rows", bind_rows, "bind only these rows (serials, comma-separated)")
        ->delimiter(',');
    sb->callback([&] { status = run_store_bind(bind_db, bind_rows); });
    std::string migrate_db = default_store();
    auto* sm = st->add_subcommand(
        "migrate", "move a store of an older layout to the one table, karvex_tokens");
    sm->add_option("--db", migrate_db, kDbHelp)->check(kStoreName);
    sm->callback([&] { status = run_store_migrate(migrate_db); });

    app.add_subcommand("demo", "a guided run on a temporary store")->callback([&] {
        status = run_demo();
    });

    std::vector<std::string> topic;
    auto* h = app.add_subcommand("help", "show the options of a command, or the list of them");
    h->add_option("command", topic, "a command, as: karvex help store init");
    h->callback([&] {
        const CLI::App* command = command_named(app, topic);
        if (command == nullptr) {
            std::string words;
            for (const auto& word : topic) words += (words.empty() ? "" : " ") + printable(word);
            std::cerr << "karvex: no command '" << words << "' (karvex help lists them)\n";
            status = kExitBadInput;
            return;
        }
        // Named by the path it is reached by; the formatter, since help()
        // would show the help command itself, the one being run.
        std::string name = "karvex";
        for (const auto& word : topic) name += " " + word;
        std::cout << app.get_formatter()->make_help(command, name, CLI::AppFormatMode::Normal);
        status = kExitOk;
    });
    app.add_subcommand("version", "print the tool's and the engine's version")->callback([&] {
        std::cout << version << "\n";
        status = kExitOk;
    });

    // After the subcommands, which would otherwise each repeat it.
    app.footer(kFooter);

    // A mistyped command: say which one was meant.
    if (unknown_command(app, argc, argv)) return kExitBadInput;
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
