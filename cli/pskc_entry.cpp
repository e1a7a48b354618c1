// The one symbol karvex-pskc.so exports: the address of its table.
#include "pskc_plugin.h"

extern "C" __attribute__((visibility("default"))) const void* karvex_pskc_plugin_v1() noexcept {
    static constexpr karvex_cli::PskcPlugin plugin{&karvex_cli::read_pskc};
    return &plugin;
}
