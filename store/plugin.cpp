// Finding and loading a plug-in: dlopen by absolute path, the directory
// chosen by where the loading object lies.
#include "plugin.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>

namespace karvex_store {
namespace {

// The shared object this code was loaded from (a PAM module), or nullptr
// in the main program.
const char* loading_library() {
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&loading_library), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) != 0 &&
        map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0')
        return map->l_name;
    return nullptr;
}

// The file the code of this function was loaded from, resolved.
std::string loading_object() {
    const char* library = loading_library();
    // The main program: dladdr would give argv[0].
    const std::string path = library != nullptr ? library : "/proc/self/exe";
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

std::string plugin_directory() {
    const std::string build_tree = KARVEX_BUILD_TREE "/";
    if (loading_object().rfind(build_tree, 0) == 0) return build_tree + "plugins";
    return KARVEX_PLUGIN_DIR;
}

// Loaded plug-ins by file name, closed when this object is unloaded (a PAM
// module at pam_end). The main program's stay until the process ends:
// closing them from an exit handler would only run their libraries'
// destructors among the other exit handlers (LeakSanitizer's among them,
// which then scans their freed thread-local blocks).
struct Loaded {
    ~Loaded() {
        if (loading_library() == nullptr) return;
        for (auto& [file, handle] : handles) dlclose(handle);
    }
    std::mutex mutex;
    std::map<std::string, void*> handles;
};
Loaded loaded;

}  // namespace

const void* load_plugin(const PluginInfo& plugin, std::string* error) {
    std::lock_guard<std::mutex> lock(loaded.mutex);
    const std::string path = plugin_directory() + "/" + plugin.file;
    void* handle = loaded.handles.count(plugin.file) != 0 ? loaded.handles[plugin.file] : nullptr;
    if (handle == nullptr) {
        if (access(path.c_str(), R_OK) != 0) {
            *error = std::string(plugin.purpose) + " needs " + path +
                     ", which is missing: reinstall the karvex package";
            return nullptr;
        }
        // RTLD_LOCAL: the plug-in's symbols stay its own, as a PAM module's do.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            *error = std::string(plugin.purpose) + " needs " + plugin.package +
                     ": apt-get install " + plugin.package;
            return nullptr;
        }
        loaded.handles[plugin.file] = handle;
    }
    using Entry = const void* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(handle, plugin.symbol));
    const void* table = entry != nullptr ? entry() : nullptr;
    if (table == nullptr)
        *error = path + " is not a plug-in of this karvex version: reinstall the karvex package";
    return table;
}

}  // namespace karvex_store
