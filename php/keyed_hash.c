/*
 * Computes HMAC-SHA-256 by hand on PHP's SHA-256: an inner hash over the key XORed into a 0x36 pad
 * followed by the parts, then an outer hash over a 0x5c pad and the inner digest. The hex form
 * wraps it, and every buffer derived from the key is zeroed before return.
 */
#include "php.h"

#include <string.h>

#include "ext/hash/php_hash.h"
#include "ext/hash/php_hash_sha.h"
#include "keyed_hash.h"

#define SHA256_BLOCK 64

void brisalo_hmac_joined(const unsigned char* key, size_t key_length, const char* const parts[],
                         const size_t lengths[], size_t count,
                         unsigned char out[BRISALO_HMAC_SIZE]) {
    unsigned char pad[SHA256_BLOCK], inner[BRISALO_HMAC_SIZE];
    const unsigned char separator = 0;
    PHP_SHA256_CTX ctx;
    size_t i;

    memset(pad, 0x36, sizeof pad);
    /* Only the first 64 key bytes are used; shorter keys are zero-padded because the pad starts as
       all 0x36. */
    for (i = 0; i < key_length && i < SHA256_BLOCK; ++i) pad[i] ^= key[i];
    PHP_SHA256Init(&ctx);
    PHP_SHA256Update(&ctx, pad, sizeof pad);
    for (i = 0; i < count; ++i) {
        /* One zero byte goes between parts only: parts "a" and "b" hash as "a\0b". */
        if (i > 0) PHP_SHA256Update(&ctx, &separator, 1);
        PHP_SHA256Update(&ctx, (const unsigned char*)parts[i], lengths[i]);
    }
    PHP_SHA256Final(inner, &ctx);

    memset(pad, 0x5c, sizeof pad);
    for (i = 0; i < key_length && i < SHA256_BLOCK; ++i) pad[i] ^= key[i];
    PHP_SHA256Init(&ctx);
    PHP_SHA256Update(&ctx, pad, sizeof pad);
    PHP_SHA256Update(&ctx, inner, sizeof inner);
    PHP_SHA256Final(out, &ctx);

    ZEND_SECURE_ZERO(pad, sizeof pad);
    ZEND_SECURE_ZERO(inner, sizeof inner);
    ZEND_SECURE_ZERO(&ctx, sizeof ctx);
}

void brisalo_hmac_joined_hex(const unsigned char* key, size_t key_length,
                             const char* const parts[], const size_t lengths[], size_t count,
                             char hex_out[2 * BRISALO_HMAC_SIZE + 1]) {
    static const char hex_digits[] = "0123456789abcdef";
    unsigned char mac[BRISALO_HMAC_SIZE];
    size_t i;
    brisalo_hmac_joined(key, key_length, parts, lengths, count, mac);
    for (i = 0; i < sizeof mac; ++i) {
        /* High nibble first: byte 0xA7 becomes "a7". */
        hex_out[2 * i] = hex_digits[mac[i] >> 4];
        hex_out[2 * i + 1] = hex_digits[mac[i] & 15];
    }
    hex_out[2 * BRISALO_HMAC_SIZE] = '\0';
    ZEND_SECURE_ZERO(mac, sizeof mac);
}
