// karvex keygen, rekey and key status: making state keys, moving a store's
// token data to the current one, and saying which keys are in use.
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

#include <CLI/CLI.hpp>

#include "command.h"
#include "crypto/bytes.h"
#include "karvex.h"
#include "key_check.h"
#include "key_file.h"
#include "platform.h"
#include "printable.h"
#include "row_binding.h"
#include "state_key.h"
#include "token_reader.h"
#include "store_access.h"
#include "token_store.h"
#include "tool_text.h"

namespace karvex_cli {
namespace {

// The zero-filled buffer holds 2 hex characters per key byte plus a terminator; the stack copy is
// wiped once appended.
void append_key_line(const uint8_t* key, std::string& content) {
    char line[2 * KARV_KEY_SIZE + 1] = {};
    hex_encode(key, KARV_KEY_SIZE, line, 0);
    content.append(line).push_back('\n');
    karv::secure_wipe(line, sizeof line);
}

// A failing random source is a StoreError, and the raw key bytes are wiped once encoded.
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
    // O_DIRECTORY makes open fail for anything but a directory; LOCK_EX blocks until any other
    // holder closes its descriptor.
    explicit DirectoryLock(const std::string& dir)
        : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0 || flock(fd_, LOCK_EX) != 0)
            throw StoreError("cannot lock " + printable(dir) + ": " + std::strerror(errno));
    }
    ~DirectoryLock() {
        if (fd_ >= 0) close(fd_);  // closing releases the lock
    }
    // Copying is deleted, so only one object ever closes the descriptor and releases the lock.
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
    // mkstemp rewrites the XXXXXX in place, which is why temp must be a mutable string.
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) throw StoreError("cannot write " + printable(path) + ": " + std::strerror(errno));
    // The mode and group are set on the descriptor before any key byte is written. A gid of -1
    // leaves the group unchanged.
    bool ok = fchmod(fd, mode) == 0 &&
              (group == static_cast<gid_t>(-1) || fchown(fd, static_cast<uid_t>(-1), group) == 0);
    size_t written = 0;
    // Partial writes are resumed and EINTR retried; a return of 0 counts as failure.
    while (ok && written < content.size()) {
        const ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) written += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    // errno is saved before close, which may overwrite it.
    int saved = errno;
    close(fd);
    if (ok) {
        // rename replaces path in one step; link fails with EEXIST when path already exists.
        ok = replace ? rename(temp.c_str(), path.c_str()) == 0
                     : link(temp.c_str(), path.c_str()) == 0;
        saved = errno;
    }
    // After a link both names refer to the same file, so the temporary name is dropped. After a
    // successful rename it no longer exists.
    if (!ok || !replace) unlink(temp.c_str());
    // Only EEXIST without replace returns false, so the caller can report it with existing();
    // every other failure throws.
    if (!ok && !replace && saved == EEXIST) {
        errno = EEXIST;
        return false;
    }
    if (!ok) throw StoreError("cannot write " + printable(path) + ": " + std::strerror(saved));
    fsync(dir_fd);  // the new name as durable as the content
    return true;
}

BadInput existing(const std::string& file) {
    return BadInput(printable(file) + " exists: --rotate adds a new key to it, --force replaces it");
}

// For example, "state.key" gives ".", "/state.key" gives "/", and "/etc/karvex/state.key" gives
// "/etc/karvex".
std::string parent_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// key status's lines on row binding; its exit status.
int report_row_binding() {
    const KeyCheck k = check_key_file(KARV_STORE_KEY_ENV, KARV_STORE_KEY_SYSTEM_FILE);
    if (!k.configured) {
        std::cout << "rows: not bound (no store key: " KARV_STORE_KEY_ENV " or "
                     KARV_STORE_KEY_SYSTEM_FILE "); a copied row would be accepted\n";
        return kExitOk;
    }
    std::string error = k.error;
    // A store key file must hold exactly one key; a file that loads cleanly with two keys is still
    // reported as an error.
    if (error.empty() && k.keys != 1) error = karv_key_file_reason(KARV_KEY_FILE_NOT_ONE_KEY);
    if (!error.empty()) {
        // A copy carries the substituted reason, so describe_error prints it.
        KeyCheck failed = k;
        failed.error = error;
        std::cout << "error: " << describe_error("store key file", failed) << "\n";
        return kExitBadInput;
    }
    std::cout << "rows: bound to their place under the store key " << printable(k.path) << "\n";
    if (k.holds_default) std::cout << "warning: the store key file " << kDefaultKeyWarning << "\n";
    return kExitOk;
}

