/*
 * Reads and checks the sign-in configuration file. read_small_file opens it without following a
 * link or blocking and caps its size. ownership_problem checks its mode and owner. Each line is
 * then trimmed, split at its first '=', refused if its key repeats, and applied by apply. After
 * all lines, a db value holding a password is refused in a file others may read. Every failure
 * returns nullopt with an error led by the printable path and, for a line, its number.
 */
#include "config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>

#include "printable.h"
#include "store_name.h"

namespace karvex_signin {
namespace {

// The whole file, or nullopt with the reason. O_NOFOLLOW: a symbolic link
// planted where the file is expected is refused, not followed.
std::optional<std::string> read_small_file(const std::string& path, struct stat* st,
                                           std::string* reason) {
    // O_NONBLOCK lets opening a FIFO return at once instead of waiting for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *reason = errno == ENOENT   ? "not found"
                  : errno == ELOOP  ? "a symbolic link"
                  : errno == EACCES ? "permission denied"
                                    : std::strerror(errno);
        return std::nullopt;
    }
    std::string content;
    // fstat on the open descriptor checks the file actually read, not whatever the path names
    // later.
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        *reason = "not a regular file";
    } else if (static_cast<size_t>(st->st_size) > kConfigFileMax) {
        *reason = "larger than " + std::to_string(kConfigFileMax) + " bytes";
    } else {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            // EINTR is retried; any other error sets the reason, and n == 0 marks end of file.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) *reason = std::strerror(errno);
            if (n <= 0) break;
            content.append(buffer, static_cast<size_t>(n));
            if (content.size() > kConfigFileMax) {
                *reason = "larger than " + std::to_string(kConfigFileMax) + " bytes";
                break;
            }
        }
    }
    close(fd);
    // A non-empty reason from any branch above discards the content.
    if (!reason->empty()) return std::nullopt;
    return content;
}

// Why the file's owner and mode make it unsafe, or "".
std::string ownership_problem(const struct stat& st) {
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by anyone but its owner";
    // Only root or the effective user may own the file.
    if (st.st_uid != 0 && st.st_uid != geteuid()) return "owned by a user other than root or you";
    return "";
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    // Example: "  db = x \r" gives "db = x"; trimming '\r' lets files with CRLF line ends parse.
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::optional<int> whole_number(const std::string& text, int low, int high) {
    // At most four plain digits, so stoi can neither overflow nor throw; signs and spaces fail.
    // "0010" gives 10.
    if (text.empty() || text.size() > 4 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int n = std::stoi(text);
    if (n < low || n > high) return std::nullopt;
    return n;
}

// Applies one `key = value`; "" or why the line is refused.
std::string apply(SigninConfig& c, const std::string& key, const std::string& value) {
    // The three text keys share one path: an empty value is refused, and any other is kept as
    // trimmed.
    if (key == "db" || key == "state_key_file" || key == "store_key_file") {
        if (value.empty()) return key + " is empty";
        (key == "db"               ? c.db
         : key == "state_key_file" ? c.state_key_file
                                   : c.store_key_file) = value;
        return "";
    }
    if (key == "window") {
        const auto n = whole_number(value, 0, 10);
        // "3" passes the range 0 to 10 but fails window_allowed.
        if (!n || !window_allowed(*n)) return "window must be 0, 2, 5 or 10";
        c.window = *n;
        return "";
    }
    if (key == "digits") {
        const auto n = whole_number(value, 5, 8);
        if (!n) return "digits must be 5 to 8";
        c.digits = *n;
        return "";
    }
    if (key == "timeout") {
        const auto n = whole_number(value, 1, 300);
        if (!n) return "timeout must be 1 to 300 seconds";
        c.timeout = *n;
        return "";
    }
    return "unknown key '" + karvex_store::printable(key) + "'";
}

}  // namespace

bool window_allowed(int window) {
    return window == 0 || window == 2 || window == 5 || window == 10;
}

std::optional<SigninConfig> read_config_file(const std::string& path, std::string* error) {
    const std::string where = karvex_store::printable(path) + ": ";
    struct stat st {};
    std::string reason;
    const auto content = read_small_file(path, &st, &reason);
    if (!content) {
        *error = where + reason;
        return std::nullopt;
    }
    reason = ownership_problem(st);
    if (!reason.empty()) {
        *error = where + reason;
        return std::nullopt;
    }
    SigninConfig config;
    std::set<std::string> seen;
    // number counts every line, blank and comment lines included, so errors name the file's own
    // line.
    size_t number = 0, start = 0;
    while (start < content->size()) {
        // A last line without '\n' makes find return npos, and min turns that into the content's
        // end.
        const size_t end = std::min(content->find('\n', start), content->size());
        const std::string line = trimmed(content->substr(start, end - start));
        // Moving past end stops the loop, so a trailing newline adds no empty line.
        start = end + 1;
        ++number;
        if (line.empty() || line[0] == '#') continue;
        const std::string at = where + "line " + std::to_string(number) + ": ";
        // Only the first '=' splits, so a value such as a keyword string may itself contain '='.
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            *error = at + "expected key = value";
            return std::nullopt;
        }
        const std::string key = trimmed(line.substr(0, equals));
        // Duplicates are checked on the trimmed key before its value, so a repeat is refused even
        // when its value is valid.
        if (!seen.insert(key).second) {
            *error = at + "'" + karvex_store::printable(key) + "' is given twice";
            return std::nullopt;
        }
        reason = apply(config, key, trimmed(line.substr(equals + 1)));
        if (!reason.empty()) {
            *error = at + reason;
            return std::nullopt;
        }
    }
    // Checked after all lines because db may come on any line; only read permission for others
    // counts here, not for the group.
    if ((st.st_mode & S_IROTH) != 0 && karvex_store::store_name_has_password(config.db)) {
        *error = where + "holds a database password and is readable by others (chmod o-r)";
        return std::nullopt;
    }
    return config;
}

}  // namespace karvex_signin
