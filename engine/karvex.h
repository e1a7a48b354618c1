/*
 * Karvex: server-side one-time-password verification engine.
 *
 * The public C interface of libKarvex.x64.so. Every function returns its
 * result as a value; nothing is thrown or allocated across this boundary.
 *
 * Token data is a printable, NUL-terminated text of 236 to 384 characters
 * that the caller stores and passes back. The verifying calls rewrite it in
 * place with text of the same length, so the caller's buffer needs room for
 * the text it holds plus its NUL; Karv_SeedEnv writes at most 385 bytes.
 *
 * Calls must not overlap when a caller relies on Karv_TotpSetUTCyear: the
 * base year it sets applies to exactly the next verifying call in the
 * process and is then put back to 1970.
 */
#ifndef KARVEX_H
#define KARVEX_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define KARV_API __declspec(dllexport)
#else
#define KARV_API __attribute__((visibility("default")))
#endif

/* Result codes of the Karv_ functions. */
#define KARV_OK 0x0
#define KARV_CLEAR_NO_MATCH 0x1
#define KARV_ERR_DATA 0xF00001
#define KARV_ERR_SERIAL 0xF00002
#define KARV_ERR_OTP_LENGTH 0xF00004
#define KARV_ERR_REPLAY 0xF00005
#define KARV_ERR_WINDOW 0xF00006
#define KARV_ERR_NO_MATCH 0xF00007
#define KARV_ERR_LOCKED 0xF00008
#define KARV_ERR_VERSION 0xF00009
#define KARV_ERR_NEED_V2 0xF0000A
#define KARV_ERR_OTP_KIND 0xF0000C
#define KARV_ERR_ALGORITHM 0xF0000D
#define KARV_ERR_NULL_ARG 0xF0000E

/* Size of a caller buffer that holds any token data text with its NUL. */
#define KARV_TOKEN_BUFFER 1024

/* Returns the static version text "V1.0.1". */
KARV_API const char* Karv_GetVer(void);

/* Sets the base year of the time scale for the next verifying call.
 * Years before 1970 are ignored. Always returns 0. */
KARV_API int Karv_TotpSetUTCyear(int year);

/* Enrols a token: version 1 or 2, a serial of at least 4 characters, and a
 * seed that is either hexadecimal text (16 to 62 digits) or a 94-byte
 * parameter record framed by '^' at bytes 0 and 93. A seed that starts with
 * '^' is read as such a record (which holds NUL bytes), so its buffer must
 * hold at least 94 readable bytes: the engine cannot know a buffer's size.
 * token_out may be null; otherwise it receives up to 384 characters and a
 * NUL. */
KARV_API int Karv_SeedEnv(int version, const char* serial, const char* seed, char* token_out);

/* Checks a password of 5 to 8 digits against token data (rewritten in place
 * for version 2) or against a clear parameter record. window: 0, 2, 5, 10.
 * *matched is 1 on a match and 0 otherwise once a verification has run.
 * A token argument that starts with '^' is read as a 94-byte clear record
 * (which holds NUL bytes), so its buffer must hold at least 94 readable
 * bytes: the engine cannot know a buffer's size. */
KARV_API int Karv_VerifyPwd(char* token, int window, const char* password, int* matched);

/* Resynchronises version 2 token data from a current password, searching 60
 * steps (or counters) and storing the drift found. */
KARV_API int Karv_SyncTime(char* token, const char* password);

/* Lifts the lock of version 2 token data on a matching password. */
KARV_API int Karv_UnLocked(char* token, int window, const char* password);

/* Decodes RFC 4648 Base32 (upper case, '=' padding). out needs 5 bytes per
 * started group of 8 characters. Returns the byte count, -1 for an empty text
 * or a bad '=' run, -2 for a character outside the alphabet. */
KARV_API int base32_decode(const char* text, unsigned char* out);

/* Writes 2*len hexadecimal digits and a NUL; returns 2*len. */
KARV_API int hex_encode(const unsigned char* bytes, int len, char* text, int uppercase);

/* Decodes hexadecimal text. *size: in the capacity, out the byte count.
 * Returns 0, 1 (odd length), 2 (capacity too small), 3 (not a digit). */
KARV_API int hex_decode(const char* text, unsigned char* out, int* size);

/* The constant name of a result code ("KARV_ERR_REPLAY"), or null for a
 * value the engine never returns. Header-only: exports nothing. */
static inline const char* karv_result_name(int code) {
    switch (code) {
        case KARV_OK: return "KARV_OK";
        case KARV_CLEAR_NO_MATCH: return "KARV_CLEAR_NO_MATCH";
        case KARV_ERR_DATA: return "KARV_ERR_DATA";
        case KARV_ERR_SERIAL: return "KARV_ERR_SERIAL";
        case KARV_ERR_OTP_LENGTH: return "KARV_ERR_OTP_LENGTH";
        case KARV_ERR_REPLAY: return "KARV_ERR_REPLAY";
        case KARV_ERR_WINDOW: return "KARV_ERR_WINDOW";
        case KARV_ERR_NO_MATCH: return "KARV_ERR_NO_MATCH";
        case KARV_ERR_LOCKED: return "KARV_ERR_LOCKED";
        case KARV_ERR_VERSION: return "KARV_ERR_VERSION";
        case KARV_ERR_NEED_V2: return "KARV_ERR_NEED_V2";
        case KARV_ERR_OTP_KIND: return "KARV_ERR_OTP_KIND";
        case KARV_ERR_ALGORITHM: return "KARV_ERR_ALGORITHM";
        case KARV_ERR_NULL_ARG: return "KARV_ERR_NULL_ARG";
        default: return 0;
    }
}

/* A short description of a result code, or null for an unknown value. */
static inline const char* karv_result_message(int code) {
    switch (code) {
        case KARV_OK: return "success";
        case KARV_CLEAR_NO_MATCH: return "password does not match the clear record";
        case KARV_ERR_DATA: return "bad seed or token data";
        case KARV_ERR_SERIAL: return "serial number missing or shorter than 4 characters";
        case KARV_ERR_OTP_LENGTH: return "password must have 5 to 8 characters";
        case KARV_ERR_REPLAY: return "password already used";
        case KARV_ERR_WINDOW: return "window must be 0, 2, 5 or 10";
        case KARV_ERR_NO_MATCH: return "password does not match";
        case KARV_ERR_LOCKED: return "token is locked";
        case KARV_ERR_VERSION: return "envelope version must be 1 or 2";
        case KARV_ERR_NEED_V2: return "operation needs version 2 token data";
        case KARV_ERR_OTP_KIND: return "unknown OTP kind in parameter record";
        case KARV_ERR_ALGORITHM: return "unknown algorithm in parameter record";
        case KARV_ERR_NULL_ARG: return "null pointer argument";
        default: return 0;
    }
}

#ifdef __cplusplus
}
#endif

#endif /* KARVEX_H */
