#include "php.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ext/hash/php_hash.h"
#include "ext/hash/php_hash_sha.h"
#include "row_binding.h"

#define KEY_SIZE 16
#define KEY_FILE_MAX 1024
#define SHA256_BLOCK 64

static unsigned char store_key[KEY_SIZE];
static int state = 0; /* 1 bound, 0 off, -1 unusable */
static char description[PATH_MAX + 160] = "off: rows are not bound (no store key)";

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* One line: 32 hexadecimal digits or 16 characters, a line break allowed. */
static int parse_key(const char* content, size_t length, unsigned char key[KEY_SIZE]) {
    size_t i;
    if (length > 0 && content[length - 1] == '\n') --length;
    if (length > 0 && content[length - 1] == '\r') --length;
    if (length == KEY_SIZE) {
        memcpy(key, content, KEY_SIZE);
        return 1;
    }
    if (length != 2 * KEY_SIZE) return 0;
    for (i = 0; i < KEY_SIZE; ++i) {
        const int hi = hex_digit(content[2 * i]), lo = hex_digit(content[2 * i + 1]);
        if (hi < 0 || lo < 0) return 0;
        key[i] = (unsigned char)(hi << 4 | lo);
    }
    return 1;
}

/* NULL when the key was read, else why not. Opened without waiting. */
static const char* load_key(const char* path) {
    char content[KEY_FILE_MAX + 1];
    struct stat st;
    ssize_t n;
    const char* problem = NULL;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? "not found" : errno == EACCES ? "permission denied"
                                                                       : strerror(errno);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return "not a regular file";
    }
    n = read(fd, content, sizeof content);
    close(fd);
    if (n < 0 || n > KEY_FILE_MAX || !parse_key(content, (size_t)n, store_key))
        problem = "expected one line of 32 hexadecimal digits or 16 characters";
    ZEND_SECURE_ZERO(content, sizeof content);
    return problem;
}

const char* brisalo_binding_setup(const char* ini_path) {
    static char log_line[PATH_MAX + 200];
    const char* path = ini_path;
    const char* problem;
    struct stat st;
    if (path == NULL || path[0] == '\0') path = getenv(BRISALO_STORE_KEY_ENV);
    if ((path == NULL || path[0] == '\0') && lstat(BRISALO_STORE_KEY_SYSTEM_FILE, &st) == 0)
        path = BRISALO_STORE_KEY_SYSTEM_FILE;
    if (path == NULL || path[0] == '\0') return NULL;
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
                     size_t row_key_length, const char* token, size_t token_length,
                     char hex_out[65]) {
    static const char digits[] = "0123456789abcdef";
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
    PHP_SHA256Final(inner, &ctx);

    memset(pad, 0x5c, sizeof pad);
    for (i = 0; i < KEY_SIZE; ++i) pad[i] ^= store_key[i];
    PHP_SHA256Init(&ctx);
    PHP_SHA256Update(&ctx, pad, sizeof pad);
    PHP_SHA256Update(&ctx, inner, sizeof inner);
    PHP_SHA256Final(outer, &ctx);

    for (i = 0; i < sizeof outer; ++i) {
        hex_out[2 * i] = digits[outer[i] >> 4];
        hex_out[2 * i + 1] = digits[outer[i] & 15];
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
