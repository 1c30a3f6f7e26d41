// The maps the connections hold: one parsed copy per state of a map file
// and PLC type, shared by every connection that asks for the same and
// released with the last of them. Only what a load leaves behind is shared,
// and nothing writes a map once it is loaded, so the connections read their
// copy without a lock. The list of copies is behind one lock; a load runs
// outside it, and a connection that asks for a copy being loaded waits for
// that load instead of parsing the file again.
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "driver/driver.h"
#include "platform/platform.h"
#include "regmap/loader.h"
#include "regmap/regmap.h"

namespace {

struct SharedMap {
    RegMap Map;
    MbFileIdentity File;
    SharedMap *Next;
    uint32_t Holders;
    bool Loading;
    // Found by other connections: the file's identity was known before the
    // load and the same after it, so the copy is of that state of the file.
    bool Shareable;
};

std::mutex gLock;
std::condition_variable gLoadEnded;
SharedMap *gMaps = nullptr; // under gLock

bool SameFile(const MbFileIdentity &a, const MbFileIdentity &b) {
    return a.Device == b.Device && a.File == b.File && a.Size == b.Size && a.ModifiedSeconds == b.ModifiedSeconds &&
           a.ModifiedNanoseconds == b.ModifiedNanoseconds;
}

// Under gLock.
SharedMap *FindShared(const MbFileIdentity &file, const char *plcType) {
    for (SharedMap *m = gMaps; m != nullptr; m = m->Next) {
        if (m->Shareable && SameFile(m->File, file) && std::strcmp(m->Map.PlcType, plcType) == 0) {
            return m;
        }
    }
    return nullptr;
}

// Under gLock.
void Unlink(const SharedMap *gone) {
    for (SharedMap **at = &gMaps; *at != nullptr; at = &(*at)->Next) {
        if (*at == gone) {
            *at = gone->Next;
            return;
        }
    }
}

// A map as the loader expects it: zeroed, every station's block length at
// its default, the path and the type in place.
SharedMap *CreateSharedMap(const char *path, const char *plcType) {
    auto *shared = static_cast<SharedMap *>(std::calloc(1, sizeof(SharedMap)));
    if (shared != nullptr) {
        std::memset(shared->Map.MaxReadLen, kDefaultMaxReadLen, kMaxReadLenSlots);
        std::memcpy(shared->Map.MapPath, path, std::strlen(path) + 1);
        std::memcpy(shared->Map.PlcType, plcType, std::strlen(plcType) + 1);
    }
    return shared;
}

void ReleaseSharedMap(SharedMap *shared) {
    MB_FreeRegLists(&shared->Map);
    std::free(shared);
}

// Loads the file into `shared`, which is in the list, marked as loading, and
// hands it to its first holder; on failure takes it out and releases it.
// The connections waiting for it look again either way.
RegMap *LoadShared(SharedMap *shared, bool known, std::unique_lock<std::mutex> &lock) {
    lock.unlock();
    const bool loaded = MB_LoadRegMap(&shared->Map) == 1;
    MbFileIdentity after{};
    const bool unchanged = known && MB_FileIdentity(shared->Map.MapPath, &after) && SameFile(after, shared->File);
    lock.lock();
    shared->Loading = false;
    shared->Shareable = loaded && unchanged;
    if (loaded) {
        shared->Holders = 1;
    } else {
        Unlink(shared);
    }
    gLoadEnded.notify_all();
    lock.unlock();
    if (!loaded) {
        ReleaseSharedMap(shared);
        return nullptr;
    }
    return &shared->Map;
}

} // namespace

RegMap *MB_AcquireRegMap(const char *path, const char *plcType) {
    MbFileIdentity file{};
    const bool known = MB_FileIdentity(path, &file);
    std::unique_lock<std::mutex> lock(gLock);
    for (SharedMap *found = known ? FindShared(file, plcType) : nullptr; found != nullptr;
         found = FindShared(file, plcType)) {
        if (!found->Loading) {
            ++found->Holders;
            return &found->Map;
        }
        gLoadEnded.wait(lock);
    }
    SharedMap *shared = CreateSharedMap(path, plcType);
    if (shared == nullptr) {
        return nullptr;
    }
    shared->File = file;
    shared->Shareable = known;
    shared->Loading = true;
    shared->Next = gMaps;
    gMaps = shared;
    return LoadShared(shared, known, lock);
}

void MB_ReleaseRegMap(RegMap *map) {
    SharedMap *gone = nullptr;
    {
        const std::lock_guard<std::mutex> hold(gLock);
        for (SharedMap *m = gMaps; m != nullptr; m = m->Next) {
            if (&m->Map == map && !m->Loading) {
                if (--m->Holders == 0) {
                    Unlink(m);
                    gone = m;
                }
                break;
            }
        }
    }
    if (gone != nullptr) {
        ReleaseSharedMap(gone);
    }
}
