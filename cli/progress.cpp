/*
 * Draws a 40-character bar on standard error, and only when it is a terminal; that check is made
 * once and cached.
 */
#include "progress.h"

#include <unistd.h>

#include <iostream>
#include <string>

namespace karvex_cli {

bool stderr_is_terminal() {
    static const bool terminal = isatty(STDERR_FILENO);
    return terminal;
}

void progress(size_t done, size_t total) {
    // With total 300, rows 1 and 2 stay at 0 percent and draw nothing, row 3 reaches 1 and draws;
    // the last row always draws and ends the line.
    if (!stderr_is_terminal() || total == 0 ||
        (done * 100 / total == (done - 1) * 100 / total && done != total))
        return;
    const size_t width = 40, filled = width * done / total;
    std::cerr << "\r[" << std::string(filled, '#') << std::string(width - filled, ' ') << "] "
              << done << "/" << total << (done == total ? "\n" : "") << std::flush;
}

}  // namespace karvex_cli
