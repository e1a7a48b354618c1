#include "token_view.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "token_reader.h"

namespace karvex_cli {
namespace {

constexpr const char* kAlgorithms[] = {"sha1",   "sha224", "sha256", "sha384",
                                       "sha512", "md5",    "sm3"};

}  // namespace

TokenView::~TokenView() {
    // Through a volatile pointer, so the wipe is not optimised away.
    volatile uint8_t* p = seed.data();
    for (size_t i = 0; i < seed.size(); ++i) p[i] = 0;
}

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
    karv::TokenFields f;
    if (!karv::token_read(token_data.c_str(), &f)) return std::nullopt;
    TokenView v;
    v.version = f.version;
    v.serial = f.serial;
    v.serial_length = f.serial_length;
    v.has_record = f.has_record;
    v.time_based = f.time_based;
    v.algorithm = f.algorithm;
    v.step = f.step;
    v.counter = f.counter;
    v.drift = f.drift;
    v.failures_allowed = f.failures_allowed;
    v.failures_left = f.failures_left;
    v.lock_time = f.lock_time;
    v.last_accepted = f.last_accepted;
    v.seed.assign(f.seed, f.seed + f.seed_length);
    karv::token_fields_wipe(&f);
    return v;
}

std::string token_password(const TokenView& view, uint64_t moving_factor, int digits) {
    karv::TokenFields f;
    f.algorithm = view.algorithm;
    f.seed_length = static_cast<int>(std::min(view.seed.size(), sizeof f.seed));
    std::memcpy(f.seed, view.seed.data(), static_cast<size_t>(f.seed_length));
    char out[9] = {};
    const bool ok = karv::token_password_at(f, moving_factor, digits, out);
    karv::token_fields_wipe(&f);
    return ok ? std::string(out) : std::string();
}

}  // namespace karvex_cli
