// The module's face to the host: the entry table PLC_Init copies, the entries
// of its first slots, the map path conversion and the loader notifications.
#pragma once

#include <cstdint>

#include "mbrtu/host.h"
#include "regmap/regmap.h"

// The driver's entry table: its size in bytes, this word included, then the
// slots in the order of the PLC_SLOT_* numbers.
struct DriverTableRecord {
    uint32_t Size;
    PlcEntry Slots[PLC_SLOT_COUNT];
};

extern const DriverTableRecord DriverTable;

// The map directory may hold this many bytes, so that it, the file name and
// the NUL fit the 260-byte path.
constexpr int32_t kMaxMapDirBytes = 243;

extern "C" {
// Slot 0: releases what PLC_Init created; 1, or 0 without a connection.
int32_t MBRTU_CALL PLC_Exit(PlcConn *conn, int32_t unused);
// Slots 1 and 2: 1 when given a connection, else 0; no effect.
int32_t MBRTU_CALL PLC_Hook1(PlcConn *conn, int32_t unused1, int32_t unused2);
int32_t MBRTU_CALL PLC_Hook2(PlcConn *conn, int32_t unused1, int32_t unused2);
}

// The connection's map of the file at `path` (in the system's multibyte code
// page) for `plcType`: the copy other connections hold of the same state of
// that file and type, else one loaded now; nullptr when the load fails, as
// MB_LoadRegMap fails. Any number of threads may ask at once.
RegMap *MB_AcquireRegMap(const char *path, const char *plcType);

// Gives back a map from MB_AcquireRegMap; the last holder's release frees
// it. Anything else is left alone.
void MB_ReleaseRegMap(RegMap *map);

// NUL-terminated UTF-8 to NUL-terminated wide characters in `dst` of `size`
// bytes; dst, or nullptr when something is missing or the text does not fit.
wchar_t *MB_Utf8ToWide(const char *src, wchar_t *dst, int32_t size);

// NUL-terminated UTF-8 to the system's multibyte code page (that of the ""
// locale) in `dst` of `size` bytes; dst, or nullptr with dst untouched when a
// character cannot be represented or the result does not fit. The locale is
// "C" afterwards.
char *MB_Utf8ToAnsi(const char *src, char *dst, int32_t size);

// The platform loader's notifications, numbered as Win32 numbers them.
enum LoaderNotice : uint32_t {
    kNoticeProcessDetach = 0,
    kNoticeProcessAttach = 1,
    kNoticeThreadAttach = 2,
    kNoticeThreadDetach = 3,
};

// Sets the locale to "C" on process and thread attach; 1 for the four
// notifications, 0 for any other code.
int32_t MB_OnLoaderNotice(uint32_t reason);
