// The one symbol karvex-postgres.so exports: the address of its table.
#include "postgres_plugin.h"
#include "store_name.h"

extern "C" __attribute__((visibility("default"))) const void* karvex_postgres_plugin_v2() noexcept {
    static constexpr karvex_store::PostgresPlugin plugin{&karvex_store::open_postgres_backend,
                                                         &karvex_store::conninfo_password};
    return &plugin;
}
