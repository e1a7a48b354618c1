/*
 * Brisalo: the Karvex engine's token functions for PHP scripts.
 *
 * Token data travels in PHP strings; the updated token data comes back in a
 * by-reference output variable and the engine's result code is the return
 * value. Every engine call of the four token functions is serialised across
 * the machine by one lock (machine_lock.h). The state key and the lock's
 * directory come from php.ini, since PHP-FPM clears its workers'
 * environment (key_source.h).
 */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php.h"
#include "ext/spl/spl_exceptions.h"
#include "ext/standard/info.h"
#include "zend_exceptions.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "karvex.h"
#include "key_source.h"
#include "machine_lock.h"
#include "param_text.h"
#include "password_memory.h"
#include "php_brisalo.h"
#include "row_binding.h"
#include "brisalo_arginfo.h"

#define SERIAL_COPY_MAX 100
#define SEED_COPY_MAX 200
#define TOKEN_PAD 8
/* A text that starts with '^' may be a 94-byte clear record: the engine then
 * reads its byte 93, so a working buffer never ends before that. */
#define WORK_MIN (BRISALO_RECORD_SIZE + 1)

/* PHP integers are 64-bit; the engine takes C ints. */
static int clamp_int(zend_long v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int)v;
}

static char* bounded_copy(const char* text, size_t length, size_t max) {
    const size_t n = length < max ? length : max;
    char* copy = ecalloc(1, n + 1);
    memcpy(copy, text, n);
    return copy;
}

/* A zero-filled buffer of max(length + pad, WORK_MIN) bytes holding text. */
static char* token_work(const char* text, size_t length, size_t pad) {
    size_t size = length + pad;
    char* work;
    if (size < WORK_MIN) size = WORK_MIN;
    work = ecalloc(1, size);
    memcpy(work, text, length);
    return work;
}

/* The engine reads C strings: a NUL byte would end the text early, and
 * what follows it (`<valid code>\0zz`) would pass unseen. Throws PHP 8's
 * ValueError for argument arg and returns 1 when text holds one. */
static int has_nul(const char* text, size_t length, uint32_t arg) {
    if (memchr(text, '\0', length) == NULL) return 0;
    zend_argument_value_error(arg, "must not contain any null bytes");
    return 1;
}

/* The same for token data (argument 1), except a clear record, which is
 * binary and read at its fixed length. */
static int has_nul_token(const char* token, size_t length) {
    return token[0] != '^' && has_nul(token, length, 1);
}

static void store_text(zval* out, const char* text) {
    ZEND_TRY_ASSIGN_REF_STRINGL(out, text, strlen(text));
}

/* Set when a wait for the lock ran out in this request, cleared when the
 * request ends: the request's later calls do not wait again. A login's
 * conditional write may call the engine up to 32 times, and a lock held by
 * someone else would otherwise cost it the whole timeout each time. */
static int lock_waited_out = 0;

/* Takes the machine-wide lock; when it cannot, the call runs unserialised
 * and the error log says why (once per process for a refused file, once per
 * request for a wait that ran out). */
static void lock_enter(void) {
    static pid_t refusal_logged_by = 0;
    char line[PATH_MAX + 200];
    if (lock_waited_out) return;
    switch (brisalo_lock_acquire()) {
        case BRISALO_LOCK_HELD:
            return;
        case BRISALO_LOCK_TIMED_OUT:
            lock_waited_out = 1;
            snprintf(line, sizeof line,
                     "Brisalo: lock %s still held after %.1f s; this call and the rest of this "
                     "request run unserialised, without waiting again",
                     brisalo_lock_path(), brisalo_lock_timeout());
            php_log_err(line);
            return;
        case BRISALO_LOCK_NONE:
            if (refusal_logged_by != getpid() && brisalo_lock_problem() != NULL) {
                refusal_logged_by = getpid();
                snprintf(line, sizeof line,
                         "Brisalo: lock file %s refused (%s); token calls run unserialised",
                         brisalo_lock_path(), brisalo_lock_problem());
                php_log_err(line);
            }
            return;
    }
}

PHP_FUNCTION(confirm_Brisalo_compiled) {
    char* arg = NULL;
    size_t arg_len;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "s", &arg, &arg_len) == FAILURE) RETURN_THROWS();
    RETURN_STR(strpprintf(0,
                          "Congratulations! You have successfully modified ext/%.78s/config.m4. "
                          "Module %.78s is now compiled into PHP.",
                          PHP_BRISALO_NAME, arg));
}

