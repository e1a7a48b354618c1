// Files read with a ceiling on their size. Every file the tool reads
// on an operator's word (seed files, key and password files, imports) goes
// through here, so /dev/zero or a runaway pipe ends in a message naming the
// file and the ceiling, never in an exhausted memory.
#pragma once

#include <cstddef>
#include <string>

namespace karvex_cli {

// Reads the file at name ("-": standard input) into *text; false with
// *error (naming the file, never its content) when it cannot be read, is a
// directory, or holds more than limit bytes.
bool read_bounded(const std::string& name, size_t limit, std::string* text, std::string* error);

// The first line of the file at name ("-": standard input, read no further
// than that line's end), without its line ending; false with *error as
// read_bounded, and when the line holds more than limit bytes.
bool read_first_line(const std::string& name, size_t limit, std::string* line, std::string* error);

}  // namespace karvex_cli
