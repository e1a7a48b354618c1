/*
 * A probe outside the product for the lock torture. Built as a stand-in
 * libKarvex.x64.so that the loader finds first (LD_LIBRARY_PATH; PHP binds
 * extensions with RTLD_DEEPBIND, so LD_PRELOAD would be bypassed), it
 * stands in front of the engine's functions, notes which process is inside
 * an engine call in a shared file, counts any call that starts while another
 * live process is inside, and forwards to the real engine
 * (KARVEX_REAL_ENGINE).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

struct Probe {
    _Atomic int inside; /* pid of the process inside an engine call, or 0 */
    _Atomic long calls;
    _Atomic long overlaps;
};

static struct Probe* probe;

static struct Probe* shared(void) {
    if (probe == NULL) {
        const char* path = getenv("KARVEX_PROBE_FILE");
        int fd = path != NULL ? open(path, O_RDWR) : -1;
        if (fd < 0) abort();
        probe = mmap(NULL, sizeof *probe, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (probe == MAP_FAILED) abort();
    }
    return probe;
}

/* A process killed inside the lock releases it while it exits and then
 * stays a zombie until reaped: only a running process that is not exiting
 * (PF_EXITING in /proc/PID/stat's flags) counts as inside. */
static int running(int pid) {
    char path[64], stat[512];
    FILE* f;
    char state = 'X';
    unsigned flags = 0;
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    f = fopen(path, "r");
    if (f == NULL) return 0;
    if (fgets(stat, sizeof stat, f) != NULL) {
        const char* close_paren = strrchr(stat, ')');
        if (close_paren == NULL ||
            sscanf(close_paren + 1, " %c %*d %*d %*d %*d %*d %u", &state, &flags) != 2)
            state = 'X';
    }
    fclose(f);
    return state != 'Z' && state != 'X' && (flags & 0x4u) == 0;
}

static void enter(void) {
    struct Probe* p = shared();
    const int prev = atomic_exchange(&p->inside, getpid());
    if (prev != 0 && prev != getpid() && running(prev)) atomic_fetch_add(&p->overlaps, 1);
    atomic_fetch_add(&p->calls, 1);
}

static void leave(void) {
    int me = getpid();
    atomic_compare_exchange_strong(&shared()->inside, &me, 0);
}

static void* engine(const char* name) {
    static void* handle;
    void* f;
    if (handle == NULL) handle = dlopen(getenv("KARVEX_REAL_ENGINE"), RTLD_NOW | RTLD_LOCAL);
    f = handle != NULL ? dlsym(handle, name) : NULL;
    if (f == NULL) abort();
    return f;
}

#define FORWARD(name, params, args)                     \
    int name params {                                   \
        static int(*real) params;                       \
        int rc;                                         \
        if (real == NULL) *(void**)&real = engine(#name); \
        enter();                                        \
        rc = real args;                                 \
        leave();                                        \
        return rc;                                      \
    }

int Karv_TotpSetUTCyear(int year) {
    static int (*real)(int);
    if (real == NULL) *(void**)&real = engine("Karv_TotpSetUTCyear");
    return real(year);
}

FORWARD(Karv_SeedEnv, (int v, const char* s, const char* e, char* o), (v, s, e, o))
FORWARD(Karv_VerifyPwd, (char* t, int w, const char* p, int* m), (t, w, p, m))
FORWARD(Karv_SyncTime, (char* t, const char* p), (t, p))
FORWARD(Karv_UnLocked, (char* t, int w, const char* p), (t, w, p))
