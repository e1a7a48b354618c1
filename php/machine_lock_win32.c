/*
 * The machine-wide lock on Windows: one named kernel mutex in the global
 * namespace, Global\{D59BEA15-0EC6-4d62-96A8-FBC257EDE229}, behind the
 * interface of machine_lock.h.
 *
 * Its security descriptor grants every account only what waiting and
 * releasing need (SYNCHRONIZE and MUTEX_MODIFY_STATE); the handle is not
 * inheritable and the mutex not owned at creation. A mutex abandoned by a
 * process that died holding it counts as acquired. The wait is bounded as
 * on Linux: when it runs out, the call runs unserialised.
 */
#include <windows.h>

#include <stdio.h>

#include "machine_lock.h"

#define BRISALO_MUTEX_NAME "Global\\{D59BEA15-0EC6-4d62-96A8-FBC257EDE229}"

static HANDLE lock_mutex = NULL;
static double lock_timeout = BRISALO_LOCK_TIMEOUT_DEFAULT;
static char problem[160];
static char log_line[256];

/* A DACL that lets Everyone wait on the mutex and release it, nothing more. */
static BOOL everyone_may_wait(SECURITY_DESCRIPTOR* sd, PACL acl, DWORD acl_size, PSID* everyone) {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, everyone))
        return FALSE;
    return InitializeAcl(acl, acl_size, ACL_REVISION) &&
           AddAccessAllowedAce(acl, ACL_REVISION, SYNCHRONIZE | MUTEX_MODIFY_STATE, *everyone) &&
           InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(sd, TRUE, acl, FALSE);
}

const char* brisalo_lock_create(const char* dir, double timeout_seconds) {
    SECURITY_DESCRIPTOR sd;
    SECURITY_ATTRIBUTES sa;
    DWORD acl_buffer[64];
    PSID everyone = NULL;
    (void)dir; /* a kernel object's name, not a file in a directory */
    if (lock_mutex != NULL) return NULL;
    lock_timeout = timeout_seconds >= 0 ? timeout_seconds : 0;
    problem[0] = '\0';
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = &sd;
    sa.bInheritHandle = FALSE;
    if (everyone_may_wait(&sd, (PACL)acl_buffer, sizeof acl_buffer, &everyone))
        lock_mutex = CreateMutexA(&sa, FALSE, BRISALO_MUTEX_NAME);
    /* Made by another account: open it with the rights the DACL grants. */
    if (lock_mutex == NULL && GetLastError() == ERROR_ACCESS_DENIED)
        lock_mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, BRISALO_MUTEX_NAME);
    if (everyone != NULL) FreeSid(everyone);
    if (lock_mutex != NULL) return NULL;
    snprintf(problem, sizeof problem, "CreateMutex failed (error %lu)", GetLastError());
    snprintf(log_line, sizeof log_line,
             "Brisalo: lock %s refused (%s); token calls run unserialised", BRISALO_MUTEX_NAME,
             problem);
    return log_line;
}

enum BrisaloLockResult brisalo_lock_acquire(void) {
    DWORD waited;
    if (lock_mutex == NULL) return BRISALO_LOCK_NONE;
    waited = WaitForSingleObject(lock_mutex, (DWORD)(lock_timeout * 1000.0));
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return BRISALO_LOCK_HELD;
    if (waited == WAIT_TIMEOUT) return BRISALO_LOCK_TIMED_OUT;
    snprintf(problem, sizeof problem, "WaitForSingleObject failed (error %lu)", GetLastError());
    return BRISALO_LOCK_NONE;
}

void brisalo_lock_release(void) {
    if (lock_mutex != NULL) ReleaseMutex(lock_mutex);
}

void brisalo_lock_close(void) {
    if (lock_mutex != NULL) CloseHandle(lock_mutex);
    lock_mutex = NULL;
}

const char* brisalo_lock_problem(void) {
    return problem[0] != '\0' ? problem : NULL;
}

const char* brisalo_lock_path(void) {
    return BRISALO_MUTEX_NAME;
}

double brisalo_lock_timeout(void) {
    return lock_timeout;
}
