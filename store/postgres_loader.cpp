// The host's side of the PostgreSQL plug-in.
#include "postgres_plugin.h"
#include "store_name.h"

namespace karvex_store {
namespace {

// Asks load_plugin for the table at each call and turns its one-line message into a StoreError.
// The reference stays valid while the plug-in stays loaded, because it points at a static table
// inside the plug-in.
const PostgresPlugin& postgres_plugin() {
    std::string error;
    const auto* plugin = static_cast<const PostgresPlugin*>(load_plugin(kPostgresPlugin, &error));
    if (plugin == nullptr) throw StoreError(error);
    return *plugin;
}

}  // namespace

std::unique_ptr<StoreBackend> load_postgres_backend(const std::string& uri,
                                                    std::chrono::milliseconds timeout) {
    return postgres_plugin().open(uri, timeout);
}

std::optional<std::string> conninfo_password(const std::string& conninfo, std::string* error) {
    return postgres_plugin().conninfo_password(conninfo, error);
}

}  // namespace karvex_store
