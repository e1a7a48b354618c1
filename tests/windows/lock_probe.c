/*
 * The Windows machine-wide lock (php/machine_lock_win32.c) in a process of
 * its own, for tests/windows_test.sh under wine64:
 *
 *   lock_probe hold      takes the lock, prints "held", and on a line from
 *                        standard input exits without releasing it
 *                        (abandoning the mutex)
 *   lock_probe try SECS  waits at most SECS for the lock and prints "held"
 *                        or "timed out"
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "machine_lock.h"

int main(int argc, char** argv) {
    const double timeout = argc > 2 ? atof(argv[2]) : 10.0;
    char line[16];
    const char* problem = brisalo_lock_create(NULL, timeout);
    if (problem != NULL) {
        printf("%s\n", problem);
        return 1;
    }
    switch (brisalo_lock_acquire()) {
        case BRISALO_LOCK_HELD: printf("held\n"); break;
        case BRISALO_LOCK_TIMED_OUT: printf("timed out\n"); break;
        default: printf("no lock: %s\n", brisalo_lock_problem()); return 1;
    }
    fflush(stdout);
    if (argc > 1 && strcmp(argv[1], "hold") == 0) {
        if (fgets(line, sizeof line, stdin) == NULL) return 0;
        return 0; /* exits holding it: the mutex is abandoned */
    }
    brisalo_lock_release();
    brisalo_lock_close();
    return 0;
}
