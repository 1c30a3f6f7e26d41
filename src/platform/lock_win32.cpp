// Reader/writer locks from the system's slim reader/writer locks, which need
// no set-up and no clean-up.
#ifdef _WIN32

#include <windows.h>

#include <cstdlib>

#include "platform/platform.h"

struct MbLock {
    SRWLOCK Rw;
};

namespace {

MbLock gMapList = {SRWLOCK_INIT};

} // namespace

MbLock *MB_LockNew() {
    auto *lock = static_cast<MbLock *>(std::calloc(1, sizeof(MbLock)));
    if (lock != nullptr) {
        InitializeSRWLock(&lock->Rw);
    }
    return lock;
}

void MB_LockFree(MbLock *lock) { std::free(lock); }
MbLock *MB_MapListLock() { return &gMapList; }
void MB_LockExclusive(MbLock *lock) { AcquireSRWLockExclusive(&lock->Rw); }
void MB_UnlockExclusive(MbLock *lock) { ReleaseSRWLockExclusive(&lock->Rw); }
void MB_LockShared(MbLock *lock) { AcquireSRWLockShared(&lock->Rw); }
void MB_UnlockShared(MbLock *lock) { ReleaseSRWLockShared(&lock->Rw); }

#endif
