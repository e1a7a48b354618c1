/*
 * Loads a set of fixed-size keys from a text file. karv_key_file_load reads the file through the
 * platform layer into a stack buffer, and karv_key_file_parse splits it into lines, each of which
 * karv_key_line_parse turns into one key given as KARV_KEY_SIZE raw characters or twice as many
 * hex digits. Any failure wipes the whole set and returns a status whose text karv_key_file_reason
 * supplies. Buffers that held key material are wiped before returning.
 */
#include "key_file.h"

#include <stdlib.h>
#include <string.h>

#include "karvex.h"
#include "platform.h"

/* The two levels make the argument expand before it is stringized, so
   NUMBER_TEXT(KARV_KEY_FILE_MAX) gives the number and not the macro's name. */
#define TEXT_OF(x) #x
#define NUMBER_TEXT(x) TEXT_OF(x)

/* Designated initialisers tie each text to its status constant whatever order the statuses are
   declared in. */
static const char* const reasons[KARV_KEY_FILE_STATUS_COUNT] = {
    [KARV_KEY_FILE_OK] = "",
    [KARV_KEY_FILE_EMPTY_PATH] = "the path is empty",
    [KARV_KEY_FILE_NOT_FOUND] = "not found",
    [KARV_KEY_FILE_PERMISSION_DENIED] = "permission denied",
    [KARV_KEY_FILE_SYMLINK] = "a symbolic link",
    [KARV_KEY_FILE_NOT_REGULAR] = "not a regular file",
    [KARV_KEY_FILE_TOO_LARGE] = "larger than " NUMBER_TEXT(KARV_KEY_FILE_MAX) " bytes",
    [KARV_KEY_FILE_READABLE_BY_OTHERS] = "readable by others",
    [KARV_KEY_FILE_WRITABLE_BY_OTHERS] = "writable by anyone but its owner",
    [KARV_KEY_FILE_FOREIGN_OWNER] = "owner is not root or you",
    [KARV_KEY_FILE_UNREADABLE] = "cannot be read",
    [KARV_KEY_FILE_MALFORMED] = "expected 32 hexadecimal digits or 16 characters on each line",
    [KARV_KEY_FILE_TOO_MANY_KEYS] = "more than " NUMBER_TEXT(KARV_KEYS_MAX) " keys",
    [KARV_KEY_FILE_NOT_ONE_KEY] = "more than one key, where one is expected",
};

const char* karv_key_file_reason(int status) {
    if (status < 0 || status >= KARV_KEY_FILE_STATUS_COUNT) return "unknown key file status";
    return reasons[status];
}

/* The empty asm with a memory clobber keeps the stores from being dropped
 * as dead. */
static void wipe(void* p, size_t n) {
    memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

void karv_key_set_wipe(struct karv_key_set* set) {
    wipe(set, sizeof *set);
}

int karv_key_line_parse(const char* line, size_t length, uint8_t key[KARV_KEY_SIZE]) {
    char hex[2 * KARV_KEY_SIZE + 1];
    int size = KARV_KEY_SIZE, ok;
    /* One "\n" and then one "\r" are stripped, so both LF and CRLF line endings are accepted. */
    if (length > 0 && line[length - 1] == '\n') --length;
    if (length > 0 && line[length - 1] == '\r') --length;
    if (length == KARV_KEY_SIZE) {
        memcpy(key, line, KARV_KEY_SIZE);
        return 1;
    }
    if (length != 2 * KARV_KEY_SIZE) return 0;
    /* hex_decode needs a NUL-terminated text, and the line is not terminated. */
    memcpy(hex, line, length);
    hex[length] = '\0';
    ok = hex_decode(hex, key, &size) == 0 && size == KARV_KEY_SIZE;
    wipe(hex, sizeof hex);
    return ok;
}

int karv_key_file_parse(const char* content, size_t length, struct karv_key_set* set) {
    size_t start = 0;
    wipe(set, sizeof *set);
    /* Dropping one trailing break keeps a final newline from being read as an empty line. Empty
       lines elsewhere, and empty content, fail as malformed because end equals start. */
    if (length > 0 && content[length - 1] == '\n') --length; /* the last line's break */
    for (;;) {
        const char* found = memchr(content + start, '\n', length - start);
        const size_t end = found != NULL ? (size_t)(found - content) : length;
        int status = KARV_KEY_FILE_OK;
        /* Checked before parsing, so no write ever goes past keys[KARV_KEYS_MAX - 1]. */
        if (set->count == KARV_KEYS_MAX)
            status = KARV_KEY_FILE_TOO_MANY_KEYS;
        else if (end == start || !karv_key_line_parse(content + start, end - start,
                                                      set->keys[set->count]))
            status = KARV_KEY_FILE_MALFORMED;
        if (status != KARV_KEY_FILE_OK) {
            wipe(set, sizeof *set);
            return status;
        }
        if (memcmp(set->keys[set->count], KARV_DEFAULT_KEY, KARV_KEY_SIZE) == 0)
            set->holds_default = 1;
        ++set->count;
        if (found == NULL) return KARV_KEY_FILE_OK;
        start = end + 1;
    }
}

int karv_key_file_load(const char* path, struct karv_key_set* set) {
    char content[KARV_KEY_FILE_MAX + 1];
    size_t length = 0;
    int status;
    wipe(set, sizeof *set);
    if (path == NULL || path[0] == '\0') return KARV_KEY_FILE_EMPTY_PATH;
    status = karv_platform_read_key_file(path, content, sizeof content, &length);
    if (status == KARV_KEY_FILE_OK) status = karv_key_file_parse(content, length, set);
    wipe(content, sizeof content);
    return status;
}

/* A set environment variable wins even if it is empty. Otherwise the system path is used if it
   exists, and NULL is returned if it does not. */
const char* karv_key_file_configured(const char* env_name, const char* system_path) {
    const char* path = getenv(env_name);
    if (path != NULL) return path;
    return karv_platform_exists(system_path) ? system_path : NULL;
}
