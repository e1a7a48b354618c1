/*
 * The machine-wide lock that serialises every engine call of the Brisalo
 * token functions across all PHP processes of the machine: flock() on one
 * lock file, named after the lock's GUID, in /run/lock (or the directory in
 * KARVEX_LOCK_DIR).
 *
 * The file is opened read-only (flock needs no more), so every account can
 * wait on it and none can write it. A process that dies holding the lock
 * releases it with its descriptor. If the file cannot be opened, calls run
 * unserialised.
 */
#ifndef BRISALO_MACHINE_LOCK_H
#define BRISALO_MACHINE_LOCK_H

#define BRISALO_LOCK_NAME "karvex-{D59BEA15-0EC6-4d62-96A8-FBC257EDE229}.lock"
#define BRISALO_LOCK_DIR_ENV "KARVEX_LOCK_DIR"
#define BRISALO_LOCK_DIR_DEFAULT "/run/lock"

void brisalo_lock_create(void);  /* module startup */
void brisalo_lock_acquire(void); /* waits without limit */
void brisalo_lock_release(void);
void brisalo_lock_close(void); /* module shutdown */

#endif
