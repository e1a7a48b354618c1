/*
 * The machine-wide lock that serialises every engine call of the Brisalo
 * token functions across all PHP processes of the machine: flock() on one
 * lock file, named after the lock's GUID, in /run/lock (or the directory in
 * brisalo.lock_dir, else KARVEX_LOCK_DIR).
 *
 * The file is opened read-only (flock needs no more), so every account can
 * wait on it and none can write it. A process that dies holding the lock
 * releases it with its descriptor.
 *
 * The lock serves throughput and order, not correctness: the engine keeps no
 * state between calls. So nobody may turn it into a hang. The file is opened
 * without waiting and used only when it is a regular file owned by root or
 * by this process's user and writable by nobody else; the wait for it is
 * bounded. Otherwise calls run unserialised, and the caller logs why.
 */
#ifndef BRISALO_MACHINE_LOCK_H
#define BRISALO_MACHINE_LOCK_H

#define BRISALO_LOCK_NAME "karvex-{D59BEA15-0EC6-4d62-96A8-FBC257EDE229}.lock"
#define BRISALO_LOCK_DIR_ENV "KARVEX_LOCK_DIR"
#define BRISALO_LOCK_DIR_DEFAULT "/run/lock"
#define BRISALO_LOCK_TIMEOUT_DEFAULT 10.0

/* Module startup: settles the directory (dir: the ini setting, empty or NULL
 * when unset) and the longest wait, and opens the lock file. Returns NULL,
 * or a line for the error log saying why calls will run unserialised. */
const char* brisalo_lock_create(const char* dir, double timeout_seconds);

enum BrisaloLockResult {
    BRISALO_LOCK_HELD = 0,
    BRISALO_LOCK_NONE = 1,      /* no usable lock file: unserialised */
    BRISALO_LOCK_TIMED_OUT = 2, /* someone held it too long: unserialised */
};
/* Waits at most the configured time. */
enum BrisaloLockResult brisalo_lock_acquire(void);
void brisalo_lock_release(void);
void brisalo_lock_close(void); /* module shutdown */

/* Why the lock is not in use after a failed acquire, or NULL. */
const char* brisalo_lock_problem(void);

/* For phpinfo(): the lock file's path and the wait limit. */
const char* brisalo_lock_path(void);
double brisalo_lock_timeout(void);

#endif
