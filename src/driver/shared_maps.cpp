// The maps the connections hold: one parsed copy per state of a map file
// and PLC type, shared by every connection that asks for the same and
// released with the last of them. Only what a load leaves behind is shared,
// and nothing writes a map once it is loaded, so the connections read their
// copy without a lock. The list of copies is behind one lock; a load runs
// outside it, and a connection that asks for a copy being loaded waits for
// that load instead of parsing the file again.
#include <cstdlib>
#include <cstring>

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
    MbLock *Ready;
};

SharedMap *gMaps = nullptr; // under the map list's lock

void LockList() { MB_LockExclusive(MB_MapListLock()); }
void UnlockList() { MB_UnlockExclusive(MB_MapListLock()); }

bool SameFile(const MbFileIdentity &a, const MbFileIdentity &b) {
    return a.Device == b.Device && a.File == b.File && a.Size == b.Size && a.ModifiedSeconds == b.ModifiedSeconds &&
           a.ModifiedNanoseconds == b.ModifiedNanoseconds;
}

// Under the list's lock.
SharedMap *FindShared(const MbFileIdentity &file, const char *plcType) {
    for (SharedMap *m = gMaps; m != nullptr; m = m->Next) {
        if (m->Shareable && SameFile(m->File, file) && std::strcmp(m->Map.PlcType, plcType) == 0) {
            return m;
        }
    }
    return nullptr;
}

// Under the list's lock; a copy no longer in the list is left as it is.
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
    if (shared == nullptr) {
        return nullptr;
    }
    shared->Ready = MB_LockNew();
    if (shared->Ready == nullptr) {
        std::free(shared);
        return nullptr;
    }
    std::memset(shared->Map.MaxReadLen, kDefaultMaxReadLen, kMaxReadLenSlots);
    std::memcpy(shared->Map.MapPath, path, std::strlen(path) + 1);
    std::memcpy(shared->Map.PlcType, plcType, std::strlen(plcType) + 1);
    return shared;
}

// Gives up one hold; the last takes the copy out of the list and frees it.
void Drop(SharedMap *shared) {
    LockList();
    const bool last = --shared->Holders == 0;
    if (last) {
        Unlink(shared);
    }
    UnlockList();
    if (last) {
        MB_FreeRegLists(&shared->Map);
        MB_LockFree(shared->Ready);
        std::free(shared);
    }
}

// Loads the file into `shared`, which is in the list, marked as loading and
// held by its loader, and lets the connections waiting for it go. A failed
// load leaves the list and goes with its last holder. Called with the
// list's lock held, which it gives up. Ready is taken only under the list's
// lock and that lock never under Ready, so the two cannot deadlock.
RegMap *LoadShared(SharedMap *shared, bool known) {
    MB_LockExclusive(shared->Ready);
    UnlockList();
    const bool loaded = MB_LoadRegMap(&shared->Map) == 1;
    MbFileIdentity after{};
    const bool unchanged = known && MB_FileIdentity(shared->Map.MapPath, &after) && SameFile(after, shared->File);
    shared->Loaded = loaded;
    MB_UnlockExclusive(shared->Ready);
    LockList();
    shared->Loading = false;
    shared->Shareable = loaded && unchanged;
    if (!loaded) {
        Unlink(shared);
    }
    UnlockList();
    if (!loaded) {
        Drop(shared);
        return nullptr;
    }
    return &shared->Map;
}

// Waits, holding `shared`, for the load under way to end: the copy, or null
// with the hold given up when the load failed.
RegMap *AwaitLoad(SharedMap *shared) {
    MB_LockShared(shared->Ready);
    const bool loaded = shared->Loaded;
    MB_UnlockShared(shared->Ready);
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
    LockList();
    // A copy whose load failed leaves the list as soon as its loader has the
    // lock again; its waiters then try the file each for itself, as each
    // would alone.
    for (SharedMap *found = known ? FindShared(file, plcType) : nullptr; found != nullptr;
         found = FindShared(file, plcType)) {
        ++found->Holders;
        if (!found->Loading) {
            UnlockList();
            return &found->Map;
        }
        UnlockList();
        if (RegMap *map = AwaitLoad(found)) {
            return map;
        }
        LockList();
    }
    SharedMap *shared = CreateSharedMap(path, plcType);
    if (shared == nullptr) {
        UnlockList();
        return nullptr;
    }
    shared->File = file;
    shared->Shareable = known;
    shared->Loading = true;
    shared->Holders = 1;
    shared->Next = gMaps;
    gMaps = shared;
    return LoadShared(shared, known);
}

// A connection may hold a copy whose loader has let the waiters go and not
// yet marked the load as over: the copy is found whatever its mark.
void MB_ReleaseRegMap(RegMap *map) {
    SharedMap *held = nullptr;
    LockList();
    for (SharedMap *m = gMaps; m != nullptr && held == nullptr; m = m->Next) {
        if (&m->Map == map) {
            held = m;
        }
    }
    UnlockList();
    if (held != nullptr) {
        Drop(held);
    }
}
