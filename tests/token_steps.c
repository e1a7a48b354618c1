/*
 * One engine call per run, through the plain C interface, for the
 * cross-platform check: the same program built for Linux and for Windows
 * hands token data back and forth (tests/windows_test.sh).
 *
 *   token_steps enrol SERIAL SEED_HEX COUNTER     event-based record, SHA-1
 *   token_steps verify TOKEN WINDOW PASSWORD
 *   token_steps sync TOKEN PASSWORD
 *   token_steps unlock TOKEN WINDOW PASSWORD
 *
 * Prints the result code in hexadecimal and, on the next line, the token
 * data after the call.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "karvex.h"

static void print(int rc, const char* token) {
    printf("%x\n%s\n", (unsigned)rc, token);
}

int main(int argc, char** argv) {
    char token[KARV_TOKEN_BUFFER];
    memset(token, 0, sizeof token);
    if (argc == 5 && strcmp(argv[1], "enrol") == 0) {
        /* The parameter record: '^', kind 1, SHA-1, hexadecimal, the seed,
         * the counter (little-endian), no time step, '^'. */
        char record[94];
        const unsigned long counter = strtoul(argv[4], NULL, 10);
        int i;
        memset(record, 0, sizeof record);
        record[0] = record[93] = '^';
        record[1] = 1;
        record[3] = 1;
        strncpy(record + 4, argv[3], 83);
        for (i = 0; i < 4; ++i) record[88 + i] = (char)((counter >> (8 * i)) & 0xFF);
        print(Karv_SeedEnv(2, argv[2], record, token), token);
        return 0;
    }
    if (argc >= 4 && strlen(argv[2]) < sizeof token) {
        int matched = 0;
        strcpy(token, argv[2]);
        if (argc == 5 && strcmp(argv[1], "verify") == 0) {
            print(Karv_VerifyPwd(token, atoi(argv[3]), argv[4], &matched), token);
            return 0;
        }
        if (argc == 4 && strcmp(argv[1], "sync") == 0) {
            print(Karv_SyncTime(token, argv[3]), token);
            return 0;
        }
        if (argc == 5 && strcmp(argv[1], "unlock") == 0) {
            print(Karv_UnLocked(token, atoi(argv[3]), argv[4]), token);
            return 0;
        }
    }
    fprintf(stderr, "usage: token_steps enrol|verify|sync|unlock ...\n");
    return 2;
}
