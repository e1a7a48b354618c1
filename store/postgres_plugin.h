// The PostgreSQL backend is a plug-in, karvex-postgres.so (plugin.h), so
// that only a process that opens a PostgreSQL store maps libpq and what it
// pulls in (Kerberos, LDAP, GnuTLS, OpenSSL), each initialised at load.
// The plug-in's table holds open_postgres_backend (store_backend.h) and
// libpq's parse of a connection string (store_name.h); its errors are
// StoreError, as the other backend's.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "plugin.h"
#include "store_backend.h"

namespace karvex_store {

struct PostgresPlugin {
    std::unique_ptr<StoreBackend> (*open)(const std::string& uri,
                                          std::chrono::milliseconds timeout);
    // conninfo_password (store_name.h).
    std::optional<std::string> (*conninfo_password)(const std::string& conninfo,
                                                    std::string* error);
};

constexpr PluginInfo kPostgresPlugin = {"karvex-postgres.so", "karvex_postgres_plugin_v2",
                                        "the PostgreSQL store", "libpq5"};

// open_postgres_backend through the plug-in; a StoreError when it cannot be
// loaded.
std::unique_ptr<StoreBackend> load_postgres_backend(const std::string& uri,
                                                    std::chrono::milliseconds timeout);

}  // namespace karvex_store
