#include "state_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "crypto/bytes.h"
#include "crypto/codecs.h"

namespace karv {
namespace {

constexpr char kDefaultKey[] = "RiverPineCloud42";
static_assert(sizeof kDefaultKey - 1 == STATE_KEY_SIZE);

struct LoadedKeys {
    size_t count = 0;  // 0: unusable
    Sm4Key encrypt{};
    Sm4Key decrypt[STATE_KEYS_MAX]{};
};

// The system's key file: /etc/karvex/state.key, on Windows
// %ProgramData%\Karvex\state.key.
const char* system_file() {
#if defined(_WIN32)
    static char path[512] = {};
    const char* data = std::getenv("ProgramData");
    if (path[0] == '\0' && data != nullptr && std::strlen(data) < sizeof path - 32) {
        std::strcpy(path, data);
        std::strcat(path, "\\Karvex\\state.key");
    }
    return path[0] != '\0' ? path : nullptr;
#else
    return STATE_KEY_SYSTEM_FILE;
#endif
}

bool exists(const char* path) {
#if defined(_WIN32)
    struct _stat st {};
    return path != nullptr && _stat(path, &st) == 0;
#else
    struct stat st {};
    return lstat(path, &st) == 0;
#endif
}

// state_key_choose's file, and whether the choice is made (by it, or by the
// first use of the keys).
char chosen_path[4096] = {};
std::atomic<bool> path_fixed{false};

const char* configured_path() {
    path_fixed = true;
    if (chosen_path[0] != '\0') return chosen_path;
    const char* path = std::getenv(STATE_KEY_ENV);
    if (path != nullptr) return path;
    // Present in any form (even one that cannot be used): then it is the
    // operator's choice, and it fails closed rather than fall back.
    if (exists(system_file())) return system_file();
    return nullptr;
}

// Reads a regular file of at most capacity - 1 bytes into buffer: its
// length, or -1. A FIFO or a device must not block the caller in open or
// read: it is opened without waiting, then refused.
long read_regular_file(const char* path, char* buffer, size_t capacity) {
#if defined(_WIN32)
    const int fd = _open(path, _O_RDONLY | _O_BINARY);
    if (fd < 0) return -1;
    struct _stat st {};
    long length = -1;
    if (_fstat(fd, &st) == 0 && (st.st_mode & _S_IFREG) != 0 &&
        static_cast<size_t>(st.st_size) < capacity) {
        length = 0;
        for (;;) {
            const int n = _read(fd, buffer + length,
                                static_cast<unsigned>(capacity - 1 - static_cast<size_t>(length)));
            if (n < 0) length = -1;
            if (n <= 0) break;
            length += n;
        }
    }
    _close(fd);
    return length;
#else
    // Plain system calls: no stdio buffer holds a copy of the key.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= static_cast<off_t>(capacity)) {
        close(fd);
        return -1;
    }
    size_t length = 0;
    bool ok = true;
    while (length < capacity) {
        const ssize_t n = read(fd, buffer + length, capacity - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        length += static_cast<size_t>(n);
    }
    close(fd);
    return ok && length < capacity ? static_cast<long>(length) : -1;
#endif
}

LoadedKeys load_configured_keys() {
    LoadedKeys k;
    uint8_t keys[STATE_KEYS_MAX][STATE_KEY_SIZE] = {};
    size_t count = 0;
    const char* path = state_key_path();
    if (path == nullptr) {
        std::memcpy(keys[0], kDefaultKey, STATE_KEY_SIZE);
        count = 1;
    } else if (!state_key_load(path, keys, &count)) {
        count = 0;
    }
    if (count > 0) sm4_key_for_encrypt(keys[0], &k.encrypt);
    for (size_t i = 0; i < count; ++i) sm4_key_for_decrypt(keys[i], &k.decrypt[i]);
    k.count = count;
    secure_wipe(keys, sizeof keys);
    return k;
}

const LoadedKeys& loaded_keys() {
    static const LoadedKeys loaded = load_configured_keys();
    return loaded;
}

}  // namespace

const char* state_key_path() {
    static const char* const path = configured_path();
    return path;
}

bool state_key_choose(const char* path) {
    if (path == nullptr || path[0] == '\0' || std::strlen(path) >= sizeof chosen_path) return false;
    if (!path_fixed) std::memcpy(chosen_path, path, std::strlen(path) + 1);
    const char* in_use = state_key_path();
    return in_use != nullptr && std::strcmp(in_use, path) == 0;
}

bool state_key_parse(const char* content, size_t length, uint8_t key[STATE_KEY_SIZE]) {
    if (length > 0 && content[length - 1] == '\n') --length;
    if (length > 0 && content[length - 1] == '\r') --length;
    if (length == STATE_KEY_SIZE) {
        std::memcpy(key, content, STATE_KEY_SIZE);
        return true;
    }
    if (length != 2 * STATE_KEY_SIZE) return false;
    char hex[2 * STATE_KEY_SIZE + 1];
    std::memcpy(hex, content, length);
    hex[length] = '\0';
    int size = STATE_KEY_SIZE;
    const bool ok = hex_decode(hex, key, &size) == 0 && size == STATE_KEY_SIZE;
    secure_wipe(hex, sizeof hex);
    return ok;
}

bool state_key_parse_lines(const char* content, size_t length,
                           uint8_t keys[STATE_KEYS_MAX][STATE_KEY_SIZE], size_t* count) {
    *count = 0;
    if (length > 0 && content[length - 1] == '\n') --length;  // the last line's break
    size_t start = 0;
    for (;;) {
        const void* found = std::memchr(content + start, '\n', length - start);
        const size_t end = found != nullptr
                               ? static_cast<size_t>(static_cast<const char*>(found) - content)
                               : length;
        if (*count == STATE_KEYS_MAX || end == start ||
            !state_key_parse(content + start, end - start, keys[*count])) {
            secure_wipe(keys, STATE_KEYS_MAX * STATE_KEY_SIZE);
            *count = 0;
            return false;
        }
        ++*count;
        if (found == nullptr) return true;
        start = end + 1;
    }
}

bool state_key_load(const char* path, uint8_t keys[STATE_KEYS_MAX][STATE_KEY_SIZE], size_t* count) {
    *count = 0;
    char content[STATE_KEY_FILE_MAX + 1];
    const long length = read_regular_file(path, content, sizeof content);
    const bool ok =
        length >= 0 && state_key_parse_lines(content, static_cast<size_t>(length), keys, count);
    secure_wipe(content, sizeof content);
    return ok;
}

size_t state_key_count() {
    return loaded_keys().count;
}

const Sm4Key* state_key_encrypt_schedule() {
    return loaded_keys().count > 0 ? &loaded_keys().encrypt : nullptr;
}

const Sm4Key* state_key_decrypt_schedule(size_t index) {
    return index < loaded_keys().count ? &loaded_keys().decrypt[index] : nullptr;
}

}  // namespace karv
