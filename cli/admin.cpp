// karvex list, delete, export, store init, bind and migrate: the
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

#include "backup.h"
#include "commands.h"
#include "key_check.h"
#include "token_view.h"

namespace karvex_cli {
namespace {

using karvex_store::ScannedRow;
using nlohmann::json;

struct Row {
    std::string serial;  // printable
    std::optional<TokenView> view;
    const char* binding_problem = nullptr;  // a row refused by its binding is not opened
};

// The token data of a row the store holds; a row whose token column cannot
// be token data ends the command, naming the row.
const std::string& token_of(const ScannedRow& row) {
    if (row.defect != karvex_store::RowDefect::kNone)
        throw StoreError(karvex_store::defect_message(row.key, row.defect));
    return row.token;
}

bool is_locked(const TokenView& v) {
    return locked_now(v);
}

json row_json(const Row& r) {
    json j = {{"serial", r.serial}};
    if (r.binding_problem != nullptr) {
        j["readable"] = false;
        j["binding"] = r.binding_problem;
        return j;
    }
    if (!r.view) {
        j["readable"] = false;
        return j;
    }
    const TokenView& v = *r.view;
    j["readable"] = true;
    j["version"] = v.version;
    j["kind"] = v.time_based ? "time" : "event";
    j["algorithm"] = algorithm_name(v.algorithm);
    if (v.version == 2) {
        j["failures_left"] = v.failures_left;
        j["failures_allowed"] = v.failures_allowed;
        j["locked"] = is_locked(v);
        j["locked_since"] = is_locked(v) ? json(v.lock_time) : json(nullptr);
        j["last_accepted"] = v.last_accepted == 0 ? json(nullptr) : json(v.last_accepted);
    }
    return j;
}

std::string last_accepted_text(const TokenView& v) {
    if (v.version != 2 || v.last_accepted == 0) return "-";
    if (v.time_based) return utc_when(v.last_accepted);
    return "counter " + std::to_string(v.last_accepted - 1);
}

void print_row(const Row& r) {
    std::cout << r.serial;
    if (r.binding_problem != nullptr) {
        std::cout << "  refused: " << r.binding_problem << " (row binding)\n";
        return;
    }
    if (!r.view) {
        std::cout << "  unreadable (damaged, or sealed under another state key)\n";
        return;
    }
    const TokenView& v = *r.view;
    std::cout << "  " << (v.time_based ? "time" : "event") << "  " << algorithm_name(v.algorithm);
    if (v.version == 2) {
        std::cout << "  failures left " << v.failures_left << " of " << v.failures_allowed
                  << "  locked since " << (is_locked(v) ? utc_when(v.lock_time) : "-")
                  << "  last accepted " << last_accepted_text(v);
    } else {
        std::cout << "  version 1 (no budget, lock or replay guard)";
    }
    std::cout << "\n";
}

}  // namespace

int run_list(const ListOptions& o) {
    if (!require_state_key()) return kExitBadInput;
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
        const char* problem =
            karvex_store::refused(row.binding) ? karvex_store::verdict_text(row.binding) : nullptr;
        Row r{printable(row.key), problem == nullptr ? open_token(token_of(row)) : std::nullopt,
              problem};
        if (!r.view && problem == nullptr) ++unreadable;
        if (problem != nullptr) ++refused;
        if (o.locked_only && !(r.view && is_locked(*r.view))) return;
        ++shown;
        if (o.json)
            all.push_back(row_json(r));
        else
            print_row(r);
    });
    if (o.json) std::cout << all.dump() << "\n";
    if (unreadable != 0)
        std::cerr << "karvex: " << unreadable << " rows do not open under the state key\n";
    if (refused != 0)
        std::cerr << "karvex: " << refused
                  << " rows refused by row binding (copied, altered, or "
                     "not yet bound)\n";
    return defective == 0 ? kExitOk : kExitRefused;
}

int run_delete(const std::string& db, const std::string& serial) {
    auto store = open_token_store(db, StoreOpen::kExisting);
    if (!store->remove(serial)) {
        std::cerr << "karvex: no token with serial " << printable(serial) << " in the store\n";
        return kExitBadInput;
    }
    std::cout << "deleted " << printable(serial) << "\n";
    return kExitOk;
}

int run_export(const ExportOptions& o) {
    if (o.format != "csv" && o.format != "json") {
        std::cerr << "karvex: --format is csv or json\n";
        return kExitBadInput;
    }
    if (!require_state_key()) return kExitBadInput;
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
        if (!o.show_seed) return backup.row(whole.columns, whole.values);
        if (with_seed.empty()) {
            with_seed = whole.columns;
            with_seed.emplace_back(kSeedColumn);
        }
        karvex_store::Values values = whole.values;
        const auto view = open_token(row.token);
        values.push_back(view ? std::optional<std::string>(seed_hex(*view)) : std::nullopt);
        backup.row(with_seed, values);
    });
    backup.finish();
    if (skipped == 0) return kExitOk;
    std::cerr << "karvex: " << skipped << " rows not exported\n";
    return kExitRefused;
}

int run_store_bind(const std::string& db, const std::vector<std::string>& named) {
    if (!row_binding_active()) {
        std::cerr << "karvex: no store key: set KARVEX_STORE_KEY_FILE or make "
                     "/etc/karvex/store.key (karvex keygen /etc/karvex/store.key)\n";
        return kExitBadInput;
    }
    auto store = open_token_store(db, StoreOpen::kExisting);
    std::vector<std::string> refused;
    size_t rows = named.size();
    const auto same = [](const std::string&, const std::string& text) { return text; };
    const size_t bound = named.empty() ? rewrite_all(*store, same, &refused, true, &rows)
                                       : store->update_batch(named, same, &refused, true);
    std::cout << "bound " << bound << ", already bound " << rows - bound - refused.size()
              << ", refused (MAC wrong) " << refused.size() << "\n";
    for (const auto& serial : refused) std::cerr << "refused: " << printable(serial) << "\n";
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

}  // namespace karvex_cli
