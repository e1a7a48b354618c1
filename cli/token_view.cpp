#include "token_view.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

#include "karvex.h"
#include "token_state.h"

namespace karvex_cli {
namespace {

constexpr const char* kAlgorithms[] = {"sha1",   "sha224", "sha256", "sha384",
                                       "sha512", "md5",    "sm3"};

}  // namespace

const char* algorithm_name(int algorithm) {
    return algorithm >= 0 && algorithm <= 6 ? kAlgorithms[algorithm] : nullptr;
}

int algorithm_code(const std::string& name) {
    // Any case, with or without a dash: SHA256, sha-256, HMAC-SHA256.
    std::string n;
    for (char c : name)
        if (c != '-') n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n.rfind("hmac", 0) == 0) n.erase(0, 4);
    for (int i = 0; i <= 6; ++i)
        if (n == kAlgorithms[i]) return i;
    return -1;
}

std::optional<TokenView> open_token(const std::string& token_data) {
    TokenView v;
    if (!karv::token_read(token_data.c_str(), &v)) return std::nullopt;
    return v;
}

bool locked_now(const TokenView& v, int64_t now) {
    if (v.version != 2 || v.failures_left != 0) return false;
    // The engine's own test: an unsigned difference, so a clock set back
    // past the lock's start lifts it too.
    return static_cast<uint32_t>(static_cast<uint32_t>(now) - v.lock_time) <= karv::LOCK_SECONDS;
}

bool locked_now(const TokenView& v) {
    return locked_now(v, static_cast<int64_t>(std::time(nullptr)));
}

uint64_t moving_factor_at(const TokenView& v, int64_t at) {
    if (!v.time_based) return static_cast<uint32_t>(v.counter);
    // Version 1 token data keeps no drift the engine would read.
    const int64_t drift = v.version == 2 ? int64_t{v.drift} * v.step : 0;
    return static_cast<uint64_t>(at + drift) / static_cast<uint64_t>(v.step);
}

std::string token_password(const TokenView& view, uint64_t moving_factor, int digits) {
    char out[9] = {};
    return karv::token_password_at(view, moving_factor, digits, out) ? std::string(out)
                                                                     : std::string();
}

std::string seed_hex(const TokenView& view) {
    std::string text(static_cast<size_t>(view.seed_length) * 2 + 1, '\0');
    hex_encode(view.seed, view.seed_length, text.data(), 1);
    text.pop_back();
    return text;
}

}  // namespace karvex_cli
