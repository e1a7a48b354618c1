// The one symbol karvex-postgres.so exports: the address of its table.
#include "postgres_plugin.h"

extern "C" __attribute__((visibility("default"))) const void* karvex_postgres_plugin_v1() noexcept {
    static constexpr karvex_store::PostgresPlugin plugin{&karvex_store::open_postgres_backend};
    return &plugin;
}
