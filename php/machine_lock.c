#include "machine_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int lock_fd = -1;
static pid_t lock_pid = 0; /* the process that opened lock_fd */
/* A page the kernel zeroes in every forked child (MADV_WIPEONFORK): its
 * first byte tells a child from the opener without a getpid() system call
 * per engine call. Without it, getpid() decides. */
static volatile unsigned char* fork_guard = NULL;
static char lock_path[PATH_MAX];
static double lock_timeout = BRISALO_LOCK_TIMEOUT_DEFAULT;
static char problem[PATH_MAX + 200];
static char log_line[PATH_MAX + 300];

static void set_problem(const char* reason) {
    snprintf(problem, sizeof problem, "%s", reason);
}

/* Opens the lock file without waiting (a FIFO would block open) and checks
 * that nobody but root or this user can have put it there or change it. */
static int open_lock_file(void) {
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    struct stat st;
    int fd;
    problem[0] = '\0';
    if (lock_path[0] == '\0') {
        set_problem("the lock directory's path is too long");
        return -1;
    }
    fd = open(lock_path, flags);
    if (fd < 0 && errno == ENOENT) {
        fd = open(lock_path, flags | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            (void)fchmod(fd, 0644); /* whatever the umask: readable by all */
        } else if (errno == EEXIST) {
            fd = open(lock_path, flags); /* another process won */
        }
    }
    if (fd < 0) {
        snprintf(problem, sizeof problem, "%s",
                 errno == ELOOP ? "it is a symbolic link" : strerror(errno));
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        set_problem("not a regular file");
    } else if (st.st_uid != 0 && st.st_uid != geteuid()) {
        set_problem("owned by another user");
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        set_problem("writable by group or others");
    }
    if (problem[0] != '\0') {
        close(fd);
        return -1;
    }
    return fd;
}

static void watch_forks(void) {
#ifdef MADV_WIPEONFORK
    void* page = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return;
    if (madvise(page, 4096, MADV_WIPEONFORK) != 0) {
        munmap(page, 4096);
        return;
    }
    fork_guard = page;
#endif
}

static int opened_in_this_process(void) {
    if (fork_guard != NULL) return fork_guard[0] != 0;
    return lock_pid == getpid();
}

static void note_opener(void) {
    lock_pid = getpid();
    if (fork_guard != NULL) fork_guard[0] = 1;
}

static const char* startup_line(void) {
    if (lock_fd >= 0) return NULL;
    snprintf(log_line, sizeof log_line,
             "Brisalo: lock file %s refused (%s); token calls run unserialised", lock_path,
             problem);
    return log_line;
}

const char* brisalo_lock_create(const char* dir, double timeout_seconds) {
    if (lock_fd >= 0) return NULL;
    if (dir == NULL || dir[0] == '\0') dir = getenv(BRISALO_LOCK_DIR_ENV);
    if (dir == NULL || dir[0] == '\0') dir = BRISALO_LOCK_DIR_DEFAULT;
    /* Kept: a forked worker reopens the file here, and FPM clears its
     * workers' environment. */
    if (snprintf(lock_path, sizeof lock_path, "%s/%s", dir, BRISALO_LOCK_NAME) >=
        (int)sizeof lock_path)
        lock_path[0] = '\0';
    lock_timeout = timeout_seconds >= 0 ? timeout_seconds : 0;
    if (fork_guard == NULL) watch_forks();
    lock_fd = open_lock_file();
    note_opener();
    return startup_line();
}

static double monotonic_seconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

enum BrisaloLockResult brisalo_lock_acquire(void) {
    double deadline;
    long pause_ns = 20000;
    /* flock belongs to the open file description, which a forked worker
     * shares with its parent: a child of the process that opened the file
     * opens its own, or workers of one server would not exclude each other. */
    if (!opened_in_this_process()) {
        if (lock_fd >= 0) close(lock_fd);
        lock_fd = open_lock_file();
        note_opener();
    }
    if (lock_fd < 0) return BRISALO_LOCK_NONE;
    if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0) return BRISALO_LOCK_HELD;

    /* Linux has no timed flock: poll, backing off from 20 us to 2 ms. An
     * engine call holds the lock for microseconds, so a waiter rarely gets
     * here, and one that waits long has met a holder that is not calling. */
    deadline = monotonic_seconds() + lock_timeout;
    for (;;) {
        const struct timespec pause = {0, pause_ns};
        if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0) return BRISALO_LOCK_HELD;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            set_problem(strerror(errno));
            return BRISALO_LOCK_NONE;
        }
        if (monotonic_seconds() >= deadline) return BRISALO_LOCK_TIMED_OUT;
        nanosleep(&pause, NULL);
        if (pause_ns < 2000000) pause_ns *= 2;
    }
}

void brisalo_lock_release(void) {
    if (lock_fd >= 0) (void)flock(lock_fd, LOCK_UN);
}

void brisalo_lock_close(void) {
    if (lock_fd >= 0 && lock_pid == getpid()) close(lock_fd);
    lock_fd = -1;
    lock_pid = 0;
    if (fork_guard != NULL) munmap((void*)fork_guard, 4096);
    fork_guard = NULL;
}

const char* brisalo_lock_problem(void) {
    return problem[0] != '\0' ? problem : NULL;
}

const char* brisalo_lock_path(void) {
    return lock_path;
}

double brisalo_lock_timeout(void) {
    return lock_timeout;
}
