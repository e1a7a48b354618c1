#include "store_name.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <vector>

#include "printable.h"
#include "token_store.h"

namespace karvex_store {
namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool starts_with(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// The name with a URI's scheme in lower case (libpq knows no other), or
// nullopt when it is no PostgreSQL URI.
std::optional<std::string> postgres_uri(const std::string& name) {
    const size_t scheme = name.find("://");
    if (scheme == std::string::npos) return std::nullopt;
    const std::string s = lower(name.substr(0, scheme));
    if (s != "postgresql" && s != "postgres") return std::nullopt;
    return s + name.substr(scheme);
}

// A leading "/", "./" or "../" makes a path even when the name holds '=' or "://", so "./a=b.db"
// is an SQLite file.
bool looks_like_path(const std::string& name) {
    if (starts_with(name, "/") || starts_with(name, "./") || starts_with(name, "../")) return true;
    return name.find('=') == std::string::npos && name.find("://") == std::string::npos;
}

// libpq's parse (conninfo_password); nullopt as well, with the reason, when
// the plug-in that makes it cannot be loaded.
std::optional<std::string> parsed_password(const std::string& conninfo) {
    try {
        return conninfo_password(conninfo, nullptr);
    } catch (const StoreError&) {
        return std::nullopt;
    }
}

// The connection string libpq is handed, or nullopt for a file path.
std::optional<std::string> conninfo_of(const std::string& name) {
    if (auto uri = postgres_uri(name)) return uri;
    if (looks_like_path(name)) return std::nullopt;
    return name;
}

// The password's text as written in a URI (still percent-encoded): the user
// information's, and a password= query parameter's.
std::vector<std::string> raw_uri_passwords(const std::string& uri) {
    std::vector<std::string> found;
    // Only ever given postgres_uri's result, so "://" is present and start is the first character
    // after it.
    const size_t start = uri.find("://") + 3;
    const size_t at = uri.find('@', start);
    const size_t path = uri.find_first_of("/?", start);
    // An '@' counts as ending the user information only before the first '/' or '?'; with neither,
    // path is npos and any '@' counts.
    if (at != std::string::npos && at < path) {
        const size_t colon = uri.find(':', start);
        // With no ':' before the '@', colon is npos or past at, and nothing is taken.
        if (colon < at) found.push_back(uri.substr(colon + 1, at - colon - 1));
    }
    // Each "password=" occurrence is taken, and its value runs to the next '&', or to the end when
    // find returns npos.
    for (size_t p = uri.find("password=", start); p != std::string::npos;
         p = uri.find("password=", p + 1)) {
        const size_t value = p + 9;
        found.push_back(uri.substr(value, uri.find('&', value) - value));
    }
    return found;
}

void replace_all(std::string& text, const std::string& secret, const std::string& with) {
    if (secret.empty()) return;
    for (size_t p = text.find(secret); p != std::string::npos;
         p = text.find(secret, p + with.size()))
        text.replace(p, secret.size(), with);
}

// Every "quoted" part of a message withheld, but the single punctuation
// marks libpq quotes as syntax ("=", "]").
std::string without_quoted(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '"' with no closing partner is copied as it is.
        const size_t close = text[i] == '"' ? text.find('"', i + 1) : std::string::npos;
        if (close == std::string::npos) {
            out += text[i];
            continue;
        }
        const std::string inner = text.substr(i + 1, close - i - 1);
        const bool syntax =
            inner.size() == 1 && std::string("=]:/").find(inner) != std::string::npos;
        out += syntax ? "\"" + inner + "\"" : std::string("\"***\"");
        i = close;
    }
    return out;
}

}  // namespace

StoreName parse_store_name(const std::string& name) {
    const std::optional<std::string> conninfo = conninfo_of(name);
    if (!conninfo) return {StoreKind::kSqlite, name};
    // A name with "://" but another scheme is rejected here rather than handed to libpq as
    // keywords.
    if (!postgres_uri(name) && name.find("://") != std::string::npos)
        throw StoreError(
            "the store's name is neither a PostgreSQL connection string (postgresql://..., "
            "postgres://..., host=... dbname=...) nor a file path (an SQLite file whose name "
            "holds '=' or '://' is named ./NAME)");
    std::string error;
    if (!conninfo_password(*conninfo, &error))
        throw StoreError("the store's name is not a PostgreSQL connection string libpq takes (" +
                         masked_reason(name, error.c_str()) +
                         "); an SQLite file whose name holds '=' is named ./NAME");
    return {StoreKind::kPostgres, *conninfo};
}

bool is_postgres_name(const std::string& name) {
    try {
        return parse_store_name(name).kind == StoreKind::kPostgres;
    } catch (const StoreError&) {
        return false;
    }
}

bool store_name_has_password(const std::string& name) {
    const std::optional<std::string> conninfo = conninfo_of(name);
    if (!conninfo) return false;
    // When the parse succeeds, an empty password means none; otherwise the checks below guess from
    // the raw text.
    if (const auto password = parsed_password(*conninfo)) return !password->empty();
    const std::string text = lower(name);
    if (text.find("password") != std::string::npos) return true;
    if (!postgres_uri(name)) return false;
    const auto raw = raw_uri_passwords(*postgres_uri(name));
    return !raw.empty();
}

std::string masked_reason(const std::string& name, const char* message) {
    std::string text = message != nullptr ? message : "";
    // With no newline, find gives npos and the whole message is kept; otherwise only its first
    // line.
    text.resize(std::min(text.size(), text.find('\n')));
    const std::optional<std::string> conninfo = conninfo_of(name);
    const std::optional<std::string> password =
        conninfo ? parsed_password(*conninfo) : std::nullopt;
    // Without a parsed password to replace, every quoted part is withheld, since one of them could
    // hold it.
    if (conninfo && !password) text = without_quoted(text);
    std::vector<std::string> secrets;
    if (password) secrets.push_back(*password);
    if (const auto uri = postgres_uri(name)) {
        for (auto& raw : raw_uri_passwords(*uri)) secrets.push_back(std::move(raw));
    }
    // Longest first: a decoded password inside its encoded form.
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const auto& secret : secrets) replace_all(text, secret, "***");
    return printable(text);
}

}  // namespace karvex_store
