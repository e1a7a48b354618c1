// Rows bound to their place. Token data carries no integrity check of its
// own: whoever can write the token table and owns one token could copy its
// token data (or the cipher blocks of its seed) into another user's row and
// then log in as that user with their own device. With a store key, every
// row written carries a MAC, HMAC-SHA-256 under the store key over the
// table's name, the row key and the token data joined by NUL bytes (and,
// for a row that keeps its digit count, a NUL and the count in decimal, so
// a bound row's count cannot be lowered), as 64
// lower-case hexadecimal digits; a row whose MAC is missing or wrong is
// refused before the engine is called (tests/vectors/row_mac.txt holds a
// worked example).
//
// A binder is a value its owner builds and hands to the store: from a key
// file (read by the engine's key-file reader, key_file.h: one line of 32
// hexadecimal digits or 16 characters, kept from others), from the
// environment as the tool reads it, or unbound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "wiped_key.h"

namespace karvex_store {

// What a binder says of a row.
enum class RowVerdict {
    kBound,     // the MAC is right
    kNoMac,     // no MAC: written before rows were bound
    kWrongMac,  // copied from another row or altered
    kNotBound,  // binding is off: nothing to judge
};

// kNoMac and kWrongMac: the row must not be used.
constexpr bool refused(RowVerdict v) {
    return v == RowVerdict::kNoMac || v == RowVerdict::kWrongMac;
}

// "no MAC", "MAC wrong", for a person; "" for the others.
const char* verdict_text(RowVerdict v);

class RowBinder {
  public:
    // Rows are not bound.
    RowBinder() = default;

    // Bound under the key in path; throws StoreError naming the file and
    // the reader's reason when it cannot be used.
    static RowBinder from_key_file(const std::string& path);

    bool active() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

    // The row's MAC; only for an active binder.
    std::string mac(const std::string& table, const std::string& row_key,
                    const std::string& token, std::optional<int> digits = std::nullopt) const;

    // The MAC to write with a row, or nullopt when binding is off.
    std::optional<std::string> mac_to_write(const std::string& table, const std::string& row_key,
                                            const std::string& token,
                                            std::optional<int> digits = std::nullopt) const;

    // The stored MAC judged (compared in constant time).
    RowVerdict judge(const std::string& table, const std::string& row_key, const std::string& token,
                     const std::optional<std::string>& mac,
                     std::optional<int> digits = std::nullopt) const;

  private:
    std::string path_;
    WipedKey<16> key_;
};

// The binder the environment names: the key file in KARVEX_STORE_KEY_FILE
// (set but empty: refused), else /etc/karvex/store.key when something is
// there, else unbound.
RowBinder row_binder_from_environment();

}  // namespace karvex_store
