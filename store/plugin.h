// Plug-ins: shared objects of this project that carry the parts with heavy
// library dependencies (the PostgreSQL client, libxml2 and OpenSSL), so a
// process maps those libraries only when it uses them. Each plug-in exports
// one C function, named with its interface version, that returns the
// address of a static table of functions; it throws nothing and allocates
// nothing.
//
// Plug-ins are looked up in one directory, never through the environment:
// the installed one (<libdir>/karvex) compiled in, or the build tree's
// plugins/ when the loading object itself lies in the build tree. The
// loading object's path comes from the dynamic linker (the main program's
// from /proc/self/exe), so neither a setuid host's caller nor anyone else
// can point a sign-in at another file.
//
// A plug-in stays loaded until the object that loaded it is unloaded (the
// PAM module at pam_end) or the process ends.
#pragma once

#include <string>

namespace karvex_store {

struct PluginInfo {
    const char* file;     // "karvex-postgres.so"
    const char* symbol;   // "karvex_postgres_plugin_v2"
    const char* purpose;  // "the PostgreSQL store", for messages
    const char* package;  // the Debian package of the library it links: "libpq5"
};

// The table the plug-in's function returns; nullptr with *error, one line
// that says what to install.
const void* load_plugin(const PluginInfo& plugin, std::string* error);

}  // namespace karvex_store
