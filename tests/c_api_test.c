/*
 * The exported interface exercised from plain C, linked against
 * libKarvex.x64.so: frame checks and their codes, enrolment lengths, the
 * token buffer's guard bytes and the base-year rules.
 *
 * Usage: c_api_test            (default state key)
 *        c_api_test key-unusable  (KARVEX_STATE_KEY_FILE names a bad file)
 *        c_api_test other-key FIXTURE  (a valid key other than the default)
 */
#include <stdio.h>
#include <string.h>

#include "karvex.h"

/* Totals across every check; main exits with 1 unless at least one passed and none failed. */
static int passed, failed;

/* Both sides widen to long long, so sizes, chars and result codes compare alike; the do-while
   makes the macro a single statement, as needed after an if without braces. */
#define CHECK_EQ(actual, expected, what)                                                           \
    do {                                                                                           \
        long long a_ = (long long)(actual), e_ = (long long)(expected);                            \
        if (a_ == e_) {                                                                            \
            ++passed;                                                                              \
        } else {                                                                                   \
            ++failed;                                                                              \
            printf("FAIL %s:%d %s: got 0x%llx, expected 0x%llx\n", __FILE__, __LINE__, (what), a_, \
                   e_);                                                                            \
        }                                                                                          \
    } while (0)

static const char* const kSeed40 = "3132333435363738393031323334353637383930";

/* A clear parameter record with a Base32 seed. */
static void make_record(char* r, int kind, int algorithm, int encoding, const char* seed,
                        int time_step) {
    /* The zero fill leaves every seed byte past the text at 0, and strncpy copies at most 83
       characters, so bytes 87 to 91 always stay 0 and end the seed text. */
    memset(r, 0, 94);
    r[0] = '^';
    r[1] = (char)kind;
    r[2] = (char)algorithm;
    r[3] = (char)encoding;
    strncpy(r + 4, seed, 83);
    /* Byte 92 holds the time step and byte 93 the closing '^', 94 bytes in all. */
    r[92] = (char)time_step;
    r[93] = '^';
}

static void enrol(int version, char* token) {
    /* The buffer is cleared, then kSeed40 is sealed for serial SN0001 and the result counted as a
       check. */
    memset(token, 0, KARV_TOKEN_BUFFER);
    CHECK_EQ(Karv_SeedEnv(version, "SN0001", kSeed40, token), KARV_OK, "enrol");
}

static void test_version_and_base_year(void) {
    char token[KARV_TOKEN_BUFFER];
    /* matched starts at 7, a value no call writes, so any write shows. */
    int matched = 7;
    CHECK_EQ(strcmp(Karv_GetVer(), "V1.0.1"), 0, "version text");
    /* Both years return 0, so the result alone does not tell whether a year was taken. */
    CHECK_EQ(Karv_TotpSetUTCyear(1969), 0, "1969 ignored, result 0");
    CHECK_EQ(Karv_TotpSetUTCyear(2007), 0, "2007 accepted");
    enrol(2, token);
    /* The null-argument return skips the common exit ... */
    CHECK_EQ(Karv_VerifyPwd(token, 2, "123456", NULL), KARV_ERR_NULL_ARG, "null matched");
    CHECK_EQ(Karv_VerifyPwd(NULL, 2, "123456", &matched), KARV_ERR_NULL_ARG, "null token");
    CHECK_EQ(Karv_VerifyPwd(token, 2, NULL, &matched), KARV_ERR_NULL_ARG, "null password");
    CHECK_EQ(matched, 7, "matched untouched on null return");
}

struct FrameCase {
    const char* what;
    int call; /* 0 verify, 1 sync, 2 unlock */
    int version;
    int window;
    const char* password;
    int expected;
};

