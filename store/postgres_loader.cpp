// The host's side of the PostgreSQL plug-in.
#include "postgres_plugin.h"

namespace karvex_store {

std::unique_ptr<StoreBackend> load_postgres_backend(const std::string& uri,
                                                    std::chrono::milliseconds timeout) {
    std::string error;
    const auto* plugin = static_cast<const PostgresPlugin*>(load_plugin(kPostgresPlugin, &error));
    if (plugin == nullptr) throw StoreError(error);
    return plugin->open(uri, timeout);
}

}  // namespace karvex_store
