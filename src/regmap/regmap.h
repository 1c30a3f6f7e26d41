// Register-map records of one connection and the lookups the address
// conversion runs on them.
#pragma once

#include <cstdint>

#include "mbrtu/host.h"

constexpr int kAreasPerEntry = 30;
constexpr int kEntryNameSize = 20;
constexpr int kMaxReadLenSlots = 255; // stations 0..254
constexpr uint8_t kDefaultMaxReadLen = 127;
constexpr uint8_t kDefaultMaxSpacing = 5;
constexpr int kMapPathSize = 260;
constexpr int kPlcTypeSize = 128;

// Address calculation modes (AddrCalcuMode); any other value converts as
// its own row.
constexpr uint32_t kModeDirect = 0;       // one Modbus address per number
constexpr uint32_t kModeByteNumbered = 1; // words halve the number, bits go 8 per number
constexpr uint32_t kModeMixed = 2;        // each area and entry base decides
constexpr uint32_t kModeWordBits = 3;     // a bit tag counts 16 bits per number

// One range of register numbers of a native register name and where it lies
// in the Modbus tables.
struct RegArea {
    uint8_t AreaType;
    char RelReg; // Modbus table code
    uint8_t dword;
    uint8_t BInW;
    uint8_t AddrIsMultipleOf8;
    uint32_t BaseAddr;
    uint32_t RangeLow;
    uint32_t RangeHigh; // inclusive
};

// One native register name with its ranges, in file order. Slots the file
// does not fill stay all zero.
struct RegEntry {
    char Name[kEntryNameSize]; // NUL-padded; 20 characters fill it unterminated
    uint8_t Jinzhi;            // number base of register numbers: 10, 16, 8 or 0
    uint8_t BJinzhi;           // number base of bit numbers
    RegArea Areas[kAreasPerEntry];
};

// The driver data of the connections on one map file and PLC type: loaded
// by the first PLC_Init that asks for it, read-only after that, and released
// by the last PLC_Exit of the connections holding it. MapPath is the path
// the loading connection gave.
struct RegMap {
    uint8_t Leading[8];
    char MapPath[kMapPathSize]; // in the system's multibyte code page
    char PlcType[kPlcTypeSize];
    uint32_t AddrCalcuMode;
    uint8_t WordCount;
    uint8_t BitCount;
    uint8_t DwordCount;
    uint8_t ByteCount;
    uint8_t MaxSpacing;
    uint8_t MaxReadLen[kMaxReadLenSlots]; // block length by station
    RegEntry *WordList;
    RegEntry *BitList;
    RegEntry *DwordList;
    RegEntry *ByteList;
};

// The entry named `name` in the list that `kind` chooses, or nullptr.
const RegEntry *MB_FindRegEntry(const RegMap *map, uint8_t kind, const char *name);

// The first area of `entry` holding `regNo`, or nullptr.
const RegArea *MB_FindRegArea(const RegEntry *entry, uint32_t regNo);

extern "C" {
// Slot 4: a tag address to an MbAddr; MBADDR_NONE on failure.
MbAddr MBRTU_CALL MB_ConvertAddr_new(PlcConn *conn, const TagAddr *tag);

// The merge check PLC_Init stores in PlcConn::MergeCheck.
int32_t MBRTU_CALL PLC_CanMerge(const TagAddr *first, uint32_t firstLen, const TagAddr *next, uint32_t spacing,
                                int32_t *gap);
}
