// conninfo_password (store_name.h) inside the PostgreSQL plug-in, where
// libpq is.
#include <libpq-fe.h>

#include <memory>

#include "store_name.h"

namespace karvex_store {

// Returns the value of the password keyword, an empty string when the connection string sets none,
// or nullopt when libpq cannot parse it, with libpq's message copied to *error if one is given.
std::optional<std::string> conninfo_password(const std::string& conninfo, std::string* error) {
    char* message = nullptr;
    const std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
        PQconninfoParse(conninfo.c_str(), &message), PQconninfoFree);
    if (!options && error != nullptr) *error = message != nullptr ? message : "out of memory";
    // The message is freed here on every path, after any copy into *error.
    PQfreemem(message);
    if (!options) return std::nullopt;
    for (const PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o)
        if (std::string(o->keyword) == "password" && o->val != nullptr) return o->val;
    return std::string();
}

}  // namespace karvex_store