PHP_FUNCTION(Brisalo_SeedEnv) {
    zend_long version;
    char *serial, *seed, *serial_copy, *seed_arg;
    size_t serial_len, seed_len;
    unsigned char record[BRISALO_RECORD_SIZE];
    char token[KARV_TOKEN_BUFFER];
    zval* out;
    int rc;

    if (ZEND_NUM_ARGS() < 4) RETURN_LONG(1);
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "lssz", &version, &serial, &serial_len, &seed,
                              &seed_len, &out) == FAILURE)
        RETURN_THROWS();
    if (has_nul(serial, serial_len, 2) || has_nul(seed, seed_len, 3)) RETURN_THROWS();

    if (brisalo_is_param_text(seed, seed_len)) {
        if (brisalo_params_from_text(seed, seed_len, record) != 0) RETURN_LONG(KARV_ERR_DATA);
        seed_arg = (char*)record;
    } else {
        seed_arg = bounded_copy(seed, seed_len, SEED_COPY_MAX);
    }
    serial_copy = bounded_copy(serial, serial_len, SERIAL_COPY_MAX);
    memset(token, 0, sizeof token);

    lock_enter();
    rc = Karv_SeedEnv(clamp_int(version), serial_copy, seed_arg, token);
    if (rc == KARV_OK) store_text(out, token);
    brisalo_lock_release();

    if (seed_arg != (char*)record) {
        ZEND_SECURE_ZERO(seed_arg, strlen(seed_arg));
        efree(seed_arg);
    }
    ZEND_SECURE_ZERO(record, sizeof record);
    efree(serial_copy);
    RETURN_LONG(rc);
}

PHP_FUNCTION(Brisalo_VerifyPwd) {
    char *token, *password, *work;
    size_t token_len, password_len;
    zend_long window;
    zval* out;
    int matched = -1, rc;

    if (ZEND_NUM_ARGS() < 4) RETURN_LONG(1);
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "slsz", &token, &token_len, &window, &password,
                              &password_len, &out) == FAILURE)
        RETURN_THROWS();
    if (has_nul_token(token, token_len) || has_nul(password, password_len, 3)) RETURN_THROWS();

    if (brisalo_is_param_text(token, token_len)) {
        unsigned char record[BRISALO_RECORD_SIZE];
        if (brisalo_params_from_text(token, token_len, record) != 0) RETURN_LONG(KARV_ERR_DATA);
        work = ecalloc(1, token_len + BRISALO_RECORD_SIZE);
        memcpy(work, record, sizeof record);
        ZEND_SECURE_ZERO(record, sizeof record);
    } else {
        work = token_work(token, token_len, TOKEN_PAD);
    }

    lock_enter();
    rc = Karv_VerifyPwd(work, clamp_int(window), password, &matched);
    store_text(out, work);
    brisalo_lock_release();

    efree(work);
    RETURN_LONG(matched == 1 ? 0 : rc);
}

PHP_FUNCTION(Brisalo_SyncTime) {
    char *token, *password, *work;
    size_t token_len, password_len;
    zval* out;
    int rc;

    if (ZEND_NUM_ARGS() < 3) RETURN_LONG(1);
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "ssz", &token, &token_len, &password,
                              &password_len, &out) == FAILURE)
        RETURN_THROWS();
    if (has_nul_token(token, token_len) || has_nul(password, password_len, 2)) RETURN_THROWS();

    work = token_work(token, token_len, TOKEN_PAD);
    lock_enter();
    rc = Karv_SyncTime(work, password);
    store_text(out, work);
    brisalo_lock_release();
    efree(work);
    RETURN_LONG(rc);
}

PHP_FUNCTION(Brisalo_UnLocked) {
    char *token, *password, *work;
    size_t token_len, password_len;
    zend_long window;
    zval* out;
    int rc;

    if (ZEND_NUM_ARGS() < 4) RETURN_LONG(1);
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "slsz", &token, &token_len, &window, &password,
                              &password_len, &out) == FAILURE)
        RETURN_THROWS();
    if (has_nul_token(token, token_len) || has_nul(password, password_len, 3)) RETURN_THROWS();

    work = token_work(token, token_len, TOKEN_PAD);
    lock_enter();
    rc = Karv_UnLocked(work, clamp_int(window), password);
    store_text(out, work);
    brisalo_lock_release();
    efree(work);
    RETURN_LONG(rc);
}

PHP_FUNCTION(Brisalo_SetUTCYear) {
    zend_long year;
    if (ZEND_NUM_ARGS() < 1) RETURN_LONG(1);
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "l", &year) == FAILURE) RETURN_THROWS();
    /* Outside the lock: the year is per process and applies to this
     * process's next token function. */
    Karv_TotpSetUTCyear(clamp_int(year));
}

/* System settings only: a script must not choose the key or the lock. */
PHP_INI_BEGIN()
PHP_INI_ENTRY("brisalo.state_key_file", "", PHP_INI_SYSTEM, NULL)
PHP_INI_ENTRY("brisalo.lock_dir", "", PHP_INI_SYSTEM, NULL)
PHP_INI_ENTRY("brisalo.lock_timeout", "10", PHP_INI_SYSTEM, NULL)
PHP_INI_ENTRY("brisalo.store_key_file", "", PHP_INI_SYSTEM, NULL)
PHP_INI_END()

