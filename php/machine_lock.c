#include "machine_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static int lock_fd = -1;
static pid_t lock_pid = 0; /* the process that opened lock_fd */

static int open_lock_file(void) {
    const char* dir = getenv(BRISALO_LOCK_DIR_ENV);
    char path[PATH_MAX];
    int fd;
    if (dir == NULL || dir[0] == '\0') dir = BRISALO_LOCK_DIR_DEFAULT;
    if (snprintf(path, sizeof path, "%s/%s", dir, BRISALO_LOCK_NAME) >= (int)sizeof path) return -1;
    fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            (void)fchmod(fd, 0644); /* whatever the umask: readable by all */
        } else if (errno == EEXIST) {
            fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC); /* another process won */
        }
    }
    return fd;
}

void brisalo_lock_create(void) {
    if (lock_fd >= 0) return;
    lock_fd = open_lock_file();
    lock_pid = getpid();
}

void brisalo_lock_acquire(void) {
    /* flock belongs to the open file description, which a forked worker
     * shares with its parent: a child of the process that opened the file
     * opens its own, or workers of one server would not exclude each other. */
    if (lock_pid != getpid()) {
        if (lock_fd >= 0) close(lock_fd);
        lock_fd = open_lock_file();
        lock_pid = getpid();
    }
    if (lock_fd < 0) return;
    while (flock(lock_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

void brisalo_lock_release(void) {
    if (lock_fd >= 0) (void)flock(lock_fd, LOCK_UN);
}

void brisalo_lock_close(void) {
    if (lock_fd >= 0 && lock_pid == getpid()) close(lock_fd);
    lock_fd = -1;
    lock_pid = 0;
}
