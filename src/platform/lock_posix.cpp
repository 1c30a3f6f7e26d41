// Reader/writer locks from pthread.
#ifndef _WIN32

#include <pthread.h>

#include <cstdlib>

#include "platform/platform.h"

// Wraps a pthread rwlock, either allocated by MB_LockNew and given back through MB_LockFree, or
// the static map-list lock, which must never reach MB_LockFree because it is not heap memory.
struct MbLock {
    pthread_rwlock_t Rw;
};

namespace {

MbLock gMapList = {PTHREAD_RWLOCK_INITIALIZER};

} // namespace

MbLock *MB_LockNew() {
    auto *lock = static_cast<MbLock *>(std::calloc(1, sizeof(MbLock)));
    // When the init fails the memory is freed here, so a non-null result always holds an
    // initialised rwlock.
    if (lock != nullptr && pthread_rwlock_init(&lock->Rw, nullptr) != 0) {
        std::free(lock);
        return nullptr;
    }
    return lock;
}

void MB_LockFree(MbLock *lock) {
    if (lock != nullptr) {
        pthread_rwlock_destroy(&lock->Rw);
        std::free(lock);
    }
}

MbLock *MB_MapListLock() { return &gMapList; }
void MB_LockExclusive(MbLock *lock) { pthread_rwlock_wrlock(&lock->Rw); }
void MB_UnlockExclusive(MbLock *lock) { pthread_rwlock_unlock(&lock->Rw); }
void MB_LockShared(MbLock *lock) { pthread_rwlock_rdlock(&lock->Rw); }
void MB_UnlockShared(MbLock *lock) { pthread_rwlock_unlock(&lock->Rw); }

#endif
