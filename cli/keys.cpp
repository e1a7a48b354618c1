// karvex keygen and karvex rekey: making state keys and moving a store's
// token data to the current one.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <vector>

#include "commands.h"
#include "crypto/bytes.h"
#include "karvex.h"
#include "key_check.h"
#include "printable.h"
#include "row_binding.h"
#include "state_key.h"
#include "token_reader.h"
#include "token_store.h"

namespace karvex_cli {
namespace {

std::string random_key_line() {
    std::vector<uint8_t> key(karv::STATE_KEY_SIZE);
    if (!random_bytes(key)) throw StoreError("the kernel's random source failed");
    char line[2 * karv::STATE_KEY_SIZE + 2] = {};
    hex_encode(key.data(), static_cast<int>(key.size()), line, 0);
    karv::secure_wipe(key.data(), key.size());
    std::string text = std::string(line) + "\n";
    karv::secure_wipe(line, sizeof line);
    return text;
}

std::string read_file(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw StoreError(printable(path) + ": " + std::strerror(errno));
    std::string content(karv::STATE_KEY_FILE_MAX + 1, '\0');
    size_t length = 0;
    for (;;) {
        const ssize_t n = read(fd, content.data() + length, content.size() - length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || (length += static_cast<size_t>(n)) == content.size()) break;
    }
    close(fd);
    content.resize(length);
    return content;
}

// Replaces path with content atomically: a new file beside it, given its
// mode and group before any byte is written, synced, then renamed over.
void write_key_file(const std::string& path, const std::string& content, mode_t mode, gid_t group) {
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
    const int saved = errno;
    ok = ok && fsync(fd) == 0;
    close(fd);
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        throw StoreError("cannot write " + printable(path) + ": " +
                         std::strerror(ok ? errno : saved));
    }
}

std::string parent_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int run_keygen(const KeygenOptions& o) {
    struct stat st {};
    const bool exists = stat(o.file.c_str(), &st) == 0;
    gid_t group = static_cast<gid_t>(-1);
    if (!o.group.empty()) {
        const struct group* g = getgrnam(o.group.c_str());
        if (g == nullptr) {
            std::cerr << "karvex: no group " << printable(o.group) << "\n";
            return kExitBadInput;
        }
        group = g->gr_gid;
    }
    std::string content = random_key_line();
    mode_t mode = o.group.empty() ? 0600 : 0640;
    size_t keys = 1;
    if (o.rotate) {
        if (!exists) {
            std::cerr << "karvex: " << printable(o.file)
                      << ": not found (--rotate adds to a key file)\n";
            return kExitBadInput;
        }
        uint8_t parsed[karv::STATE_KEYS_MAX][karv::STATE_KEY_SIZE];
        const bool ok = karv::state_key_load(o.file.c_str(), parsed, &keys);
        karv::secure_wipe(parsed, sizeof parsed);
        if (!ok) {
            std::cerr << "karvex: " << printable(o.file)
                      << ": not a usable key file; nothing changed\n";
            return kExitBadInput;
        }
        if (keys == karv::STATE_KEYS_MAX) {
            std::cerr << "karvex: " << printable(o.file) << " holds " << keys
                      << " keys already: drop the oldest (the last line) first\n";
            return kExitBadInput;
        }
        std::string old = read_file(o.file);
        if (!old.empty() && old.back() != '\n') old += '\n';
        content += old;
        karv::secure_wipe(old.data(), old.size());
        ++keys;
        mode = st.st_mode & 07777;
        if (group == static_cast<gid_t>(-1)) group = st.st_gid;
    } else if (exists && !o.force) {
        std::cerr << "karvex: " << printable(o.file)
                  << " exists: --rotate adds a new key to it, --force replaces it\n";
        return kExitBadInput;
    }
    const std::string dir = parent_of(o.file);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::cerr << "karvex: cannot make " << printable(dir) << ": " << std::strerror(errno)
                  << "\n";
        return kExitBadInput;
    }
    write_key_file(o.file, content, mode, group);
    karv::secure_wipe(content.data(), content.size());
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
