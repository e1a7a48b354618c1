/*
 * Shared text helpers: an engine result code, bytes as hexadecimal, an engine time as a UTC date,
 * and random bytes from the kernel.
 */
#include "tool_text.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "karvex.h"

namespace karvex_cli {

std::string result_text(int code) {
    char number[16];
    // The code is printed as unsigned, so -1 shows as 0xffffffff.
    std::snprintf(number, sizeof number, "0x%x", static_cast<unsigned>(code));
    // Codes the engine has no name for read "UNKNOWN".
    const char* name = karv_result_name(code);
    return std::string(name != nullptr ? name : "UNKNOWN") + " (" + number + ")";
}

std::string hex_of(const std::vector<uint8_t>& bytes) {
    // One extra byte, dropped afterwards, gives hex_encode room for a trailing null.
    std::string text(bytes.size() * 2 + 1, '\0');
    hex_encode(bytes.data(), static_cast<int>(bytes.size()), text.data(), 1);
    text.pop_back();
    return text;
}

std::string utc_when(uint32_t seconds) {
    const auto t = static_cast<time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return std::to_string(seconds) + " (" + text + ")";
}

bool random_bytes(std::vector<uint8_t>& out) {
    size_t filled = 0;
    // getrandom may fill fewer bytes than asked, so the loop continues from where it stopped.
    while (filled < out.size()) {
        const ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        // An interrupted call retries. Any other error, or a zero-byte result, gives up.
        if (n <= 0) return false;
        filled += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace karvex_cli
