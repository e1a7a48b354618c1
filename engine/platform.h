/*
 * The engine's one seam to the operating system: the clock, the random
 * source, fork detection and key-file access. platform_posix.c and
 * platform_windows.c implement it and the build chooses one; no other
 * engine file asks which system it runs on. Plain C, so the PHP extension
 * compiles the POSIX file beside the key-file reader.
 *
 * The Windows build's rules (KARVEX_WINDOWS_RULES in CMake) are switched
 * here too, and only here.
 */
#ifndef KARV_PLATFORM_H
#define KARV_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 in a build with the Windows rules: 8-byte seeds with a parameter
 * record, and a base year in the future divided as unsigned. */
#if defined(KARV_WINDOWS_RULES)
enum { KARV_RULES_WINDOWS = 1 };
#else
enum { KARV_RULES_WINDOWS = 0 };
#endif

/* Seconds since 1970-01-01 00:00:00 UTC; 64 bits wherever the build's
 * time_t is 32 (no limit in 2038). */
int64_t karv_platform_unix_seconds(void);

/* Fills out with n bytes from the system's random source; returns how many
 * it filled (fewer only when the source failed). */
size_t karv_platform_random(uint8_t* out, size_t n);

/* Has on_child called in the child after every fork: 1 when that is in
 * place (or the system has no fork), 0 when it cannot be. */
int karv_platform_watch_fork(void (*on_child)(void));

/* The system's state key file (/etc/karvex/state.key; on Windows
 * %ProgramData%\Karvex\state.key), or NULL when the system has no place
 * for it. */
const char* karv_platform_system_state_key_file(void);

/* 1 when something exists at path, in any form (a dangling symbolic link
 * too); 0 for NULL. */
int karv_platform_exists(const char* path);

/* Reads the key file at path into buffer (capacity bytes, more than
 * KARV_KEY_FILE_MAX): KARV_KEY_FILE_OK with *length set, or the status of
 * the rule it breaks (key_file.h states the rules; the owner and mode
 * rules apply only where files have them). */
int karv_platform_read_key_file(const char* path, char* buffer, size_t capacity, size_t* length);

#ifdef __cplusplus
}
#endif

#endif