static void test_frame_checks(void) {
    /* "length before window" pairs a 4-digit password with the bad window 3 and expects the length
       code, so length is checked first; sync and unlock refuse version-1 tokens. */
    static const struct FrameCase cases[] = {
        {"verify 4 digits", 0, 2, 2, "1234", KARV_ERR_OTP_LENGTH},
        {"verify 9 digits", 0, 2, 2, "123456789", KARV_ERR_OTP_LENGTH},
        {"sync 4 digits", 1, 2, 0, "1234", KARV_ERR_OTP_LENGTH},
        {"sync 9 digits", 1, 2, 0, "123456789", KARV_ERR_OTP_LENGTH},
        {"unlock 4 digits", 2, 2, 10, "1234", KARV_ERR_OTP_LENGTH},
        {"unlock 9 digits", 2, 2, 10, "123456789", KARV_ERR_OTP_LENGTH},
        {"length before window", 0, 2, 3, "1234", KARV_ERR_OTP_LENGTH},
        {"window 1", 0, 2, 1, "123456", KARV_ERR_WINDOW},
        {"window 3", 0, 2, 3, "123456", KARV_ERR_WINDOW},
        {"window 20", 0, 2, 20, "123456", KARV_ERR_WINDOW},
        {"window -2", 0, 2, -2, "123456", KARV_ERR_WINDOW},
        {"sync version 1", 1, 1, 0, "123456", KARV_ERR_NEED_V2},
        {"unlock version 1", 2, 1, 10, "123456", KARV_ERR_NEED_V2},
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const struct FrameCase* c = &cases[i];
        char token[KARV_TOKEN_BUFFER], before[KARV_TOKEN_BUFFER];
        int matched = 7, rc;
        /* Each case enrols a fresh token, then checks the code, that the buffer is unchanged and
           that matched is still 7. */
        enrol(c->version, token);
        memcpy(before, token, sizeof token);
        Karv_TotpSetUTCyear(2007);
        if (c->call == 0)
            rc = Karv_VerifyPwd(token, c->window, c->password, &matched);
        else if (c->call == 1)
            rc = Karv_SyncTime(token, c->password);
        else
            rc = Karv_UnLocked(token, c->window, c->password);
        CHECK_EQ(rc, c->expected, c->what);
        /* memcmp covers the whole buffer, the bytes after the terminator included. */
        CHECK_EQ(memcmp(before, token, sizeof token), 0, c->what);
        CHECK_EQ(matched, 7, c->what);
    }
}

static void test_short_and_damaged_texts(void) {
    /* Empty, short and non-token texts fail with KARV_ERR_DATA in all three calls. */
    const char* texts[] = {"", "hello", "QUJD", "^not a record"};
    size_t i;
    int matched = 7;
    for (i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
        char token[KARV_TOKEN_BUFFER] = {0};
        strcpy(token, texts[i]);
        CHECK_EQ(Karv_VerifyPwd(token, 2, "123456", &matched), KARV_ERR_DATA, texts[i]);
        CHECK_EQ(Karv_SyncTime(token, "123456"), KARV_ERR_DATA, texts[i]);
        CHECK_EQ(Karv_UnLocked(token, 2, "123456"), KARV_ERR_DATA, texts[i]);
    }
    {
        char token[KARV_TOKEN_BUFFER];
        enrol(2, token);
        token[10] = token[10] == 'A' ? 'B' : 'A'; /* first cipher block: the magic */
        CHECK_EQ(Karv_VerifyPwd(token, 2, "123456", &matched), KARV_ERR_DATA, "altered magic");
    }
    {
        /* Line breaks only, in a buffer sized exactly: nothing decodes. */
        char breaks[301];
        memset(breaks, '\n', 300);
        breaks[300] = 0;
        CHECK_EQ(Karv_VerifyPwd(breaks, 2, "123456", &matched), KARV_ERR_DATA, "line breaks");
        CHECK_EQ(Karv_SyncTime(breaks, "123456"), KARV_ERR_DATA, "line breaks");
        CHECK_EQ(Karv_UnLocked(breaks, 2, "123456"), KARV_ERR_DATA, "line breaks");
        /* None of the three calls wrote into the buffer. */
        CHECK_EQ(breaks[0] == '\n' && breaks[299] == '\n' && breaks[300] == 0, 1, "untouched");
    }
    /* A null token or password gives KARV_ERR_NULL_ARG for sync and unlock, as it does for verify. */
    CHECK_EQ(Karv_SyncTime(NULL, "123456"), KARV_ERR_NULL_ARG, "sync null token");
    CHECK_EQ(Karv_UnLocked(NULL, 2, "123456"), KARV_ERR_NULL_ARG, "unlock null token");
    {
        char token[KARV_TOKEN_BUFFER];
        enrol(2, token);
        CHECK_EQ(Karv_SyncTime(token, NULL), KARV_ERR_NULL_ARG, "sync null password");
        CHECK_EQ(Karv_UnLocked(token, 2, NULL), KARV_ERR_NULL_ARG, "unlock null password");
    }
}

struct SeedCase {
    const char* what;
    int version;
    const char* serial;
    const char* seed; /* NULL-able */
    int expected;
    size_t length; /* of the token text on success */
};

