// karvex list, delete, export, and store init, bind and migrate: the
// administration of a token store, on SQLite and PostgreSQL alike.
//
// Serials come from the store and may hold anything: every one that reaches
// the screen goes through printable(), in JSON too (which nlohmann::json
// then escapes), so no terminal escape and no invalid UTF-8 gets out. A
// backup (export) is the exception: it carries the exact bytes, in its own
// escape (backup.h).
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

#include <CLI/CLI.hpp>

#include "backup.h"
#include "command.h"
#include "key_check.h"
#include "store_access.h"
#include "token_render.h"
#include "token_view.h"

namespace karvex_cli {
namespace {

using karvex_store::ScannedRow;
using nlohmann::json;

// Filled by CLI11 through the shared_ptr that the Run returned by declare_list keeps alive until
// parsing is done.
struct ListOptions {
    std::string db;
    bool locked_only = false, json = false;
};

struct ExportOptions {
    std::string db;
    std::string format = "csv";
    bool show_seed = false;
};

struct Row {
    std::string key;  // the row's key, printable
    // Empty both when the token did not open under the state key and when row binding refused the
    // row; binding_problem tells the two apart.
    std::optional<TokenView> view;
    const char* binding_problem = nullptr;  // a row refused by its binding is not opened
};

// The token's shape (token_render.h), with the row's key, whether it
// opened, and what row binding said of a row it refused.
json row_json(const Row& r) {
    // A row that did not open still carries the schema, so every element of the JSON array has the
    // same base shape.
    json j = r.view ? token_json(*r.view, false) : json{{"schema", kTokenSchema}};
    j["row"] = r.key;
    j["readable"] = r.view.has_value();
    // JSON null when row binding accepted the row, otherwise the verdict's text.
    j["binding"] = r.binding_problem != nullptr ? json(r.binding_problem) : json(nullptr);
    return j;
}

void print_row(const Row& r) {
    std::cout << r.key;
    // A binding refusal is checked first because such a row is never opened; only an accepted row
    // that still has no view is reported as unreadable.
    if (r.binding_problem != nullptr)
        std::cout << "  refused: " << r.binding_problem << " (row binding)";
    else if (!r.view)
        std::cout << "  unreadable (damaged, or sealed under another state key)";
    else
        for (const auto& [label, value] : token_facts(*r.view, false))
            std::cout << "  " << label << " " << value;
    std::cout << "\n";
}

int run_list(const ListOptions& o) {
    // The state key is required before the store opens, since every listed row is opened with it.
    require_state_key();
    auto store = open_token_store(o.db, StoreOpen::kExisting);
    json all = json::array();
    size_t shown = 0, unreadable = 0, refused = 0, defective = 0;
    store->scan([&](const ScannedRow& row) {
        // One row that cannot be token data stops no listing: named, skipped.
        if (row.defect != karvex_store::RowDefect::kNone) {
            std::cerr << "karvex: " << karvex_store::defect_message(row.key, row.defect)
                      << "; skipped\n";
            ++defective;
            return;
        }
        // Only a refused verdict gets text. Any other verdict leaves problem null and the token is
        // opened.
        const char* problem =
            karvex_store::refused(row.binding) ? karvex_store::verdict_text(row.binding) : nullptr;
        Row r{printable(row.key), problem == nullptr ? open_token(row.token) : std::nullopt,
              problem};
        // An unreadable row is counted only when binding accepted it, so a refused row is counted
        // once, under refused.
        if (!r.view && problem == nullptr) ++unreadable;
        if (problem != nullptr) ++refused;
        // The --locked filter runs after counting, so the totals on standard error cover every
        // row, shown or not.
        if (o.locked_only && !(r.view && locked_now(*r.view))) return;
        ++shown;
        if (o.json)
            all.push_back(row_json(r));
        else
            print_row(r);
    });
    // Printed once after the scan, so the output is a single array, "[]" when nothing was shown.
    if (o.json) std::cout << all.dump() << "\n";
    if (unreadable != 0)
        std::cerr << "karvex: " << unreadable << " rows do not open under the state key\n";
    if (refused != 0)
        std::cerr << "karvex: " << refused
                  << " rows refused by row binding (copied, altered, or "
                     "not yet bound)\n";
    // Only defective rows change the exit code. Unreadable or refused rows are reported, yet the
    // listing still exits with kExitOk.
    return defective == 0 ? kExitOk : kExitRefused;
}

int run_delete(const std::string& db, const std::string& serial) {
    auto store = open_token_store(db, StoreOpen::kExisting);
    if (!store->remove(serial))
        throw BadInput("no token with serial " + printable(serial) + " in the store");
    std::cout << "deleted " << printable(serial) << "\n";
    return kExitOk;
}

int run_export(const ExportOptions& o) {
    // The format is checked before the state key or the store is touched, so a bad flag fails
    // without opening anything.
    if (o.format != "csv" && o.format != "json") throw BadInput("--format is csv or json");
    require_state_key();
    auto store = open_token_store(o.db, StoreOpen::kExisting);
    BackupWriter backup(std::cout, o.format == "json");
    size_t skipped = 0;
    std::vector<std::string> with_seed;
    store->dump([&](const ScannedRow& row, const karvex_store::WholeRow& whole) {
        // A row a restore could not trust is left out, never laundered
        // into one the target store binds.
        std::string problem;
        if (row.defect != karvex_store::RowDefect::kNone)
            problem = karvex_store::defect_message(row.key, row.defect);
        else if (karvex_store::refused(row.binding))
            problem = "the row of serial " + printable(row.key) + ": " +
                      karvex_store::verdict_text(row.binding) + " (row binding)";
        if (!problem.empty()) {
            std::cerr << "karvex: not exported: " << problem << "\n";
            ++skipped;
            return;
        }
        // Without --show-seed, each row goes out with exactly the columns and values the store
        // gave.
        if (!o.show_seed) return backup.row(whole.columns, whole.values);
        // The column list with the seed appended is built once, from the first row that reaches
        // here, and reused for every later row.
        if (with_seed.empty()) {
            with_seed = whole.columns;
            with_seed.emplace_back(kSeedColumn);
        }
        karvex_store::Values values = whole.values;
        const auto view = open_token(row.token);
        // A token that does not open still gets exported, with null in the seed column.
        values.push_back(view ? std::optional<std::string>(seed_hex(*view)) : std::nullopt);
        backup.row(with_seed, values);
    });
    // finish() runs even when no row was written, so the output is always a complete backup,
    // header included.
    backup.finish();
    if (skipped == 0) return kExitOk;
    std::cerr << "karvex: " << skipped << " rows not exported\n";
    return kExitRefused;
}

// named: the rows to bind; empty: every row without a MAC, which a table
// that holds bound rows refuses.
int run_store_bind(const std::string& db, const std::vector<std::string>& named) {
    // Binding needs the store key, so the command stops before opening the store when row binding
    // is not active.
    if (!row_binding_active())
        throw BadInput(
            "no store key: set KARVEX_STORE_KEY_FILE or make /etc/karvex/store.key (karvex "
            "keygen /etc/karvex/store.key)");
    auto store = open_token_store(db, StoreOpen::kExisting);
    std::vector<std::string> refused;
    // Starts at the number of rows named. When none are named, rewrite_all replaces it with the
    // number of rows it went through.
    size_t rows = named.size();
    // The rewrite returns each token's text as it was, so the rows keep their token data.
    const auto same = [](const std::string&, const std::string& text) { return text; };
    const size_t bound = named.empty() ? rewrite_all(*store, same, &refused, true, &rows)
                                       : store->update_batch(named, same, &refused, true);
    // Worked example: 10 rows considered, 7 bound and 1 refused print "already bound 2".
    std::cout << "bound " << bound << ", already bound " << rows - bound - refused.size()
              << ", refused (MAC wrong) " << refused.size() << "\n";
    for (const auto& serial : refused) std::cerr << "karvex: refused: " << printable(serial) << "\n";
    return refused.empty() ? kExitOk : kExitRefused;
}

int run_store_init(const std::string& db) {
    auto store = open_token_store(db, StoreOpen::kCreate);
    std::cout << "store ready: "
              << (is_postgres_name(db) ? "table " + store->table() + " in the PostgreSQL database"
                                       : printable(db))
              << "\n";
    return kExitOk;
}

int run_store_migrate(const std::string& db) {
    auto store = open_token_store(db, StoreOpen::kExisting);
    using From = karvex_store::Migration::From;
    const karvex_store::Migration m = store->migrate();
    switch (m.from) {
        case From::kCurrent:
            std::cout << "the store keeps the table " << karvex_store::kTable
                      << " already; nothing to do\n";
            break;
        case From::kNoUpdated:
            std::cout << "the table " << karvex_store::kTable << " has all its columns now\n";
            break;
        case From::kToolTable:
            std::cout << "moved " << m.rows << " rows from tokens to " << karvex_store::kTable
                      << ": MACs carried over " << m.rebound << ", without a MAC " << m.unbound
                      << ", refused (MAC wrong, left so) " << m.refused << "\n";
            break;
    }
    return kExitOk;
}

}  // namespace

Run declare_list(CLI::App& l, const ToolConfig&) {
    auto o = std::make_shared<ListOptions>();
    add_store_option(l, o->db);
    l.add_flag("--locked", o->locked_only, "only the locked tokens");
    l.add_flag("--json", o->json, "one JSON array (karvex(1) describes its members)");
    // The lambda holds the shared_ptr, so the options CLI11 writes into outlive declare_list and
    // are read only when the Run is called.
    return [o](const Globals&) { return run_list(*o); };
}

Run declare_delete(CLI::App& d, const ToolConfig&) {
    // Held by shared_ptr because CLI11 keeps references to them that must stay valid until the
    // returned Run is called.
    auto serial = std::make_shared<std::string>(), db = std::make_shared<std::string>();
    d.add_option("serial", *serial, "serial number")->required();
    add_store_option(d, *db);
    return [serial, db](const Globals&) { return run_delete(*db, *serial); };
}

Run declare_export(CLI::App& x, const ToolConfig&) {
    auto o = std::make_shared<ExportOptions>();
    add_store_option(x, o->db);
    x.add_option("--format", o->format, "csv or json")->capture_default_str();
    x.add_flag("--show-seed", o->show_seed, "also write every seed (secrets)");
    return [o](const Globals&) { return run_export(*o); };
}

Run declare_store(CLI::App& st, const ToolConfig&) {
    struct Options {
        std::string init_db, bind_db, migrate_db;
        std::vector<std::string> bind_rows;
    };
    auto o = std::make_shared<Options>();
    // Exactly one subcommand is required, so when neither init nor bind was parsed, the lambda's
    // last branch means migrate.
    st.require_subcommand(1);
    auto* init = st.add_subcommand("init", "create the store's table (enrol and import also do)");
    add_store_option(*init, o->init_db);
    auto* bind = st.add_subcommand(
        "bind", "give rows without a MAC one (row binding): every such row on first switch-on, "
                "else only the rows named");
    add_store_option(*bind, o->bind_db);
    bind->add_option("--rows", o->bind_rows, "bind only these rows (serials, comma-separated)")
        ->delimiter(',');
    auto* migrate = st.add_subcommand(
        "migrate", "move a store of an older layout to the one table, karvex_tokens");
    add_store_option(*migrate, o->migrate_db);
    return [o, init, bind](const Globals&) {
        if (init->parsed()) return run_store_init(o->init_db);
        if (bind->parsed()) return run_store_bind(o->bind_db, o->bind_rows);
        return run_store_migrate(o->migrate_db);
    };
}

}  // namespace karvex_cli
