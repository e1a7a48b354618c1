#include "php.h"

#include <stdio.h>
#include <string.h>

#include "ext/hash/php_hash.h"
#include "ext/hash/php_hash_sha.h"
#include "key_file.h"
#include "row_binding.h"

#define KEY_SIZE KARV_KEY_SIZE
#define SHA256_BLOCK 64

static unsigned char store_key[KEY_SIZE];
static int state = 0; /* 1 bound, 0 off, -1 unusable */
static char description[PATH_MAX + 160] = "off: rows are not bound (no store key)";

/* NULL when the key was read, else why not: the key-file reader's checks,
 * and exactly one key. */
static const char* load_key(const char* path) {
    struct karv_key_set keys;
    int status;
    if (path[0] == '\0') return KARV_STORE_KEY_ENV " is set but empty";
    status = karv_key_file_load(path, &keys);
    if (status == KARV_KEY_FILE_OK && keys.count != 1) status = KARV_KEY_FILE_NOT_ONE_KEY;
    if (status == KARV_KEY_FILE_OK) memcpy(store_key, keys.keys[0], KEY_SIZE);
    karv_key_set_wipe(&keys);
    return status == KARV_KEY_FILE_OK ? NULL : karv_key_file_reason(status);
}

const char* brisalo_binding_setup(const char* ini_path) {
    static char log_line[PATH_MAX + 200];
    const char* problem;
    const char* path =
        ini_path != NULL && ini_path[0] != '\0'
            ? ini_path
            : karv_key_file_configured(KARV_STORE_KEY_ENV, KARV_STORE_KEY_SYSTEM_FILE);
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
    static const char hex_digits[] = "0123456789abcdef";
    unsigned char pad[SHA256_BLOCK], inner[32], outer[32];
    const unsigned char separator = 0;
    PHP_SHA256_CTX ctx;
    size_t i;

    memset(pad, 0x36, sizeof pad);
    for (i = 0; i < KEY_SIZE; ++i) pad[i] ^= store_key[i];
    PHP_SHA256Init(&ctx);
    PHP_SHA256Update(&ctx, pad, sizeof pad);
    PHP_SHA256Update(&ctx, (const unsigned char*)table, table_length);
    PHP_SHA256Update(&ctx, &separator, 1);
    PHP_SHA256Update(&ctx, (const unsigned char*)row_key, row_key_length);
    PHP_SHA256Update(&ctx, &separator, 1);
    PHP_SHA256Update(&ctx, (const unsigned char*)token, token_length);
    if (digits >= 0) {
        char count[24];
        const int n = snprintf(count, sizeof count, "%ld", digits);
        PHP_SHA256Update(&ctx, &separator, 1);
        PHP_SHA256Update(&ctx, (const unsigned char*)count, (size_t)n);
    }
    PHP_SHA256Final(inner, &ctx);

    memset(pad, 0x5c, sizeof pad);
    for (i = 0; i < KEY_SIZE; ++i) pad[i] ^= store_key[i];
    PHP_SHA256Init(&ctx);
    PHP_SHA256Update(&ctx, pad, sizeof pad);
    PHP_SHA256Update(&ctx, inner, sizeof inner);
    PHP_SHA256Final(outer, &ctx);

    for (i = 0; i < sizeof outer; ++i) {
        hex_out[2 * i] = hex_digits[outer[i] >> 4];
        hex_out[2 * i + 1] = hex_digits[outer[i] & 15];
    }
    hex_out[64] = '\0';
    ZEND_SECURE_ZERO(pad, sizeof pad);
    ZEND_SECURE_ZERO(inner, sizeof inner);
    ZEND_SECURE_ZERO(&ctx, sizeof ctx);
}

void brisalo_binding_shutdown(void) {
    ZEND_SECURE_ZERO(store_key, sizeof store_key);
    state = 0;
}
