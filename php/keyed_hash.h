/*
 * HMAC-SHA-256 over texts joined by NUL bytes, as the store's columns hold
 * it (a row's MAC, the password memory): the one keyed hash of the
 * extension, on PHP's own SHA-256. Keys up to one block (64 bytes).
 */
#ifndef BRISALO_KEYED_HASH_H
#define BRISALO_KEYED_HASH_H

#include <stddef.h>

#define BRISALO_HMAC_SIZE 32

/* HMAC(key, parts[0] \0 parts[1] \0 ... parts[count-1]) into out. */
void brisalo_hmac_joined(const unsigned char* key, size_t key_length, const char* const parts[],
                         const size_t lengths[], size_t count,
                         unsigned char out[BRISALO_HMAC_SIZE]);

/* The same as 64 lower-case hexadecimal digits and a NUL. */
void brisalo_hmac_joined_hex(const unsigned char* key, size_t key_length,
                             const char* const parts[], const size_t lengths[], size_t count,
                             char hex_out[2 * BRISALO_HMAC_SIZE + 1]);

#endif
