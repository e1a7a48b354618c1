// The tool's side of the PSKC plug-in.
#include "pskc_plugin.h"

namespace karvex_cli {

bool load_and_read_pskc(const std::string& xml, const PskcSecrets& secrets,
                        std::vector<PskcKey>* keys, std::string* error) {
    const auto* plugin =
        static_cast<const PskcPlugin*>(karvex_store::load_plugin(kPskcPlugin, error));
    return plugin != nullptr && plugin->read(xml, secrets, keys, error);
}

}  // namespace karvex_cli
