/*
 * Settles once, at startup, which key file the engine seals under, and keeps the outcome in static
 * buffers for the accessors below, which are meaningful only after brisalo_key_setup has run.
 * Setup takes the ini path, else the configured file, checks it with the engine's own key-file
 * reader, and publishes the result through the environment variable. It then makes the engine read
 * its key by enrolling a probe seed, and returns a log line for any failure or public key.
 */
#include "key_source.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "karvex.h"
#include "key_file.h"
#include "platform.h"

/* A seed the engine accepts; enrolling it with no output buffer makes the
 * engine seal once, which reads the key. */
#define PROBE_SERIAL "KEYCHECK"
#define PROBE_SEED "3132333435363738393031323334353637383930"

static char key_path[PATH_MAX]; /* empty: the built-in default */
static const char* key_origin = BRISALO_KEY_DEFAULT_TEXT;
static char key_state[128] = "usable";
static char log_line[PATH_MAX + 256];
static int key_usable = 0;

/* Why the key file cannot be used, or NULL; *holds_default set when it can. */
static const char* file_problem(const char* path, int* holds_default) {
    struct karv_key_set keys;
    /* The key set is loaded only to learn the status and whether it holds the default; it is wiped
       at once so no key bytes stay on the stack. */
    const int status = karv_key_file_load(path, &keys);
    *holds_default = keys.holds_default;
    karv_key_set_wipe(&keys);
    return status == KARV_KEY_FILE_OK ? NULL : karv_key_file_reason(status);
}

const char* brisalo_key_setup(const char* ini_path) {
    const char* problem = NULL;
    int holds_default = 0;
    const char* path = ini_path != NULL && ini_path[0] != '\0'
                           ? ini_path
                           : karv_key_file_configured(KARV_STATE_KEY_ENV,
                                                      karv_platform_system_state_key_file());
    if (path != NULL) {
        /* The engine reads what is settled here, with the same reader; an
         * empty name makes it fail closed. */
        if (path[0] == '\0') {
            key_origin = "(empty)";
            problem = KARV_STATE_KEY_ENV " is set but empty";
        } else if (strlen(path) >= sizeof key_path) {
            key_origin = "(path too long)";
            problem = "path too long";
        } else {
            strcpy(key_path, path);
            key_origin = key_path;
            problem = file_problem(key_path, &holds_default);
        }
        /* Overwrites any inherited value, so the engine reads exactly the file checked here, or an
           empty name after a failure. */
        setenv(KARV_STATE_KEY_ENV, problem == NULL ? key_path : "", 1);
    }
    /* Runs even with no file configured, so the engine also reads the built-in default; a file
       problem found earlier keeps its own, more specific reason. */
    if (Karv_SeedEnv(2, PROBE_SERIAL, PROBE_SEED, NULL) != KARV_OK && problem == NULL)
        problem = "refused by the engine";
    key_usable = problem == NULL;
    if (problem != NULL) {
        snprintf(key_state, sizeof key_state, "unusable: %s", problem);
        snprintf(log_line, sizeof log_line,
                 "Brisalo: state key file %s cannot be used (%s); every token call fails "
                 "with 0xF00001",
                 key_origin, problem);
        return log_line;
    }
    /* No ini setting and no configured file: key_path stays empty, so brisalo_key_file_in_use
       returns "" for the built-in default. */
    if (path == NULL) {
        snprintf(key_state, sizeof key_state, "usable, but public");
        snprintf(log_line, sizeof log_line,
                 "Brisalo: the built-in default state key is in use; it is public, so token "
                 "data sealed under it keeps no secret: set brisalo.state_key_file");
        return log_line;
    }
    if (holds_default) {
        snprintf(key_state, sizeof key_state, "usable, but holds the public built-in key");
        snprintf(log_line, sizeof log_line,
                 "Brisalo: state key file %s holds the public built-in key; token data sealed "
                 "under it keeps no secret: make a key with karvex keygen",
                 key_path);
        return log_line;
    }
    return NULL;
}

const char* brisalo_key_origin(void) {
    return key_origin;
}

const char* brisalo_key_state(void) {
    return key_state;
}

const char* brisalo_key_file_in_use(void) {
    return key_usable ? key_path : NULL;
}
