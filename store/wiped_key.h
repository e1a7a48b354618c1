// Key bytes that are wiped when they go. A copy is a plain copy, wiped in
// its turn, so a class holding one needs no copy or destructor of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/bytes.h"

namespace karvex_store {

template <std::size_t N>
struct WipedKey {
    uint8_t bytes[N] = {};

    WipedKey() = default;
    WipedKey(const WipedKey&) = default;
    WipedKey& operator=(const WipedKey&) = default;
    ~WipedKey() { karv::secure_wipe(bytes, N); }
};

}  // namespace karvex_store
