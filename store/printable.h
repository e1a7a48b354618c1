// Text from a store, a file or an argument, made safe to show: serials and
// paths may hold control characters (a terminal escape, a newline that
// forges a line of output), bidirectional overrides (text that reads in
// another order than it is) or bytes that are not UTF-8. Those, and the
// backslash, become \xNN per byte; other valid UTF-8 stays as it is.
#pragma once

#include <string>

namespace karvex_store {

std::string printable(const std::string& text);

// The text printable() made shown from; false when shown is not
// printable()'s output (a backslash not starting \xNN, or a character it
// would have escaped).
bool from_printable(const std::string& shown, std::string* text);

// Whether text shows as it is: valid UTF-8 without control characters (C0,
// DEL, C1) or bidirectional controls. A backslash is plain text here.
bool is_plain_text(const std::string& text);

}  // namespace karvex_store
