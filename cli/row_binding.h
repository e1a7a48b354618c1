// Rows bound to their place. Token data carries no integrity check of its
// own: whoever can write the token table and owns one token could copy its
// token data (or the cipher blocks of its seed) into another user's row and
// then log in as that user with their own device. With a store key, every
// row written carries a MAC, HMAC-SHA-256 under the store key over the
// table's name, the row's key (serial or user id) and the token data, and a
// row whose MAC is missing or wrong is refused before the engine is called.
//
// The store key comes from KARVEX_STORE_KEY_FILE, else /etc/karvex/store.key
// when it exists; its format is a state key file's (one line of 32
// hexadecimal digits or 16 characters). Without either, rows are not bound.
#pragma once

#include <optional>
#include <string>

namespace karvex_cli {

class RowBinder {
  public:
    // The configured binder, read once; throws StoreError naming the file
    // and the reason when a named or present key file cannot be used.
    static const RowBinder& configured();

    bool active() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

    // The row's MAC as 64 lower-case hexadecimal digits.
    std::string mac(const std::string& table, const std::string& row_key,
                    const std::string& token) const;

    // True when mac is present and right for the row (compared in constant
    // time).
    bool matches(const std::string& table, const std::string& row_key, const std::string& token,
                 const std::optional<std::string>& mac) const;

    ~RowBinder();

  private:
    RowBinder() = default;
    std::string path_;
    unsigned char key_[16] = {};
};

// The error for a row that fails its MAC: never booked as a wrong password.
[[noreturn]] void refuse_unbound_row(const std::string& serial, bool missing);

}  // namespace karvex_cli
