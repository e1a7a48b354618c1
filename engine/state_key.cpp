#include "state_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "crypto/bytes.h"
#include "crypto/codecs.h"

namespace karv {
namespace {

constexpr char kDefaultKey[] = "RiverPineCloud42";
static_assert(sizeof kDefaultKey - 1 == STATE_KEY_SIZE);

struct LoadedKey {
    bool usable = false;
    uint8_t key[STATE_KEY_SIZE] = {};
    Sm4Key encrypt{};
    Sm4Key decrypt{};
};

LoadedKey load_configured_key() {
    LoadedKey k;
    const char* path = std::getenv(STATE_KEY_ENV);
    if (path == nullptr) {
        std::memcpy(k.key, kDefaultKey, STATE_KEY_SIZE);
        k.usable = true;
    } else {
        k.usable = state_key_load(path, k.key);
    }
    if (k.usable) {
        sm4_key_for_encrypt(k.key, &k.encrypt);
        sm4_key_for_decrypt(k.key, &k.decrypt);
    }
    return k;
}

const LoadedKey& loaded_key() {
    static const LoadedKey loaded = load_configured_key();
    return loaded;
}

}  // namespace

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

bool state_key_load(const char* path, uint8_t key[STATE_KEY_SIZE]) {
    // Plain system calls: no stdio buffer holds a copy of the key. A FIFO or
    // a device named as the key file must not block the caller in open or
    // read: open without waiting, then accept only a regular file.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    char content[64];
    size_t length = 0;
    bool ok = true;
    while (length < sizeof content) {
        const ssize_t n = read(fd, content + length, sizeof content - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        length += static_cast<size_t>(n);
    }
    close(fd);
    ok = ok && length < sizeof content && state_key_parse(content, length, key);
    secure_wipe(content, sizeof content);
    return ok;
}

const Sm4Key* state_key_encrypt_schedule() {
    return loaded_key().usable ? &loaded_key().encrypt : nullptr;
}

const Sm4Key* state_key_decrypt_schedule() {
    return loaded_key().usable ? &loaded_key().decrypt : nullptr;
}

}  // namespace karv
