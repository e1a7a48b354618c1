/* The platform seam on Linux and other POSIX systems. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE /* getrandom, O_NOFOLLOW under a strict C standard */
#endif

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "key_file.h"
#include "platform.h"

int64_t karv_platform_unix_seconds(void) {
    return (int64_t)time(NULL);
}

size_t karv_platform_random(uint8_t* out, size_t n) {
    size_t filled = 0;
    while (filled < n) {
        const ssize_t got = getrandom(out + filled, n - filled, 0);
        if (got > 0) {
            filled += (size_t)got;
        } else if (got < 0 && errno != EINTR) {
            break;
        }
    }
    return filled;
}

int karv_platform_watch_fork(void (*on_child)(void)) {
    return pthread_atfork(NULL, NULL, on_child) == 0;
}

const char* karv_platform_system_state_key_file(void) {
    return "/etc/karvex/state.key";
}

int karv_platform_exists(const char* path) {
    struct stat st;
    return path != NULL && lstat(path, &st) == 0;
}

static int open_status(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return KARV_KEY_FILE_NOT_FOUND;
        case EACCES: return KARV_KEY_FILE_PERMISSION_DENIED;
        case ELOOP: return KARV_KEY_FILE_SYMLINK; /* O_NOFOLLOW met a link */
        default: return KARV_KEY_FILE_UNREADABLE;
    }
}

/* Checks what the open descriptor is, before a byte is read. */
static int file_status(const struct stat* st, size_t capacity) {
    if (!S_ISREG(st->st_mode)) return KARV_KEY_FILE_NOT_REGULAR;
    if (st->st_size < 0 || (uint64_t)st->st_size >= capacity) return KARV_KEY_FILE_TOO_LARGE;
    if ((st->st_mode & S_IROTH) != 0) return KARV_KEY_FILE_READABLE_BY_OTHERS;
    if ((st->st_mode & (S_IWGRP | S_IWOTH)) != 0) return KARV_KEY_FILE_WRITABLE_BY_OTHERS;
    if (st->st_uid != 0 && st->st_uid != geteuid()) return KARV_KEY_FILE_FOREIGN_OWNER;
    return KARV_KEY_FILE_OK;
}

int karv_platform_read_key_file(const char* path, char* buffer, size_t capacity, size_t* length) {
    struct stat st;
    int status;
    *length = 0;
    /* Without waiting, so a FIFO or a device cannot block the caller; plain
     * system calls, so no stdio buffer keeps a copy of the key. */
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return open_status(errno);
    status = fstat(fd, &st) == 0 ? file_status(&st, capacity) : KARV_KEY_FILE_UNREADABLE;
    while (status == KARV_KEY_FILE_OK) {
        const ssize_t n = read(fd, buffer + *length, capacity - *length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) status = KARV_KEY_FILE_UNREADABLE;
        if (n <= 0) break;
        *length += (size_t)n;
        /* Grown since fstat: the limit holds for what is read. */
        if (*length == capacity) status = KARV_KEY_FILE_TOO_LARGE;
    }
    close(fd);
    if (status != KARV_KEY_FILE_OK) *length = 0;
    return status;
}
