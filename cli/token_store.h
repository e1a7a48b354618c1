// Where the command-line tool keeps token data by serial number.
//
// The interface is small so that a shared server database can replace the
// embedded SQLite file later. Changes are compare-and-swap: a verifying
// command reads, lets the engine judge, and writes back only if the row still
// holds what it read, so two processes can never both accept one password.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace karvex_cli {

class TokenStore {
  public:
    virtual ~TokenStore() = default;

    virtual std::optional<std::string> load(const std::string& serial) = 0;

    // Adds all rows in one transaction, or none; false when a serial exists.
    virtual bool insert_all(const std::vector<std::pair<std::string, std::string>>& rows,
                            std::string* error) = 0;

    // Replaces the row's token data with change(current) atomically: change
    // runs again on the new text if another writer got there first. false
    // when the serial is unknown.
    virtual bool update(const std::string& serial,
                        const std::function<std::string(const std::string&)>& change) = 0;

    virtual bool contains(const std::string& serial) = 0;
};

// Opens (and creates) an SQLite token store; nullptr with *error on failure.
std::unique_ptr<TokenStore> open_sqlite_store(const std::string& path, std::string* error);

}  // namespace karvex_cli
