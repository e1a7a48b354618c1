// PSKC import is a plug-in, karvex-pskc.so (plugin.h), so that only an
// import of a PSKC file maps libxml2 (with ICU) and OpenSSL, each
// initialised at load. The plug-in's table holds read_pskc (pskc.h).
#pragma once

#include "plugin.h"
#include "pskc.h"

namespace karvex_cli {

struct PskcPlugin {
    bool (*read)(const std::string& xml, const PskcSecrets& secrets, std::vector<PskcKey>* keys,
                 std::string* error);
};

constexpr karvex_store::PluginInfo kPskcPlugin = {"karvex-pskc.so", "karvex_pskc_plugin_v1",
                                                  "PSKC import", "libxml2 libssl3"};

// read_pskc through the plug-in; false with *error also when the plug-in
// cannot be loaded.
bool load_and_read_pskc(const std::string& xml, const PskcSecrets& secrets,
                        std::vector<PskcKey>* keys, std::string* error);

}  // namespace karvex_cli
