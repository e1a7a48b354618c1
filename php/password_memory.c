/*
 * Derives a memory key once at startup from the state key in use, then computes hexadecimal HMAC
 * memos of a row key and password under it. A memo for a wrong password also covers a 30-second
 * time bucket. Setup must run before any memo is computed. Shutdown wipes the key and turns the
 * memory off.
 */
#include "php.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "key_file.h"
#include "key_source.h"
#include "keyed_hash.h"
#include "password_memory.h"

#define LABEL "karvex password memory"

static unsigned char memory_key[BRISALO_HMAC_SIZE];
/* Stays 0 whenever no key was derived; brisalo_memory_memo does not check it, so callers test
   brisalo_memory_usable first. */
static int usable = 0;

void brisalo_memory_setup(void) {
    const char* path = brisalo_key_file_in_use();
    struct karv_key_set keys;
    const char* label = LABEL;
    const size_t label_length = sizeof LABEL - 1;
    /* Reset first, so a later setup that finds no key leaves the memory off instead of keeping an
       earlier state. */
    usable = 0;
    if (path == NULL) return;
    if (path[0] == '\0') {
        /* The built-in default seals: so does it key the memory. */
        brisalo_hmac_joined((const unsigned char*)KARV_DEFAULT_KEY, KARV_KEY_SIZE, &label,
                            &label_length, 1, memory_key);
        usable = 1;
        return;
    }
    /* Only the first key of the file keys the memory; a file that loads with no keys leaves it
       off. */
    if (karv_key_file_load(path, &keys) == KARV_KEY_FILE_OK && keys.count > 0) {
        brisalo_hmac_joined(keys.keys[0], KARV_KEY_SIZE, &label, &label_length, 1, memory_key);
        usable = 1;
    }
    karv_key_set_wipe(&keys);
}

int brisalo_memory_usable(void) {
    return usable;
}

void brisalo_memory_memo(const char* row_key, size_t row_key_length, const char* password,
                         size_t password_length, const int64_t* wrong_at, char hex_out[65]) {
    char bucket[24];
    const char* parts[3] = {row_key, password, bucket};
    size_t lengths[3] = {row_key_length, password_length, 0};
    /* Example: wrong_at 95 gives bucket "3", so the times 90 to 119 share one memo; truncation
       also puts -29 to 29 all in bucket "0". */
    if (wrong_at != NULL) {
        /* Truncating division, as the store library divides. */
        lengths[2] = (size_t)snprintf(bucket, sizeof bucket, "%" PRId64,
                                      *wrong_at / BRISALO_WRONG_MEMORY_SECONDS);
    }
    /* Three parts when the bucket is included, two otherwise, so the two memo forms never share an
       input. */
    brisalo_hmac_joined_hex(memory_key, sizeof memory_key, parts, lengths,
                            wrong_at != NULL ? 3 : 2, hex_out);
}

void brisalo_memory_shutdown(void) {
    ZEND_SECURE_ZERO(memory_key, sizeof memory_key);
    usable = 0;
}
