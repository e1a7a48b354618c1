/*
 * Holds the store key, read once at module startup, and computes row MACs under it. It also keeps
 * a three-way state and a readable description for reporting. Setup uses the ini path, else the
 * configured default, and loads exactly one key. If that fails it marks binding unusable and
 * returns a log line; shutdown wipes the key and turns binding off.
 */
#include "php.h"

#include <stdio.h>
#include <string.h>

#include "key_file.h"
#include "keyed_hash.h"
#include "row_binding.h"

#define KEY_SIZE KARV_KEY_SIZE

static unsigned char store_key[KEY_SIZE];
static int state = 0; /* 1 bound, 0 off, -1 unusable */
/* This text stays when no key file is configured at all. */
static char description[PATH_MAX + 160] = "off: rows are not bound (no store key)";

/* NULL when the key was read, else why not: the key-file reader's checks,
 * and exactly one key. */
static const char* load_key(const char* path) {
    struct karv_key_set keys;
    int status;
    if (path[0] == '\0') return KARV_STORE_KEY_ENV " is set but empty";
    status = karv_key_file_load(path, &keys);
    /* A file that reads cleanly but holds zero keys or several keys is refused here. */
    if (status == KARV_KEY_FILE_OK && keys.count != 1) status = KARV_KEY_FILE_NOT_ONE_KEY;
    /* Copied before the wipe below, which clears the loaded set in every case. */
    if (status == KARV_KEY_FILE_OK) memcpy(store_key, keys.keys[0], KEY_SIZE);
    karv_key_set_wipe(&keys);
    return status == KARV_KEY_FILE_OK ? NULL : karv_key_file_reason(status);
}

const char* brisalo_binding_setup(const char* ini_path) {
    /* Static so the returned pointer outlives the call; each failing setup overwrites it. */
    static char log_line[PATH_MAX + 200];
    const char* problem;
    const char* path =
        ini_path != NULL && ini_path[0] != '\0'
            ? ini_path
            : karv_key_file_configured(KARV_STORE_KEY_ENV, KARV_STORE_KEY_SYSTEM_FILE);
    /* No path configured: state and description keep their values and nothing is logged. */
    if (path == NULL) return NULL;
    problem = load_key(path);
    if (problem != NULL) {
        state = -1;
        snprintf(description, sizeof description, "unusable: store key file %s: %s", path, problem);
        snprintf(log_line, sizeof log_line,
                 "Brisalo: store key file %s cannot be used (%s); Brisalo_RowMac throws", path,
                 problem);
        return log_line;
    }
    state = 1;
    snprintf(description, sizeof description, "on (store key %s)", path);
    return NULL;
}

int brisalo_binding_state(void) {
    return state;
}

const char* brisalo_binding_description(void) {
    return description;
}

void brisalo_row_mac(const char* table, size_t table_length, const char* row_key,
                     size_t row_key_length, const char* token, size_t token_length, long digits,
                     char hex_out[65]) {
    char count[24];
    const char* parts[4] = {table, row_key, token, count};
    size_t lengths[4] = {table_length, row_key_length, token_length, 0};
    /* digits -1 leaves out the fourth part, so the MAC covers three parts; digits 6 appends the
       text "6". */
    if (digits >= 0) lengths[3] = (size_t)snprintf(count, sizeof count, "%ld", digits);
    brisalo_hmac_joined_hex(store_key, KEY_SIZE, parts, lengths, digits >= 0 ? 4 : 3, hex_out);
}

void brisalo_binding_shutdown(void) {
    ZEND_SECURE_ZERO(store_key, sizeof store_key);
    state = 0;
}
