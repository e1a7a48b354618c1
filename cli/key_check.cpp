#include "key_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "printable.h"
#include "row_binding.h"
#include "state_key.h"
#include "store_access.h"
#include "token_store.h"

namespace karvex_cli {
namespace {

// Why the file at path cannot serve as the key file, or "".
std::string file_problem(const std::string& path, size_t* keys) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return "not found";
        if (errno == EACCES) return "permission denied";
        return std::strerror(errno);
    }
    struct stat st {};
    const bool stat_ok = fstat(fd, &st) == 0;
    close(fd);
    if (!stat_ok || !S_ISREG(st.st_mode)) return "not a regular file";
    // Group read stays allowed: it is how a service's account (PHP-FPM's,
    // say) gets the key.
    if ((st.st_mode & S_IROTH) != 0) return "readable by others";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by anyone but its owner";
    if (st.st_uid != 0 && st.st_uid != geteuid()) return "owner is not root or you";
    uint8_t parsed[karv::STATE_KEYS_MAX][karv::STATE_KEY_SIZE];
    const bool ok = karv::state_key_load(path.c_str(), parsed, keys);
    std::memset(parsed, 0, sizeof parsed);
    if (!ok) return "expected 32 hexadecimal digits or 16 characters on each line (at most 8)";
    return "";
}

int report_row_binding() {
    try {
        const RowBinder& binder = row_binder();
        if (binder.active())
            std::cout << "rows: bound to their place under the store key "
                      << printable(binder.path()) << "\n";
        else
            std::cout << "rows: not bound (no store key: KARVEX_STORE_KEY_FILE or "
                         "/etc/karvex/store.key); a copied row would be accepted\n";
        return 0;
    } catch (const StoreError& e) {
        std::cout << "error: " << e.what() << "\n";
        return 2;
    }
}

}  // namespace

KeyCheck check_state_key() {
    KeyCheck k;
    const char* path = karv::state_key_path();
    if (path == nullptr) {
        k.origin = "built-in default";
        k.keys = 1;
        return k;
    }
    k.path = path;
    k.origin = std::getenv(karv::STATE_KEY_ENV) != nullptr ? karv::STATE_KEY_ENV : "system file";
    k.error = file_problem(k.path, &k.keys);
    return k;
}

bool require_state_key() {
    static int checked = 0;  // once per run: 1 usable, -1 not
    if (checked != 0) return checked > 0;
    const KeyCheck k = check_state_key();
    if (!k.error.empty()) {
        std::cerr << "karvex: state key file " << printable(k.path) << ": " << k.error << "\n";
        checked = -1;
        return false;
    }
    if (k.path.empty())
        std::cerr << "karvex: warning: the built-in default state key is in use; it is public: "
                     "make a key with karvex keygen\n";
    checked = 1;
    return true;
}

int run_key_status() {
    const KeyCheck k = check_state_key();
    if (k.path.empty()) {
        std::cout << "state key: built-in default (not secret)\n";
        std::cout << "warning: anyone with a copy of the store can open every seed; "
                     "make a key with karvex keygen\n";
        return report_row_binding();
    }
    std::cout << "state key: " << printable(k.path) << " (" << k.origin << ")\n";
    if (!k.error.empty()) {
        std::cout << "error: " << k.error << "\n";
        return 2;
    }
    std::cout << "keys: " << k.keys
              << (k.keys > 1 ? " (the first seals; the others open token data not yet rewritten)"
                             : "")
              << "\n";
    return report_row_binding();
}

}  // namespace karvex_cli
