// The progress bar of long commands (import, rekey): drawn on standard
// error when it is a terminal, redrawn as each percent completes.
#pragma once

#include <cstddef>

namespace karvex_cli {

bool stderr_is_terminal();

// done of total rows processed (done counts from 1).
void progress(size_t done, size_t total);

}  // namespace karvex_cli