static void test_seed_env(void) {
    /* The cases fix the check order: serial "ABC" with a null seed and version 7 gives the serial
       code, and a good serial with a null seed gives the data code before the bad version is seen.
       Version-1 text is 20 characters shorter than version 2; hex seeds of 16 and 62 characters
       pass, while 15, 17, 64 and one holding 'g' fail. */
    static const struct SeedCase cases[] = {
        {"v2 plain 40", 2, "SN01", "3132333435363738393031323334353637383930", KARV_OK, 256},
        {"v1 plain 40", 1, "SN01", "3132333435363738393031323334353637383930", KARV_OK, 236},
        {"serial ABC, null seed, version 7", 7, "ABC", NULL, KARV_ERR_SERIAL, 0},
        {"null serial", 7, NULL, NULL, KARV_ERR_SERIAL, 0},
        {"null seed, version 7", 7, "SN01", NULL, KARV_ERR_DATA, 0},
        {"version 3", 3, "SN01", "3132333435363738393031323334353637383930", KARV_ERR_VERSION, 0},
        {"version 0", 0, "SN01", "3132333435363738393031323334353637383930", KARV_ERR_VERSION, 0},
        {"15 chars", 2, "SN01", "313233343536373", KARV_ERR_DATA, 0},
        {"16 chars", 2, "SN01", "3132333435363738", KARV_OK, 256},
        {"17 chars", 2, "SN01", "31323334353637383", KARV_ERR_DATA, 0},
        {"with g", 2, "SN01", "3132333435363738393g", KARV_ERR_DATA, 0},
        {"62 chars", 2, "SN01", "31323334353637383930313233343536373839303132333435363738393031",
         KARV_OK, 256},
        {"64 chars", 2, "SN01", "3132333435363738393031323334353637383930313233343536373839303132",
         KARV_ERR_DATA, 0},
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const struct SeedCase* c = &cases[i];
        char token[KARV_TOKEN_BUFFER];
        /* Starting from '#', success must leave the byte after the terminator as '#' and failure
           must leave the first byte as '#'. */
        memset(token, '#', sizeof token);
        CHECK_EQ(Karv_SeedEnv(c->version, c->serial, c->seed, token), c->expected, c->what);
        if (c->expected == KARV_OK) {
            CHECK_EQ(strlen(token), c->length, c->what);
            CHECK_EQ(token[c->length + 1], '#', "nothing written after the NUL");
        } else {
            CHECK_EQ(token[0], '#', "token_out untouched on failure");
        }
    }
    /* A null output buffer is accepted and still returns KARV_OK. */
    CHECK_EQ(Karv_SeedEnv(2, "SN01", kSeed40, NULL), KARV_OK, "null token_out");
}

struct RecordCase {
    const char* what;
    int version, kind, algorithm, encoding;
    const char* seed;
    int expected;
    size_t length;
};

static void test_seed_env_records(void) {
    /* A record adds 128 characters to the token text, 384 for version 2 and 364 for version 1; the
       last three cases show kind and encoding are checked before the algorithm. */
    static const struct RecordCase cases[] = {
        {"v2 base32 20 bytes", 2, 0, 2, 0, "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", KARV_OK, 384},
        {"v1 with record", 1, 0, 0, 0, "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", KARV_OK, 364},
        {"base32 8 bytes", 2, 1, 0, 0, "GEZDGNBVGY3TQ===", KARV_OK, 384},
        {"base32 7 bytes", 2, 1, 0, 0, "GEZDGNBVGY3Q====", KARV_ERR_DATA, 0},
        {"base32 31 bytes", 2, 0, 0, 0,
         "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGE======", KARV_OK, 384},
        {"base32 32 bytes", 2, 0, 0, 0,
         "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA====", KARV_ERR_DATA, 0},
        {"base32 lower case", 2, 0, 0, 0, "gezdgnbvgy3tqojqgezdgnbvgy3tqojq", KARV_ERR_DATA, 0},
        {"hex 63 chars", 2, 0, 0, 1,
         "313233343536373839303132333435363738393031323334353637383930313", KARV_ERR_DATA, 0},
        {"hex 64 chars", 2, 0, 0, 1,
         "3132333435363738393031323334353637383930313233343536373839303132", KARV_ERR_DATA, 0},
        {"hex 62 chars", 2, 0, 0, 1,
         "31323334353637383930313233343536373839303132333435363738393031", KARV_OK, 384},
        {"kind 2 beats algorithm 9", 2, 2, 9, 0, "GEZDGNBVGY3TQOJQ", KARV_ERR_OTP_KIND, 0},
        {"encoding 2 beats algorithm 9", 2, 1, 9, 2, "GEZDGNBVGY3TQOJQ", KARV_ERR_DATA, 0},
        {"algorithm 7", 2, 1, 7, 0, "GEZDGNBVGY3TQOJQ", KARV_ERR_ALGORITHM, 0},
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const struct RecordCase* c = &cases[i];
        char record[94], token[KARV_TOKEN_BUFFER];
        /* Every case uses a 30-second time step. */
        make_record(record, c->kind, c->algorithm, c->encoding, c->seed, 30);
        memset(token, '#', sizeof token);
        CHECK_EQ(Karv_SeedEnv(c->version, "SN01", record, token), c->expected, c->what);
        if (c->expected == KARV_OK) CHECK_EQ(strlen(token), c->length, c->what);
    }
}

