// The tool's side of the token store library: its names in the tool's
// namespace, and stores opened the way every command opens them, with the
// row binder the environment names (KARVEX_STORE_KEY_FILE, else
// /etc/karvex/store.key; read once per run) and warnings on standard error.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "printable.h"
#include "row_binding.h"
#include "store_name.h"
#include "token_store.h"

namespace karvex_cli {

using karvex_store::is_plain_text;
using karvex_store::is_postgres_name;
using karvex_store::printable;
using karvex_store::RowBinder;
using karvex_store::StoreError;
using karvex_store::StoreOpen;
using karvex_store::TokenStore;

// Throws StoreError when a named or present store key file cannot be used.
const RowBinder& row_binder();
bool row_binding_active();

// The store named by --db (or KARVEX_DB). A name that gives a password is
// warned about (other users see arguments in ps, and the environment of
// their own processes), unless karvex.conf, a root-only file, named it.
std::unique_ptr<TokenStore> open_token_store(const std::string& db, StoreOpen mode);

// The store name karvex.conf gave, when it became the default.
void store_named_by_config(const std::string& db);

// TokenStore::rewrite_all with the progress bar.
size_t rewrite_all(TokenStore& store, const karvex_store::RowChange& change,
                   std::vector<std::string>* refused, bool bind_missing, size_t* rows = nullptr);

}  // namespace karvex_cli
