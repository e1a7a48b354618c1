/*
 * The parameter record (TokenParams): 94 bytes framed by '^' that tell the
 * engine a token's kind, algorithm, seed and step or counter, passed to
 * Karv_SeedEnv and carried in token data. Its layout is described in
 * docs/token-data.md; these are its offsets, the one place they are
 * written down, and its one builder, for the engine, the tool, the test
 * dialog and the PHP extension. Multi-byte fields are little-endian.
 *
 * Plain C and header-only: front ends that link only the shared library
 * use it too.
 */
#ifndef KARV_PARAM_RECORD_H
#define KARV_PARAM_RECORD_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define KARV_PARAM_RECORD_SIZE 94
#define KARV_PARAM_OPEN_MARK 0           /* '^' */
#define KARV_PARAM_OTP_KIND 1            /* u8: 0 time-based, 1 event-based */
#define KARV_PARAM_ALGORITHM 2           /* u8: 0..6 */
#define KARV_PARAM_SEED_ENCODING 3       /* u8: 0 Base32, 1 hexadecimal */
#define KARV_PARAM_SEED_TEXT 4           /* chars, NUL-terminated */
#define KARV_PARAM_SEED_TEXT_CAPACITY 84 /* the engine reads at most this many */
#define KARV_PARAM_COUNTER 88            /* i32: event-based, the next counter */
#define KARV_PARAM_TIME_STEP 92          /* u8: time-based, seconds per step */
#define KARV_PARAM_CLOSE_MARK 93         /* '^' */
#define KARV_PARAM_MARK '^'

/* The longest seed text the builder writes: one less than the field, so
 * that the text always ends in a NUL of its own. */
#define KARV_PARAM_SEED_TEXT_MAX (KARV_PARAM_SEED_TEXT_CAPACITY - 1)

/* Fills record: the frame, kind, algorithm and encoding (each cut to a
 * byte, as given), the seed text (seed_length characters), and for kind 0
 * (time-based) step_or_counter as the time step with counter 0, for any
 * other kind as the counter with step 0. Returns 0, or -1 with the record
 * all zero when the seed text is longer than KARV_PARAM_SEED_TEXT_MAX:
 * cutting it would silently make a different seed. */
static inline int karv_param_record_build(unsigned char record[KARV_PARAM_RECORD_SIZE],
                                          int32_t kind, int32_t algorithm, int32_t encoding,
                                          uint32_t step_or_counter, const char* seed,
                                          size_t seed_length) {
    const uint32_t counter = kind == 0 ? 0u : step_or_counter;
    memset(record, 0, KARV_PARAM_RECORD_SIZE);
    if (seed_length > KARV_PARAM_SEED_TEXT_MAX) return -1;
    record[KARV_PARAM_OPEN_MARK] = KARV_PARAM_MARK;
    record[KARV_PARAM_OTP_KIND] = (unsigned char)kind;
    record[KARV_PARAM_ALGORITHM] = (unsigned char)algorithm;
    record[KARV_PARAM_SEED_ENCODING] = (unsigned char)encoding;
    if (seed_length > 0) memcpy(record + KARV_PARAM_SEED_TEXT, seed, seed_length);
    record[KARV_PARAM_COUNTER] = (unsigned char)counter;
    record[KARV_PARAM_COUNTER + 1] = (unsigned char)(counter >> 8);
    record[KARV_PARAM_COUNTER + 2] = (unsigned char)(counter >> 16);
    record[KARV_PARAM_COUNTER + 3] = (unsigned char)(counter >> 24);
    record[KARV_PARAM_TIME_STEP] = (unsigned char)(kind == 0 ? step_or_counter : 0u);
    record[KARV_PARAM_CLOSE_MARK] = KARV_PARAM_MARK;
    return 0;
}

#endif
