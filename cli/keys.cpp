// karvex keygen and karvex rekey: making state keys and moving a store's
// token data to the current one.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "commands.h"
#include "crypto/bytes.h"
#include "karvex.h"
#include "key_check.h"
#include "key_file.h"
#include "platform.h"
#include "printable.h"
#include "row_binding.h"
#include "state_key.h"
#include "token_reader.h"
#include "token_store.h"

namespace karvex_cli {
namespace {

void append_key_line(const uint8_t* key, std::string& content) {
    char line[2 * KARV_KEY_SIZE + 1] = {};
    hex_encode(key, KARV_KEY_SIZE, line, 0);
    content.append(line).push_back('\n');
    karv::secure_wipe(line, sizeof line);
}

std::string random_key_line() {
    std::vector<uint8_t> key(KARV_KEY_SIZE);
    if (!random_bytes(key)) throw StoreError("the kernel's random source failed");
    std::string line;
    append_key_line(key.data(), line);
    karv::secure_wipe(key.data(), key.size());
    return line;
}

// The key file's directory, open and locked (flock) for the life of the
// value: concurrent keygen runs on the same directory take turns, so no
// rotation is lost and only one of several new keys is written.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::string& dir)
        : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0 || flock(fd_, LOCK_EX) != 0)
            throw StoreError("cannot lock " + printable(dir) + ": " + std::strerror(errno));
    }
    ~DirectoryLock() {
        if (fd_ >= 0) close(fd_);  // closing releases the lock
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Writes content as path: a new file beside it (O_EXCL, so never through a
// planted link), given its mode and group before any byte is written,
// synced, then renamed over path (replace) or linked to it (a new file:
// fails when path exists, whoever made it). False with errno when path
// exists and replace is off.
bool write_key_file(const std::string& path, const std::string& content, mode_t mode,
                    gid_t group, bool replace, int dir_fd) {
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) throw StoreError("cannot write " + printable(path) + ": " + std::strerror(errno));
    bool ok = fchmod(fd, mode) == 0 &&
              (group == static_cast<gid_t>(-1) || fchown(fd, static_cast<uid_t>(-1), group) == 0);
    size_t written = 0;
    while (ok && written < content.size()) {
        const ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) written += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    int saved = errno;
    close(fd);
    if (ok) {
        ok = replace ? rename(temp.c_str(), path.c_str()) == 0
                     : link(temp.c_str(), path.c_str()) == 0;
        saved = errno;
    }
    if (!ok || !replace) unlink(temp.c_str());
    if (!ok && !replace && saved == EEXIST) {
        errno = EEXIST;
        return false;
    }
    if (!ok) throw StoreError("cannot write " + printable(path) + ": " + std::strerror(saved));
    fsync(dir_fd);  // the new name as durable as the content
    return true;
}

int refuse_existing(const std::string& file) {
    std::cerr << "karvex: " << printable(file)
              << " exists: --rotate adds a new key to it, --force replaces it\n";
    return kExitBadInput;
}

std::string parent_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int run_keygen(const KeygenOptions& options) {
    KeygenOptions o = options;
    if (o.file.empty()) {
        const char* named = std::getenv(KARV_STATE_KEY_ENV);
        if (named != nullptr && named[0] == '\0') {
            std::cerr << "karvex: " KARV_STATE_KEY_ENV " is set but empty\n";
            return kExitBadInput;
        }
        o.file = named != nullptr ? named : karv_platform_system_state_key_file();
    }
    gid_t group = static_cast<gid_t>(-1);
    if (!o.group.empty()) {
        const struct group* g = getgrnam(o.group.c_str());
        if (g == nullptr) {
            std::cerr << "karvex: no group " << printable(o.group) << "\n";
            return kExitBadInput;
        }
        group = g->gr_gid;
    }
    const std::string dir = parent_of(o.file);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::cerr << "karvex: cannot make " << printable(dir) << ": " << std::strerror(errno)
                  << "\n";
        return kExitBadInput;
    }
    const DirectoryLock lock(dir);
    struct stat st {};
    const bool exists = lstat(o.file.c_str(), &st) == 0;
    std::string content = random_key_line();
    mode_t mode = o.group.empty() ? 0600 : 0640;
    size_t keys = 1;
    if (o.rotate) {
        if (!exists) {
            std::cerr << "karvex: " << printable(o.file)
                      << ": not found (--rotate adds to a key file)\n";
            return kExitBadInput;
        }
        // Only a file the reader accepts: one others could read may have
        // leaked, and its owner decides the mode to mend it to.
        karv_key_set set{};
        const int status = karv_key_file_load(o.file.c_str(), &set);
        for (size_t i = 0; i < set.count; ++i) append_key_line(set.keys[i], content);
        keys += set.count;
        karv_key_set_wipe(&set);
        if (status != KARV_KEY_FILE_OK) {
            karv::secure_wipe(content.data(), content.size());
            std::cerr << "karvex: " << printable(o.file) << ": " << karv_key_file_reason(status)
                      << "; nothing changed\n";
            return kExitBadInput;
        }
        if (keys > KARV_KEYS_MAX) {
            karv::secure_wipe(content.data(), content.size());
            std::cerr << "karvex: " << printable(o.file) << " holds " << keys - 1
                      << " keys already: drop the oldest (the last line) first\n";
            return kExitBadInput;
        }
        mode = st.st_mode & 0640;
        if (group == static_cast<gid_t>(-1)) group = st.st_gid;
    } else if (exists && !o.force) {
        return refuse_existing(o.file);
    }
    const bool written =
        write_key_file(o.file, content, mode, group, o.rotate || o.force, lock.fd());
    karv::secure_wipe(content.data(), content.size());
    if (!written) return refuse_existing(o.file);
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
    if (o.rotate)
        std::cout << printable(o.file) << ": a new sealing key first, " << keys
                  << " keys in all (mode " << octal << "); move the stores with karvex rekey\n";
    else
        std::cout << "wrote a new key to " << printable(o.file) << " (mode " << octal << ")\n";
    return kExitOk;
}

int run_rekey(const std::string& db, bool bind) {
    if (!require_state_key()) return kExitBadInput;
    auto store = open_token_store(db, StoreOpen::kExisting);
    std::vector<std::string> unreadable, refused;
    size_t current = 0;
    const size_t rewritten = rewrite_all(
        *store,
        [&](const std::string& serial, const std::string& text) {
            char resealed[karv::TOKEN_TEXT_BUFFER] = {};
            switch (karv::token_reseal_current(text.c_str(), resealed)) {
                case karv::Resealing::kCurrent: ++current; return text;
                case karv::Resealing::kUnreadable: unreadable.push_back(serial); return text;
                case karv::Resealing::kResealed: break;
            }
            return std::string(resealed);
        },
        &refused, bind);
    std::cout << "rewritten " << rewritten << ", already current " << current
              << ", unreadable under every key " << unreadable.size();
    if (row_binding_active()) std::cout << ", refused by row binding " << refused.size();
    std::cout << "\n";
    for (const auto& serial : unreadable) std::cerr << "unreadable: " << printable(serial) << "\n";
    for (const auto& serial : refused) std::cerr << "refused: " << printable(serial) << "\n";
    return unreadable.empty() && refused.empty() ? kExitOk : kExitRefused;
}

}  // namespace karvex_cli
