// The token a command works on: token data given as the argument, read
// from standard input ("-"), or the row of a serial number in the store.
// Each throws BadInput (command.h) when there is none to work on.
#pragma once

#include <string>

#include "store_access.h"
#include "token_view.h"

namespace karvex_cli {

// Token data is at most 1024 characters; a line of this many is not one.
constexpr size_t kLineBytesMax = 4096;

// The token data of target: the row of that serial in store when there is
// one, else standard input for "-", else target itself.
std::string resolve_target(const std::string& target, TokenStore* store);

// The token data of target (in the store db names, when it names one),
// opened.
TokenView open_target(const std::string& target, const std::string& db);

// Why token data did not open: under which keys it was tried.
std::string unopened_message();

}  // namespace karvex_cli