// A report on standard output, problems included: its own lines say
// "error:" and "warning:".
int run_key_status() {
    const KeyCheck k = check_state_key();
    if (!k.configured) {
        std::cout << "state key: built-in default (not secret)\n";
        std::cout << "warning: anyone with a copy of the store can open every seed; "
                     "make a key with karvex keygen\n";
        return report_row_binding();
    }
    // A configured check with an empty path is the variable set but empty; the error line below
    // names it.
    if (!k.path.empty()) std::cout << "state key: " << printable(k.path) << " (" << k.origin << ")\n";
    if (!k.error.empty()) {
        std::cout << "error: " << describe_error("state key file", k) << "\n";
        return kExitBadInput;
    }
    std::cout << "keys: " << k.keys
              << (k.keys > 1 ? " (the first seals; the others open token data not yet rewritten)"
                             : "")
              << "\n";
    if (k.holds_default) std::cout << "warning: the state key file " << kDefaultKeyWarning << "\n";
    return report_row_binding();
}

struct KeygenOptions {
    std::string file;  // empty: KARVEX_STATE_KEY_FILE, else the system's key file
    std::string group;
    bool force = false, rotate = false;
};

int run_keygen(const KeygenOptions& options) {
    KeygenOptions o = options;
    if (o.file.empty()) {
        // An empty variable is an error rather than a fallback to the system file.
        const char* named = std::getenv(KARV_STATE_KEY_ENV);
        if (named != nullptr && named[0] == '\0')
            throw BadInput(KARV_STATE_KEY_ENV " is set but empty");
        o.file = named != nullptr ? named : karv_platform_system_state_key_file();
    }
    gid_t group = static_cast<gid_t>(-1);
    if (!o.group.empty()) {
        const struct group* g = getgrnam(o.group.c_str());
        if (g == nullptr) throw BadInput("no group " + printable(o.group));
        group = g->gr_gid;
    }
    const std::string dir = parent_of(o.file);
    // Only the last directory level is made; an existing one is accepted.
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        throw BadInput("cannot make " + printable(dir) + ": " + std::strerror(errno));
    // The lock covers the existence check, the load of old keys and the write, so two rotations
    // cannot both start from the same old file.
    const DirectoryLock lock(dir);
    struct stat st {};
    // lstat does not follow a link at the path, so a symlink counts as an existing file.
    const bool exists = lstat(o.file.c_str(), &st) == 0;
    std::string content = random_key_line();
    mode_t mode = o.group.empty() ? 0600 : 0640;
    size_t keys = 1;
    if (o.rotate) {
        if (!exists) {
            karv::secure_wipe(content.data(), content.size());
            throw BadInput(printable(o.file) + ": not found (--rotate adds to a key file)");
        }
        // Only a file the reader accepts: one others could read may have
        // leaked, and its owner decides the mode to mend it to.
        karv_key_set set{};
        // Old keys are appended after the new line, so the new key seals. For example, a file of 2
        // keys yields 3 lines and keys = 3.
        const int status = karv_key_file_load(o.file.c_str(), &set);
        for (size_t i = 0; i < set.count; ++i) append_key_line(set.keys[i], content);
        keys += set.count;
        karv_key_set_wipe(&set);
        // Status is checked only after the loaded set is wiped; on failure the built content is
        // wiped and the file is left unchanged.
        if (status != KARV_KEY_FILE_OK) {
            karv::secure_wipe(content.data(), content.size());
            throw BadInput(printable(o.file) + ": " + karv_key_file_reason(status) +
                           "; nothing changed");
        }
        // keys counts the new key, so the message reports keys - 1, the existing count.
        if (keys > KARV_KEYS_MAX) {
            karv::secure_wipe(content.data(), content.size());
            throw BadInput(printable(o.file) + " holds " + std::to_string(keys - 1) +
                           " keys already: drop the oldest (the last line) first");
        }
        // The existing mode keeps at most owner read-write and group read: 0644 becomes 0640, and
        // 0600 stays 0600. The file's group is kept unless --group names one.
        mode = st.st_mode & 0640;
        if (group == static_cast<gid_t>(-1)) group = st.st_gid;
    } else if (exists && !o.force) {
        karv::secure_wipe(content.data(), content.size());
        throw existing(o.file);
    }
    // Without --rotate or --force the file is linked into place, so a file that appeared after the
    // lstat check is not overwritten.
    const bool written =
        write_key_file(o.file, content, mode, group, o.rotate || o.force, lock.fd());
    karv::secure_wipe(content.data(), content.size());
    if (!written) throw existing(o.file);
    char octal[8];
    // For example, a mode of 0640 prints as "0640".
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
    if (o.rotate)
        std::cout << printable(o.file) << ": a new sealing key first, " << keys
                  << " keys in all (mode " << octal << "); move the stores with karvex rekey\n";
    else
        std::cout << "wrote a new key to " << printable(o.file) << " (mode " << octal << ")\n";
    return kExitOk;
}

