#include "key_source.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "karvex.h"

/* A seed the engine accepts; enrolling it with no output buffer makes the
 * engine seal once, which reads the key. */
#define PROBE_SERIAL "KEYCHECK"
#define PROBE_SEED "3132333435363738393031323334353637383930"

static char key_path[PATH_MAX]; /* empty: the built-in default */
static char key_state[128] = "usable";
static char log_line[PATH_MAX + 256];

/* Why path cannot be a key file, or NULL when it opens as a regular file.
 * Opened without waiting, so a FIFO cannot hang module startup. */
static const char* file_problem(const char* path) {
    struct stat st;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return "not found";
        if (errno == EACCES) return "permission denied";
        return strerror(errno);
    }
    const int regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return regular ? NULL : "not a regular file";
}

const char* brisalo_key_setup(const char* ini_path) {
    const char* path = ini_path;
    const char* problem;
    struct stat st;
    if (path == NULL || path[0] == '\0') path = getenv(BRISALO_KEY_ENV);
    /* The engine's own choice when nothing names a file: the system's. */
    if ((path == NULL || path[0] == '\0') && lstat(BRISALO_KEY_SYSTEM_FILE, &st) == 0)
        path = BRISALO_KEY_SYSTEM_FILE;
    if (path != NULL && path[0] != '\0') {
        if (strlen(path) >= sizeof key_path) {
            snprintf(key_state, sizeof key_state, "path too long");
            snprintf(log_line, sizeof log_line,
                     "Brisalo: the state key file's path is too long; every token call fails");
            setenv(BRISALO_KEY_ENV, "", 1); /* the engine fails closed on an empty path */
            return log_line;
        }
        strcpy(key_path, path);
        setenv(BRISALO_KEY_ENV, key_path, 1);
    } else {
        key_path[0] = '\0';
    }

    problem = key_path[0] != '\0' ? file_problem(key_path) : NULL;
    if (Karv_SeedEnv(2, PROBE_SERIAL, PROBE_SEED, NULL) != KARV_OK && problem == NULL)
        problem = "expected 32 hexadecimal digits or 16 characters on each line";
    if (problem != NULL) {
        snprintf(key_state, sizeof key_state, "unusable: %s", problem);
        snprintf(log_line, sizeof log_line,
                 "Brisalo: state key file %s cannot be used (%s); every token call fails "
                 "with 0xF00001",
                 key_path, problem);
        return log_line;
    }
    if (key_path[0] == '\0') {
        snprintf(key_state, sizeof key_state, "usable, but public");
        snprintf(log_line, sizeof log_line,
                 "Brisalo: the built-in default state key is in use; it is public, so token "
                 "data sealed under it keeps no secret: set brisalo.state_key_file");
        return log_line;
    }
    return NULL;
}

const char* brisalo_key_origin(void) {
    return key_path[0] != '\0' ? key_path : BRISALO_KEY_DEFAULT_TEXT;
}

const char* brisalo_key_state(void) {
    return key_state;
}
