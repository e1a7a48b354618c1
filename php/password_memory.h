/*
 * The password memory of a row, as the store library keeps it (its
 * store/password_memory.h defines the values), so rows move between front
 * ends: last_ok = HMAC(memory key, row key \0 password) and last_wrong =
 * HMAC(memory key, row key \0 password \0 Unix time / 30), each as 64
 * lower-case hexadecimal digits, where the memory key is
 * HMAC-SHA-256(first state key, "karvex password memory"). Derived once at
 * module startup from the state key the engine seals under; the key never
 * reaches PHP code.
 */
#ifndef BRISALO_PASSWORD_MEMORY_H
#define BRISALO_PASSWORD_MEMORY_H

#include <stddef.h>
#include <stdint.h>

/* Seconds one wrong password is remembered for: its bucket's width. */
#define BRISALO_WRONG_MEMORY_SECONDS 30

/* Module startup, after the state key is settled: derives the memory key
 * from the first state key (key_source.h). With no usable state key the
 * memory stays off and remembers nothing. */
void brisalo_memory_setup(void);

/* 1 when the memory key is derived. */
int brisalo_memory_usable(void);

/* The memo of password for row_key: last_ok's form when wrong_at is NULL,
 * else last_wrong's for the Unix time *wrong_at. Only when usable. */
void brisalo_memory_memo(const char* row_key, size_t row_key_length, const char* password,
                         size_t password_length, const int64_t* wrong_at, char hex_out[65]);

void brisalo_memory_shutdown(void);

#endif
