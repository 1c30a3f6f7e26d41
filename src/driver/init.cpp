// The connection's initialisation and release, and the entry table the host
// gets: PLC_Init is the module's one exported function.
#include <cstddef>
#include <cstring>

#include "access/access.h"
#include "driver/driver.h"
#include "regmap/regmap.h"

namespace {

// Bytes from the host's size word to its first slot: the word and, with
// 8-byte slots, the padding that aligns them.
constexpr uint32_t kSlotsOffset =
    static_cast<uint32_t>(offsetof(PlcConn, EntrySlots) - offsetof(PlcConn, EntryAreaSize));
constexpr uint32_t kSlotCount = PLC_SLOT_COUNT;
constexpr size_t kMapFileNameLen = sizeof MBRTU_MAP_FILE_NAME - 1;

static_assert(offsetof(DriverTableRecord, Slots) == kSlotsOffset, "the host's area mirrors the table");
static_assert(sizeof(DriverTableRecord) == PLC_ENTRY_AREA_FULL, "a full area holds the whole table");
static_assert(kMaxMapDirBytes + kMapFileNameLen + 1 == kMapPathSize, "directory, file name and NUL fill the path");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(DriverTableRecord) == 40 && sizeof(DriverTable.Slots) == 36, "the 32-bit table layout");
#endif

template <typename Fn> PlcEntry AsEntry(Fn *fn) { return reinterpret_cast<PlcEntry>(fn); }

// Whole slots the host's area holds after its size word, at most all nine;
// an area too small for the word itself holds none.
uint32_t CountSlotsThatFit(uint32_t areaSize) {
    if (areaSize < kSlotsOffset) {
        return 0;
    }
    const uint32_t slots = static_cast<uint32_t>((areaSize - kSlotsOffset) / sizeof(PlcEntry));
    return slots < kSlotCount ? slots : kSlotCount;
}

void FillEntrySlots(PlcConn *conn) {
    const uint32_t slots = CountSlotsThatFit(conn->EntryAreaSize);
    for (uint32_t i = 0; i < slots; ++i) {
        conn->EntrySlots[i] = DriverTable.Slots[i];
    }
}

// The limits the path and the type name must keep: a directory that leaves
// room for the file name, and a PLC type terminated within its 128 bytes.
bool HasUsableStartup(const PlcConn *conn, const InitInfo *info) {
    return info != nullptr && info->MapDir != nullptr &&
           strnlen(info->MapDir, kMaxMapDirBytes + 1) <= static_cast<size_t>(kMaxMapDirBytes) &&
           std::memchr(conn->PlcType, '\0', kPlcTypeSize) != nullptr;
}

// Directory and file name joined, then in the system code page; a path that
// cannot be converted stays empty, and the load finds no file.
void BuildMapPath(const char *dir, char (&path)[kMapPathSize]) {
    char joined[kMapPathSize] = {};
    const size_t dirLen = std::strlen(dir);
    std::memcpy(joined, dir, dirLen + 1);
    std::memcpy(joined + dirLen, MBRTU_MAP_FILE_NAME, kMapFileNameLen + 1); // with its NUL
    MB_Utf8ToAnsi(joined, path, kMapPathSize);
}

} // namespace

const DriverTableRecord DriverTable = {
    static_cast<uint32_t>(sizeof(DriverTableRecord)),
    {AsEntry(&PLC_Exit), AsEntry(&PLC_Hook1), AsEntry(&PLC_Hook2), AsEntry(&PLC_ReadWrite),
     AsEntry(&MB_ConvertAddr_new), nullptr, nullptr, nullptr, nullptr},
};

extern "C" MBRTU_EXPORT int32_t MBRTU_CALL PLC_Init(PlcConn *conn, const InitInfo *info) {
    if (conn == nullptr || conn->Initialised != 0) {
        return 0;
    }
    FillEntrySlots(conn);
    conn->MergeCheck = &PLC_CanMerge;
    if (!HasUsableStartup(conn, info)) {
        return 0;
    }
    char path[kMapPathSize] = {};
    BuildMapPath(info->MapDir, path);
    RegMap *map = MB_AcquireRegMap(path, conn->PlcType);
    if (map == nullptr) {
        return 0;
    }
    conn->Map = map;
    conn->Active = 1;
    conn->Initialised = 1;
    return 1;
}

extern "C" int32_t MBRTU_CALL PLC_Exit(PlcConn *conn, int32_t) {
    if (conn == nullptr) {
        return 0;
    }
    conn->Initialised = 0;
    if (conn->Map != nullptr) {
        MB_ReleaseRegMap(conn->Map);
    }
    conn->Map = nullptr;
    return 1;
}

extern "C" int32_t MBRTU_CALL PLC_Hook1(PlcConn *conn, int32_t, int32_t) { return conn != nullptr ? 1 : 0; }

extern "C" int32_t MBRTU_CALL PLC_Hook2(PlcConn *conn, int32_t, int32_t) { return conn != nullptr ? 1 : 0; }
