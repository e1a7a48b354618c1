/* The platform seam on Windows (MinGW). Files there carry no POSIX owner
 * and mode, so the key file is checked for its kind and size only. */
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <windows.h>
/* windows.h first: bcrypt.h needs its types. */
#include <bcrypt.h>

#include "key_file.h"
#include "platform.h"

int64_t karv_platform_unix_seconds(void) {
    /* The system clock in UTC as 100-ns ticks since 1601: 64 bits wherever
     * the build's time_t is 32 (i686). */
    SYSTEMTIME now;
    FILETIME ticks;
    GetSystemTime(&now);
    SystemTimeToFileTime(&now, &ticks);
    const uint64_t since_1601 = ((uint64_t)ticks.dwHighDateTime << 32) | ticks.dwLowDateTime;
    const uint64_t from_1601_to_1970 = 116444736000000000ull;
    return (int64_t)((since_1601 - from_1601_to_1970) / 10000000u);
}

size_t karv_platform_random(uint8_t* out, size_t n) {
    return BCryptGenRandom(NULL, out, (ULONG)n, BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0 ? n : 0;
}

int karv_platform_watch_fork(void (*on_child)(void)) {
    (void)on_child; /* no fork on Windows */
    return 1;
}

const char* karv_platform_system_state_key_file(void) {
    static char path[512];
    const char* data = getenv("ProgramData");
    if (path[0] == '\0' && data != NULL && strlen(data) < sizeof path - 32) {
        strcpy(path, data);
        strcat(path, "\\Karvex\\state.key");
    }
    return path[0] != '\0' ? path : NULL;
}

int karv_platform_exists(const char* path) {
    struct _stat st;
    return path != NULL && _stat(path, &st) == 0;
}

int karv_platform_read_key_file(const char* path, char* buffer, size_t capacity, size_t* length) {
    struct _stat st;
    int status = KARV_KEY_FILE_OK;
    *length = 0;
    const int fd = _open(path, _O_RDONLY | _O_BINARY);
    if (fd < 0)
        return errno == ENOENT ? KARV_KEY_FILE_NOT_FOUND
               : errno == EACCES ? KARV_KEY_FILE_PERMISSION_DENIED
                                 : KARV_KEY_FILE_UNREADABLE;
    if (_fstat(fd, &st) != 0)
        status = KARV_KEY_FILE_UNREADABLE;
    else if ((st.st_mode & _S_IFREG) == 0)
        status = KARV_KEY_FILE_NOT_REGULAR;
    else if (st.st_size < 0 || (uint64_t)st.st_size >= capacity)
        status = KARV_KEY_FILE_TOO_LARGE;
    while (status == KARV_KEY_FILE_OK) {
        const int n = _read(fd, buffer + *length, (unsigned)(capacity - *length));
        if (n < 0) status = KARV_KEY_FILE_UNREADABLE;
        if (n <= 0) break;
        *length += (size_t)n;
        if (*length == capacity) status = KARV_KEY_FILE_TOO_LARGE;
    }
    _close(fd);
    if (status != KARV_KEY_FILE_OK) *length = 0;
    return status;
}