PHP_FUNCTION(Brisalo_RowMac) {
    char *table, *row_key, *token;
    size_t table_len, row_key_len, token_len;
    char mac[65];
    zend_long digits = 0;
    bool digits_null = 1;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "sss|l!", &table, &table_len, &row_key,
                              &row_key_len, &token, &token_len, &digits, &digits_null) == FAILURE)
        RETURN_THROWS();
    if (has_nul(table, table_len, 1) || has_nul(row_key, row_key_len, 2) ||
        has_nul(token, token_len, 3))
        RETURN_THROWS();
    switch (brisalo_binding_state()) {
        case 0:
            RETURN_NULL();
        case 1:
            brisalo_row_mac(table, table_len, row_key, row_key_len, token, token_len,
                            digits_null ? -1 : (long)digits, mac);
            RETURN_STRINGL(mac, 64);
        default:
            /* A store key was named but cannot be used: fail closed. */
            zend_throw_exception(spl_ce_RuntimeException, brisalo_binding_description(), 0);
            RETURN_THROWS();
    }
}

PHP_FUNCTION(Brisalo_PasswordMemo) {
    char *row_key, *password;
    size_t row_key_len, password_len;
    char memo[65];
    zend_long wrong_at = 0;
    bool wrong_at_null = 1;
    int64_t at;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "ss|l!", &row_key, &row_key_len, &password,
                              &password_len, &wrong_at, &wrong_at_null) == FAILURE)
        RETURN_THROWS();
    if (has_nul(row_key, row_key_len, 1) || has_nul(password, password_len, 2)) RETURN_THROWS();
    if (!brisalo_memory_usable()) RETURN_NULL();
    at = (int64_t)wrong_at;
    brisalo_memory_memo(row_key, row_key_len, password, password_len,
                        wrong_at_null ? NULL : &at, memo);
    RETURN_STRINGL(memo, 64);
}

PHP_MINIT_FUNCTION(brisalo) {
    const char* line;
    REGISTER_INI_ENTRIES();
    line = brisalo_lock_create(INI_STR("brisalo.lock_dir"),
                               zend_ini_double("brisalo.lock_timeout",
                                               sizeof "brisalo.lock_timeout" - 1, 0));
    if (line != NULL) php_log_err((char*)line);
    /* Settling the key makes one engine call: under the lock like any. */
    lock_enter();
    line = brisalo_key_setup(INI_STR("brisalo.state_key_file"));
    brisalo_lock_release();
    if (line != NULL) php_log_err((char*)line);
    brisalo_memory_setup();
    line = brisalo_binding_setup(INI_STR("brisalo.store_key_file"));
    if (line != NULL) php_log_err((char*)line);
    return SUCCESS;
}

PHP_MSHUTDOWN_FUNCTION(brisalo) {
    brisalo_lock_close();
    brisalo_binding_shutdown();
    brisalo_memory_shutdown();
    UNREGISTER_INI_ENTRIES();
    return SUCCESS;
}

/* A base year set in one request must never reach the next request that
 * this process serves: the next user's password would be refused and a
 * failure booked against them. The next request waits for the lock again. */
PHP_RSHUTDOWN_FUNCTION(brisalo) {
    Karv_TotpSetUTCyear(1970);
    lock_waited_out = 0;
    return SUCCESS;
}

PHP_MINFO_FUNCTION(brisalo) {
    char timeout[32];
    snprintf(timeout, sizeof timeout, "%.1f s", brisalo_lock_timeout());
    php_info_print_table_start();
    php_info_print_table_header(2, "Brisalo support", "enabled");
    php_info_print_table_row(2, "State key", brisalo_key_origin());
    php_info_print_table_row(2, "State key status", brisalo_key_state());
    php_info_print_table_row(2, "Row binding", brisalo_binding_description());
    php_info_print_table_row(2, "Lock file", brisalo_lock_path());
    php_info_print_table_row(2, "Lock timeout", timeout);
    php_info_print_table_end();
}

zend_module_entry brisalo_module_entry = {
    STANDARD_MODULE_HEADER,
    PHP_BRISALO_NAME,
    brisalo_functions,
    PHP_MINIT(brisalo),
    PHP_MSHUTDOWN(brisalo),
    NULL,
    PHP_RSHUTDOWN(brisalo),
    PHP_MINFO(brisalo),
    PHP_BRISALO_VERSION,
    STANDARD_MODULE_PROPERTIES,
};

#ifdef COMPILE_DL_BRISALO
ZEND_GET_MODULE(brisalo)
#endif
