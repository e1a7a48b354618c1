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

static void store_i32_le(unsigned char* p, int32_t v) {
    uint32_t u = (uint32_t)v;
    p[0] = (unsigned char)u;
    p[1] = (unsigned char)(u >> 8);
    p[2] = (unsigned char)(u >> 16);
    p[3] = (unsigned char)(u >> 24);
}

int brisalo_params_from_text(const char* text, size_t length,
                             unsigned char record[BRISALO_RECORD_SIZE]) {
    size_t i = 0;
    int field = 0;
    memset(record, 0, BRISALO_RECORD_SIZE);
    while (i < length && field < 5) {
        size_t start, end;
        while (i < length && text[i] == ' ') ++i;
        if (i == length) break;
        start = i;
        while (i < length && text[i] != ' ') ++i;
        end = i;
        ++field;
        switch (field) {
            case 1: record[1] = (unsigned char)brisalo_read_decimal(text + start, end - start); break;
            case 2: record[2] = (unsigned char)brisalo_read_decimal(text + start, end - start); break;
            case 3: record[3] = (unsigned char)brisalo_read_decimal(text + start, end - start); break;
            case 4: {
                const int32_t n = brisalo_read_decimal(text + start, end - start);
                if (record[1] == 0) {
                    record[92] = (unsigned char)n;
                    store_i32_le(record + 88, 0);
                } else {
                    store_i32_le(record + 88, n);
                    record[92] = 0;
                }
                break;
            }
            case 5: {
                /* The seed text ends at the field's end or at an embedded NUL. */
                const char* nul = memchr(text + start, '\0', end - start);
                const size_t n = nul != NULL ? (size_t)(nul - (text + start)) : end - start;
                if (n > BRISALO_SEED_TEXT_MAX) {
                    memset(record, 0, BRISALO_RECORD_SIZE);
                    return -1;
                }
                memcpy(record + 4, text + start, n);
                record[4 + n] = '\0';
                break;
            }
        }
    }
    record[0] = '^';
    record[93] = '^';
    return 0;
}
