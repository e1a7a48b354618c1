/*
 * The five-field parameter text of the Brisalo functions: "kind algorithm
 * encoding step-or-counter seed", separated by runs of spaces, turned into a
 * 94-byte parameter record framed by '^'.
 *
 * Kept free of PHP so that it can be tested and fuzzed on its own.
 */
#ifndef BRISALO_PARAM_TEXT_H
#define BRISALO_PARAM_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include "param_record.h"

#define BRISALO_RECORD_SIZE KARV_PARAM_RECORD_SIZE
#define BRISALO_SEED_TEXT_MAX KARV_PARAM_SEED_TEXT_MAX

/* True when text (length bytes, NULs allowed) contains a space. */
int brisalo_is_param_text(const char* text, size_t length);

/* Lenient decimal: leading white space, an optional sign, digits up to the
 * first non-digit; no digits give 0; values beyond the signed 32-bit range
 * give its nearest end. */
int32_t brisalo_read_decimal(const char* field, size_t length);

/* Fills record from the text. Returns 0, or -1 when the seed field is longer
 * than BRISALO_SEED_TEXT_MAX characters (the record is then all zero):
 * cutting it would silently make a different seed. */
int brisalo_params_from_text(const char* text, size_t length,
                             unsigned char record[BRISALO_RECORD_SIZE]);

#endif
