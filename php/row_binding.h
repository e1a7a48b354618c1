/*
 * Row binding for PHP token stores: the store key, read once at module
 * startup from brisalo.store_key_file (php.ini, system only), else
 * KARVEX_STORE_KEY_FILE, else /etc/karvex/store.key when it exists, and the
 * MAC of a row under it: HMAC-SHA-256 over the table's name, the row's key
 * and the token data, joined by NUL bytes. The key never reaches PHP code;
 * scripts get only MACs. The file is checked by the engine's key-file
 * reader (key_file.h), as the karvex tool checks it, and holds one key.
 */
#ifndef BRISALO_ROW_BINDING_H
#define BRISALO_ROW_BINDING_H

#include <stddef.h>

/* Module startup: reads the key (ini_path: the setting, empty or NULL when
 * unset). Returns NULL, or a line for the error log when a named or present
 * file cannot be used (binding then fails closed). */
const char* brisalo_binding_setup(const char* ini_path);

/* 1 when rows are bound, 0 when no store key is configured, -1 when the
 * configured one cannot be used. */
int brisalo_binding_state(void);

/* For phpinfo() and errors: the key file, or why binding is off. */
const char* brisalo_binding_description(void);

/* The row's MAC as 64 lower-case hexadecimal digits and a NUL in hex_out
 * (65 bytes); only when brisalo_binding_state() is 1. digits: the row's
 * digit count, or -1 for a row that keeps none. */
void brisalo_row_mac(const char* table, size_t table_length, const char* row_key,
                     size_t row_key_length, const char* token, size_t token_length, long digits,
                     char hex_out[65]);

void brisalo_binding_shutdown(void);

#endif
