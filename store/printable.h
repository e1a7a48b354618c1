// Text from a store or an argument, made safe to show: serials and paths
// may hold control characters (a terminal escape) or bytes that are not
// UTF-8. Those, and the backslash, become \xNN; valid UTF-8 stays as it is.
#pragma once

#include <string>

namespace karvex_store {

std::string printable(const std::string& text);

}  // namespace karvex_store
