// The one configuration file of every sign-in front end (the PAM module, the
// tool), /etc/karvex/karvex.conf: `key = value` lines, `#` starts a comment
// line, blank lines ignored. Keys:
//
//   db              the token store (store_name.h): an SQLite file, or a
//                   PostgreSQL URI or keyword string
//   state_key_file  the state key file (else the engine's own choice)
//   store_key_file  the store key file (row binding)
//   window          0, 2, 5 or 10 steps around the current one (default 2)
//   digits          the length of a password, 5 to 8 (default 6)
//   timeout         seconds to wait for a store that does not answer, 1 to
//                   300 (default 5)
//
// A key given twice, an unknown key or a bad value is refused with the
// line's number. The file itself is refused, with a named reason, when it
// is not a regular file (or a symbolic link), is larger than
// kConfigFileMax, is writable by anyone but its owner, is owned by a user
// other than root and the reader, or holds a database password while
// others may read it. It is opened without waiting, so a FIFO cannot block
// a sign-in. Nothing read here is ever logged.
#pragma once

#include <optional>
#include <string>

namespace karvex_signin {

constexpr const char* kDefaultConfigFile = "/etc/karvex/karvex.conf";
constexpr size_t kConfigFileMax = 64 * 1024;

struct SigninConfig {
    std::string db;              // empty: not configured
    std::string state_key_file;  // empty: not configured
    std::string store_key_file;  // empty: not configured
    int window = 2;
    int digits = 6;
    int timeout = 5;  // seconds
};

// The file at path, read and checked; nullopt with *error ("PATH: line 3:
// unknown key 'dbb'", "PATH: writable by anyone but its owner").
std::optional<SigninConfig> read_config_file(const std::string& path, std::string* error);

// Whether window is one the engine searches (0, 2, 5 or 10).
bool window_allowed(int window);

}  // namespace karvex_signin