int run_rekey(const std::string& db, bool bind) {
    require_state_key();
    auto store = open_token_store(db, StoreOpen::kExisting);
    std::vector<std::string> unreadable, refused;
    size_t current = 0;
    // The callback returns the text to store: unchanged for tokens already current or unreadable
    // under every key, and the resealed text otherwise.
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
    for (const auto& serial : unreadable) std::cerr << "karvex: unreadable: " << printable(serial) << "\n";
    for (const auto& serial : refused) std::cerr << "karvex: refused: " << printable(serial) << "\n";
    // Any unreadable or refused row makes the exit status kExitRefused, even though the other rows
    // were rewritten.
    return unreadable.empty() && refused.empty() ? kExitOk : kExitRefused;
}

}  // namespace

Run declare_keygen(CLI::App& kg, const ToolConfig&) {
    auto o = std::make_shared<KeygenOptions>();
    kg.add_option("file", o->file,
                  "the key file (default: $KARVEX_STATE_KEY_FILE, else /etc/karvex/state.key)");
    kg.add_option("--group", o->group, "make it 0640 for this group (a service's)");
    auto* force = kg.add_flag("--force", o->force, "replace an existing key file");
    // --rotate and --force exclude each other, so the two ways of treating an existing file cannot
    // be combined.
    kg.add_flag("--rotate", o->rotate, "put the new key first in an existing key file")
        ->excludes(force);
    return [o](const Globals&) { return run_keygen(*o); };
}

Run declare_rekey(CLI::App& rk, const ToolConfig&) {
    // Shared pointers keep the parsed values alive for the returned callable.
    auto db = std::make_shared<std::string>();
    auto bind = std::make_shared<bool>(false);
    add_store_option(rk, *db);
    rk.add_flag("--bind", *bind, "also bind the rows that have no MAC yet (as store bind)");
    return [db, bind](const Globals&) { return run_rekey(*db, *bind); };
}

Run declare_key(CLI::App& key, const ToolConfig&) {
    // Exactly one subcommand is required, and "status" is the only one, so the returned callable
    // always reports the status.
    key.require_subcommand(1);
    key.add_subcommand("status", "where the key comes from, how many keys, and any problem");
    return [](const Globals&) { return run_key_status(); };
}

}  // namespace karvex_cli