/* The platform's seed rule at verification: with a parameter record the
 * Windows build takes 8 seed bytes, Linux 10. (The other Windows rule, the
 * unsigned division for a future base year, is checked by the unit tests,
 * built in 32 bits with the Windows rules.) */
static void test_platform_seed_rule(void) {
    char record[94], token[KARV_TOKEN_BUFFER];
    int matched = 7;
    make_record(record, 1, 0, 0, "GEZDGNBVGY3TQ===", 30); /* 8 bytes */
    CHECK_EQ(Karv_SeedEnv(2, "SN01", record, token), KARV_OK, "8-byte seed enrolled");
#if defined(KARV_WINDOWS_RULES)
    /* "000000" is only a guess: KARV_ERR_NO_MATCH shows the token opened and the seed was used,
       KARV_ERR_DATA that it was refused. */
    CHECK_EQ(Karv_VerifyPwd(token, 2, "000000", &matched), KARV_ERR_NO_MATCH,
             "Windows rules: 8 seed bytes with a record are enough");
#else
    CHECK_EQ(Karv_VerifyPwd(token, 2, "000000", &matched), KARV_ERR_DATA,
             "Linux rules: 8 seed bytes with a record are too few");
#endif
}

static void test_clear_records(void) {
    /* RFC 6238 seed; at 1970-based time now its password is unknown to us,
     * but an HOTP record at counter 0 has the published value 755224. */
    char record[94];
    int matched = 7;
    /* Time step 0 here, and window 10 in the calls that follow. */
    make_record(record, 1, 0, 0, "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", 0);
    CHECK_EQ(Karv_VerifyPwd(record, 10, "755224", &matched), KARV_OK, "clear HOTP match");
    CHECK_EQ(matched, 1, "matched 1");
    /* matched is written for a clear record too: 1 on a match, 0 otherwise. */
    CHECK_EQ(Karv_VerifyPwd(record, 10, "287082", &matched), KARV_CLEAR_NO_MATCH,
             "clear HOTP tries the counter only");
    CHECK_EQ(matched, 0, "matched 0");
    /* A clear record gets the same kind, encoding and algorithm checks as enrolment. */
    make_record(record, 2, 0, 0, "GEZDGNBVGY3TQOJQ", 0);
    CHECK_EQ(Karv_VerifyPwd(record, 2, "755224", &matched), KARV_ERR_OTP_KIND, "clear kind 2");
    make_record(record, 0, 0, 2, "GEZDGNBVGY3TQOJQ", 0);
    CHECK_EQ(Karv_VerifyPwd(record, 2, "755224", &matched), KARV_ERR_DATA, "clear encoding 2");
    make_record(record, 0, 7, 0, "GEZDGNBVGY3TQOJQ", 0);
    CHECK_EQ(Karv_VerifyPwd(record, 2, "755224", &matched), KARV_ERR_ALGORITHM, "clear alg 7");
}

/* Each wrong verification rewrites the token with fresh noise: the text must change every round
   while its length stays 384 and the '#' after its terminator stays put. */
static void test_rewrite_keeps_length_and_guard_bytes(void) {
    char token[KARV_TOKEN_BUFFER], record[94], first[KARV_TOKEN_BUFFER];
    int matched, round;
    make_record(record, 1, 0, 0, "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", 0);
    memset(token, '#', sizeof token);
    CHECK_EQ(Karv_SeedEnv(2, "SN01", record, token), KARV_OK, "enrol with record");
    strcpy(first, token);
    for (round = 0; round < 3; ++round) {
        CHECK_EQ(Karv_VerifyPwd(token, 2, "abcdef", &matched), KARV_ERR_NO_MATCH, "wrong");
        CHECK_EQ(strlen(token), 384, "length kept");
        CHECK_EQ(token[385], '#', "guard byte after the NUL");
        CHECK_EQ(strcmp(first, token) != 0, 1, "fresh noise, new text");
        /* first keeps this round's text for the next comparison. */
        strcpy(first, token);
    }
}

/* With a last argument of 0, hex_encode writes lower case, as "666f6f" shows; hex_decode accepts
   mixed case, returns 0 and turns size from 4 into 2, the count of bytes decoded. */
