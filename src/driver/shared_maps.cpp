// The maps the connections hold: one parsed copy per state of a map file
// and PLC type, shared by every connection that asks for the same and
// released with the last of them. Only what a load leaves behind is shared,
// and nothing writes a map once it is loaded, so the connections read their
// copy without a lock. The list of copies is behind one lock; a load runs
// outside it, and a connection that asks for a copy being loaded waits for
// that load instead of parsing the file again.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "driver/driver.h"
#include "platform/platform.h"
#include "regmap/loader.h"
#include "regmap/regmap.h"

namespace {

struct SharedMap {
    RegMap Map;
    MbFileIdentity File;
    SharedMap *Next;
    // Connections holding the copy, its loader and those waiting for the
    // load among them.
    uint32_t Holders;
    bool Loading;
    bool Loaded;
    // Found by other connections: the file's identity was known before the
    // load and the same after it, so the copy is of that state of the file.
    bool Shareable;
    // Held exclusively by the loader through the load; a connection waiting
    // for the load takes it shared, so the load's end lets all of them go at
    // once, none of them waiting for another.
    std::shared_mutex Ready;
};

std::mutex gLock;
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

// Under gLock; a copy no longer in the list is left as it is.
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
    auto *shared = new (std::nothrow) SharedMap();
    if (shared != nullptr) {
        std::memset(shared->Map.MaxReadLen, kDefaultMaxReadLen, kMaxReadLenSlots);
        std::memcpy(shared->Map.MapPath, path, std::strlen(path) + 1);
        std::memcpy(shared->Map.PlcType, plcType, std::strlen(plcType) + 1);
    }
    return shared;
}

// Gives up one hold; the last takes the copy out of the list and frees it.
void Drop(SharedMap *shared) {
    bool last = false;
    {
        const std::lock_guard<std::mutex> hold(gLock);
        last = --shared->Holders == 0;
        if (last) {
            Unlink(shared);
        }
    }
    if (last) {
        MB_FreeRegLists(&shared->Map);
        delete shared;
    }
}

// Loads the file into `shared`, which is in the list, marked as loading and
// held by its loader, and lets the connections waiting for it go. A failed
// load leaves the list and goes with its last holder. Ready is taken only
// under gLock and gLock never under Ready, so the two cannot deadlock.
RegMap *LoadShared(SharedMap *shared, bool known, std::unique_lock<std::mutex> &lock) {
    shared->Ready.lock();
    lock.unlock();
    const bool loaded = MB_LoadRegMap(&shared->Map) == 1;
    MbFileIdentity after{};
    const bool unchanged = known && MB_FileIdentity(shared->Map.MapPath, &after) && SameFile(after, shared->File);
    shared->Loaded = loaded;
    shared->Ready.unlock();
    lock.lock();
    shared->Loading = false;
    shared->Shareable = loaded && unchanged;
    if (!loaded) {
        Unlink(shared);
    }
    lock.unlock();
    if (!loaded) {
        Drop(shared);
        return nullptr;
    }
    return &shared->Map;
}

// Waits, holding `shared`, for the load under way to end: the copy, or null
// with the hold given up when the load failed.
RegMap *AwaitLoad(SharedMap *shared) {
    shared->Ready.lock_shared();
    const bool loaded = shared->Loaded;
    shared->Ready.unlock_shared();
    if (loaded) {
        return &shared->Map;
    }
    Drop(shared);
    return nullptr;
}

} // namespace

RegMap *MB_AcquireRegMap(const char *path, const char *plcType) {
    MbFileIdentity file{};
    const bool known = MB_FileIdentity(path, &file);
    std::unique_lock<std::mutex> lock(gLock);
    // A copy whose load failed leaves the list as soon as its loader has the
    // lock again; its waiters then try the file each for itself, as each
    // would alone.
    for (SharedMap *found = known ? FindShared(file, plcType) : nullptr; found != nullptr;
         found = FindShared(file, plcType)) {
        ++found->Holders;
        if (!found->Loading) {
            return &found->Map;
        }
        lock.unlock();
        if (RegMap *map = AwaitLoad(found)) {
            return map;
        }
        lock.lock();
    }
    SharedMap *shared = CreateSharedMap(path, plcType);
    if (shared == nullptr) {
        return nullptr;
    }
    shared->File = file;
    shared->Shareable = known;
    shared->Loading = true;
    shared->Holders = 1;
    shared->Next = gMaps;
    gMaps = shared;
    return LoadShared(shared, known, lock);
}

// A connection may hold a copy whose loader has let the waiters go and not
// yet marked the load as over: the copy is found whatever its mark.
void MB_ReleaseRegMap(RegMap *map) {
    SharedMap *held = nullptr;
    {
        const std::lock_guard<std::mutex> hold(gLock);
        for (SharedMap *m = gMaps; m != nullptr && held == nullptr; m = m->Next) {
            if (&m->Map == map) {
                held = m;
            }
        }
    }
    if (held != nullptr) {
        Drop(held);
    }
}
