/*
 * Key files: the one reader of the state key file and the store key file,
 * shared by the engine, the karvex tool and the PHP extension, so that all
 * three accept and refuse the same files for the same reasons.
 *
 * A key file holds one key per line: 32 hexadecimal digits or exactly 16
 * characters, at most KARV_KEYS_MAX lines, the last line break optional
 * (a CR before each LF is allowed). It is read only when it is a regular
 * file (not through a symbolic link, never waiting on a FIFO or a device)
 * of at most KARV_KEY_FILE_MAX bytes and, on POSIX systems, when nobody but
 * its owner may write it, nobody outside its group may read it, and its
 * owner is root or the effective user. Group read stays allowed: it is how
 * a service's account gets the key.
 *
 * Every refusal is one status with one reason text (karv_key_file_reason);
 * those texts are what operators see, in the tool's messages, in PHP's
 * startup log and in phpinfo(). Plain C, so the extension compiles it with
 * its own sources; nothing allocates, and every copy of a key is wiped.
 */
#ifndef KARV_KEY_FILE_H
#define KARV_KEY_FILE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KARV_KEY_SIZE 16
#define KARV_KEYS_MAX 8
#define KARV_KEY_FILE_MAX 1024

/* The built-in key, public since it ships in every build: token data
 * sealed under it keeps no secret. */
#define KARV_DEFAULT_KEY "RiverPineCloud42"

#define KARV_STATE_KEY_ENV "KARVEX_STATE_KEY_FILE"
#define KARV_STORE_KEY_ENV "KARVEX_STORE_KEY_FILE"
#define KARV_STORE_KEY_SYSTEM_FILE "/etc/karvex/store.key"

enum karv_key_file_status {
    KARV_KEY_FILE_OK = 0,
    KARV_KEY_FILE_EMPTY_PATH,
    KARV_KEY_FILE_NOT_FOUND,
    KARV_KEY_FILE_PERMISSION_DENIED,
    KARV_KEY_FILE_SYMLINK,
    KARV_KEY_FILE_NOT_REGULAR,
    KARV_KEY_FILE_TOO_LARGE,
    KARV_KEY_FILE_READABLE_BY_OTHERS,
    KARV_KEY_FILE_WRITABLE_BY_OTHERS,
    KARV_KEY_FILE_FOREIGN_OWNER,
    KARV_KEY_FILE_UNREADABLE,
    KARV_KEY_FILE_MALFORMED,
    KARV_KEY_FILE_TOO_MANY_KEYS,
    KARV_KEY_FILE_NOT_ONE_KEY,
    KARV_KEY_FILE_STATUS_COUNT
};

/* The status's reason as operators read it ("readable by others"); "" for
 * KARV_KEY_FILE_OK. Never NULL. */
const char* karv_key_file_reason(int status);

/* The keys of one file, in file order. */
struct karv_key_set {
    uint8_t keys[KARV_KEYS_MAX][KARV_KEY_SIZE];
    size_t count;
    /* 1 when a line is the public built-in key (in either form). */
    int holds_default;
};

/* One key (a line without its line break): 1, or 0 when malformed. */
int karv_key_line_parse(const char* line, size_t length, uint8_t key[KARV_KEY_SIZE]);

/* A key file's content: KARV_KEY_FILE_OK, KARV_KEY_FILE_MALFORMED (an
 * empty content or line, a malformed line) or KARV_KEY_FILE_TOO_MANY_KEYS.
 * On failure the set is wiped and its count is 0. */
int karv_key_file_parse(const char* content, size_t length, struct karv_key_set* set);

/* Reads and parses the key file at path (KARV_KEY_FILE_EMPTY_PATH for "");
 * on failure the set is wiped and its count is 0. */
int karv_key_file_load(const char* path, struct karv_key_set* set);

/* Zeroes a key set in a way the optimiser keeps. */
void karv_key_set_wipe(struct karv_key_set* set);

/* The key file a process uses: the variable env_name's value when it is
 * set (even empty, which every reader then refuses), else system_path when
 * something exists there (in any form: then it is the operator's choice,
 * and an unusable one fails closed rather than fall back), else NULL. */
const char* karv_key_file_configured(const char* env_name, const char* system_path);

#ifdef __cplusplus
}
#endif

#endif
