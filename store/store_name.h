// What a store's name names, decided once for every front end (--db,
// KARVEX_DB, karvex.conf's db), and libpq's messages about it made safe to
// show. A name is one of:
// - a PostgreSQL connection URI: postgresql:// or postgres://, the scheme
//   in any case (libpq is handed it in lower case);
// - a PostgreSQL keyword string (host=... dbname=...), recognised by its
//   key=value shape and accepted only when libpq's own parser
//   (PQconninfoParse) takes it;
// - the path of an SQLite file: absolute, starting ./ or ../, or a name
//   with neither '=' nor "://" in it.
// Anything else is refused: a misspelt connection string must never become
// a new local file named after it. No message made here carries the
// password, or any part of a name that did not parse (it may hold one).
#pragma once

#include <optional>
#include <string>

namespace karvex_store {

enum class StoreKind { kSqlite, kPostgres };

struct StoreName {
    StoreKind kind = StoreKind::kSqlite;
    std::string target;  // the file's path, or the connection string for libpq
};

// The name classified; StoreError (without the name's text) when it is
// neither a PostgreSQL connection string libpq takes nor a file path.
StoreName parse_store_name(const std::string& name);

// Whether the name is a PostgreSQL connection string (false when refused).
bool is_postgres_name(const std::string& name);

// Whether the name gives a password: in a URI's user information or query,
// or as a keyword. A name libpq cannot parse is judged by its text
// ("password=", or user:password@), so a refused name is never taken for
// one without.
bool store_name_has_password(const std::string& name);

// libpq's message about the store named name, for a person: its first
// line, printable, the password (as given and as decoded) replaced by ***.
// For a name that does not parse, every quoted part of the message (libpq
// quotes the offending text, a password with it) is withheld as well.
std::string masked_reason(const std::string& name, const char* message);

// libpq's parse of a connection string (PQconninfoParse): the password it
// gives ("" for none), or nullopt with libpq's message in *error. libpq is
// the PostgreSQL plug-in's (postgres_plugin.h): outside it this loads the
// plug-in, a StoreError when it cannot; a file path never comes here.
std::optional<std::string> conninfo_password(const std::string& conninfo, std::string* error);

}  // namespace karvex_store
