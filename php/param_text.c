#include "param_text.h"

#include <string.h>

int brisalo_is_param_text(const char* text, size_t length) {
    return memchr(text, ' ', length) != NULL;
}

static int is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int32_t brisalo_read_decimal(const char* field, size_t length) {
    size_t i = 0;
    int negative = 0;
    int64_t value = 0;
    while (i < length && is_white(field[i])) ++i;
    if (i < length && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    for (; i < length && field[i] >= '0' && field[i] <= '9'; ++i) {
        value = value * 10 + (field[i] - '0');
        if (value > (int64_t)INT32_MAX + 1) value = (int64_t)INT32_MAX + 1; /* saturate */
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return (int32_t)value;
}

int brisalo_params_from_text(const char* text, size_t length,
                             unsigned char record[BRISALO_RECORD_SIZE]) {
    size_t i = 0, seed_length = 0;
    int field = 0;
    int32_t values[4] = {0, 0, 0, 0}; /* kind, algorithm, encoding, step or counter */
    const char* seed = NULL;
    while (i < length && field < 5) {
        size_t start, end;
        while (i < length && text[i] == ' ') ++i;
        if (i == length) break;
        start = i;
        while (i < length && text[i] != ' ') ++i;
        end = i;
        if (field < 4) {
            values[field] = brisalo_read_decimal(text + start, end - start);
        } else {
            /* The seed text ends at the field's end or at an embedded NUL. */
            const char* nul = memchr(text + start, '\0', end - start);
            seed = text + start;
            seed_length = nul != NULL ? (size_t)(nul - seed) : end - start;
        }
        ++field;
    }
    /* The kind byte decides, as the engine reads it, whether the fourth
     * field is a step or a counter. */
    return karv_param_record_build(record, (unsigned char)values[0], values[1], values[2],
                                   (uint32_t)values[3], seed, seed_length);
}