static void test_base32_export(void) {
    unsigned char out[16];
    char text[8];
    int size = 4;
    CHECK_EQ(base32_decode("MZXW6===", out), 3, "base32 export");
    CHECK_EQ(hex_encode(out, 3, text, 0), 6, "hex_encode export");
    CHECK_EQ(strcmp(text, "666f6f"), 0, "hex text");
    CHECK_EQ(hex_decode("0A1b", out, &size), 0, "hex_decode export");
    CHECK_EQ(size, 2, "hex size");
}

static void test_result_names(void) {
    /* Fourteen codes, each needing a name and a message; the two values checked after the loop are
       not in the list and have no name. */
    static const int codes[] = {KARV_OK,
                                KARV_CLEAR_NO_MATCH,
                                KARV_ERR_DATA,
                                KARV_ERR_SERIAL,
                                KARV_ERR_OTP_LENGTH,
                                KARV_ERR_REPLAY,
                                KARV_ERR_WINDOW,
                                KARV_ERR_NO_MATCH,
                                KARV_ERR_LOCKED,
                                KARV_ERR_VERSION,
                                KARV_ERR_NEED_V2,
                                KARV_ERR_OTP_KIND,
                                KARV_ERR_ALGORITHM,
                                KARV_ERR_NULL_ARG};
    size_t i;
    for (i = 0; i < sizeof codes / sizeof codes[0]; ++i) {
        CHECK_EQ(karv_result_name(codes[i]) != NULL, 1, "every code has a name");
        CHECK_EQ(karv_result_message(codes[i]) != NULL, 1, "every code has a message");
    }
    CHECK_EQ(strcmp(karv_result_name(KARV_ERR_REPLAY), "KARV_ERR_REPLAY"), 0, "name text");
    CHECK_EQ(karv_result_name(0xF00003) == NULL, 1, "the gap has no name");
    CHECK_EQ(karv_result_name(0xF0000B) == NULL, 1, "the gap has no name");
}

/* Run in key-unusable mode: sealing fails with the data code and writes nothing, yet the version
   check still comes first; 256 'A's, the length of version-2 token text, fail to open. */
static void test_unusable_key(void) {
    char token[KARV_TOKEN_BUFFER] = {0};
    int matched = 7;
    CHECK_EQ(Karv_SeedEnv(2, "SN01", kSeed40, token), KARV_ERR_DATA, "seal refused");
    CHECK_EQ(token[0], 0, "nothing written");
    CHECK_EQ(Karv_SeedEnv(3, "SN01", kSeed40, token), KARV_ERR_VERSION, "checks still ordered");
    memset(token, 'A', 256);
    CHECK_EQ(Karv_VerifyPwd(token, 2, "123456", &matched), KARV_ERR_DATA, "open refused");
}

static void test_other_key(const char* fixture_path) {
    /* Token data sealed under the default key must not open under another. */
    char token[KARV_TOKEN_BUFFER] = {0};
    int matched = 7;
    /* The fixture's first line is token data sealed under the default key; its trailing newline is
       cut before use. */
    FILE* f = fopen(fixture_path, "r");
    CHECK_EQ(f != NULL, 1, "fixture opens");
    if (f == NULL) return;
    CHECK_EQ(fgets(token, sizeof token, f) != NULL, 1, "fixture read");
    fclose(f);
    token[strcspn(token, "\n")] = 0;
    CHECK_EQ(Karv_VerifyPwd(token, 2, "123456", &matched), KARV_ERR_DATA, "other key");
    memset(token, 0, sizeof token);
    CHECK_EQ(Karv_SeedEnv(2, "SN01", kSeed40, token), KARV_OK, "seals under the other key");
    /* NO_MATCH for a wrong password shows the freshly sealed token opened under the same other
       key. */
    CHECK_EQ(Karv_VerifyPwd(token, 2, "abcdef", &matched), KARV_ERR_NO_MATCH, "and opens");
}

/* Without arguments all default-key tests run; each of the two modes runs its test alone, since it
   needs its own key setting. */
int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "key-unusable") == 0) {
        test_unusable_key();
    } else if (argc > 2 && strcmp(argv[1], "other-key") == 0) {
        test_other_key(argv[2]);
    } else {
        test_version_and_base_year();
        test_frame_checks();
        test_short_and_damaged_texts();
        test_seed_env();
        test_seed_env_records();
        test_platform_seed_rule();
        test_clear_records();
        test_rewrite_keeps_length_and_guard_bytes();
        test_base32_export();
        test_result_names();
    }
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}
