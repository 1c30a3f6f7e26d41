/*
 * The host contract of the ModbusRTU_All driver module.
 *
 * A host runtime compiles against this header alone. It owns the connection
 * record (PlcConn), the serial port object (CommPort) and the tag descriptors
 * (TagAddr); the driver fills the entry slots of the connection in PLC_Init
 * and is driven through them afterwards. Everything here is a plain C record
 * with fixed-width fields; nothing of the driver's inside crosses it.
 *
 * Results: every entry returns a signed 32-bit 1 for success and 0 for
 * failure; the address conversion reports failure as MBADDR_NONE.
 */
#ifndef MBRTU_HOST_H
#define MBRTU_HOST_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define MBRTU_CALL __cdecl
#if defined(MBRTU_BUILDING_MODULE)
#define MBRTU_EXPORT __declspec(dllexport)
#else
#define MBRTU_EXPORT
#endif
#else
#define MBRTU_CALL
#if defined(MBRTU_BUILDING_MODULE)
#define MBRTU_EXPORT __attribute__((visibility("default")))
#else
#define MBRTU_EXPORT
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CommPort CommPort;
typedef struct PlcConn PlcConn;
typedef struct RegMap RegMap; /* the driver's own; opaque to hosts */

/*
 * Serial settings of a connection. The driver reads only BaudRate (the
 * second word, in bit/s) to size its station hunt; it hands the record's
 * address to ReadBytes and WriteBytes, which may read the rest. The other
 * fields belong to the host's port layer.
 */
typedef struct LinkSettings {
    int32_t PortNo;            /* host's own port number (COMn, or 0) */
    int32_t BaudRate;          /* bit/s */
    int32_t DataBits;          /* 8 for Modbus RTU */
    int32_t Parity;            /* 'N', 'E' or 'O' */
    int32_t StopBits;          /* 1 or 2 */
    int32_t ResponseTimeoutMs; /* wait for the first byte of a response */
    int32_t CharTimeoutMs;     /* gap that ends a response once it has begun */
} LinkSettings;

/*
 * The host's serial port object. Every operation is called with the port
 * object first; a host may embed CommPort as the first member of a larger
 * record of its own and cast back.
 *
 * Handle: the open port. On Windows the port's HANDLE, on POSIX its file
 *   descriptor; or, for a line reached over TCP, the connected socket (a
 *   SOCKET, or the descriptor). The driver purges it after a failed exchange
 *   (receive queue, then transmit queue); on a socket the purge drops what
 *   has arrived and not been read, and the transmit queue is left alone.
 * Prepare(port, 0): called once per PLC_ReadWrite with a positive count,
 *   before SetBusy(port, 1). Result ignored.
 * SetBusy(port, flag): 1 before the first exchange of a call, 0 after the
 *   last, on every exit once the bracket is open. Result ignored.
 * ReadBytes(port, settings, buffer, n): stores at most n bytes at buffer and
 *   returns how many it stored. It must return 0 or less when nothing arrives
 *   within the port's response time-out, and a count below n when the input
 *   stops early (the inter-character time-out passed). settings is the
 *   connection's LinkSettings for the one-byte reads of the station hunt and
 *   NULL for the read of the rest of a response. The buffer is the driver's.
 * WriteBytes(port, settings, buffer, n): sends n bytes and returns how many
 *   were sent; below n is a failure. settings is the connection's
 *   LinkSettings. The buffer is the driver's and only valid during the call.
 *   Each call carries one whole frame, station byte first.
 *
 * The line's timing is the port's, not the driver's (Modbus over serial line
 * V1.02, section 2.5.1.1). A port must:
 *   - begin a frame only after at least 3.5 character times of silence on
 *     the line (1750 us above 19200 bit/s), counted from the last byte sent
 *     or received, waiting only for what has not already passed; a frame
 *     that follows earlier traffic more closely is heard by the stations as
 *     the tail of that traffic and dropped;
 *   - after a frame whose station byte is 0 (a broadcast, which every
 *     station carries out and none answers), keep the line quiet for a
 *     turnaround delay of its own (100 ms is usual) before the next frame.
 *   The driver sends a broadcast with one WriteBytes and no read, and never
 *   resends it: the write is done once it has left.
 */
struct CommPort {
    intptr_t Handle;
    int32_t(MBRTU_CALL *Prepare)(CommPort *port, int32_t arg);
    int32_t(MBRTU_CALL *SetBusy)(CommPort *port, int32_t flag);
    int32_t(MBRTU_CALL *ReadBytes)(CommPort *port, const LinkSettings *settings, uint8_t *buffer, int32_t n);
    int32_t(MBRTU_CALL *WriteBytes)(CommPort *port, const LinkSettings *settings, const uint8_t *buffer, int32_t n);
};

/* The bytes of a tag's register name. */
#define MB_TAG_NAME_MAX 8

/*
 * A tag address as the host gives it: a kind letter, a native register name
 * and number, an optional bit and an optional station.
 */
typedef struct TagAddr {
    uint8_t DataType; /* 'X', 'B', 'W', 'D', or the value 2 */
    uint8_t Station;  /* 0 and 255: the connection's DefaultStation */
    uint8_t BitIndex; /* bit in the register, 0xFF for none */
    uint8_t Reserved;
    uint32_t RegNo;                /* register number, 0xFFFFFFFF for none */
    char RegName[MB_TAG_NAME_MAX]; /* not always NUL-terminated; eight 0xFF bytes for none */
} TagAddr;

/*
 * The driver's Modbus address: eight bytes held as one 64-bit value, byte 0
 * in the least significant position. A host keeps it and hands it back to
 * PLC_ReadWrite as two 32-bit halves (bytes 0..3 low, bytes 4..7 high).
 *
 *   byte 0  station; 0 is the broadcast address: PLC_ReadWrite writes to it
 *           once without waiting for an answer, and fails a read (or a
 *           write that must read first) with nothing sent
 *   byte 1  kind: 'X' bit, 1 bit read/written from multiples of 8, 'W' 'D' 'B'
 *           registers, 2 one 32-bit quantity per Modbus address (two host
 *           values, low-order word first)
 *   byte 2  area type
 *   byte 3  bit inside a 16-bit register, 0xFF for none
 *   byte 4  Modbus table code: '0' '1' '5' 'F' bits, '3' '4' '6' 'G' 'X'
 *           registers ('1' read with function code 2, '3' with 4)
 *   5..7    24-bit start offset, low byte first; the wire takes its low 16 bits
 */
typedef uint64_t MbAddr;
#define MBADDR_NONE UINT64_C(0xFFFFFFFFFFFFFFFF)

/* "None" in TagAddr.BitIndex and MbAddr byte 3, and in TagAddr.RegNo. */
#define MB_NO_BIT 0xFFu
#define MB_NO_REGNO UINT32_C(0xFFFFFFFF)

enum { MBADDR_STATION = 0, MBADDR_KIND = 1, MBADDR_AREATYPE = 2, MBADDR_BIT = 3, MBADDR_TABLE = 4, MBADDR_OFFSET = 5 };

/* The kinds of TagAddr.DataType and MbAddr byte 1 (mbrtu/tables.h, installed
 * beside this header, says what each stands for). */
enum {
    MBKIND_ALIGNED_BIT = 1,
    MBKIND_DWORD = 2,
    MBKIND_BIT = 'X',
    MBKIND_WORD = 'W',
    MBKIND_DOUBLE_WORD = 'D',
    MBKIND_BYTE = 'B'
};

/* The direction of PLC_ReadWrite. */
enum { PLC_READ = 0, PLC_WRITE = 1 };

/* A conversion in the cast of the language that includes this header. */
#ifdef __cplusplus
#define MBRTU_CAST(type, value) static_cast<type>(value)
#else
#define MBRTU_CAST(type, value) ((type)(value))
#endif

static inline uint8_t MbAddrByte(MbAddr addr, int index) { return MBRTU_CAST(uint8_t, addr >> (8 * index)); }

static inline uint32_t MbAddrOffset(MbAddr addr) { return MBRTU_CAST(uint32_t, addr >> 40) & 0xFFFFFFu; }

/* Entry slots, in the order PLC_Init fills them. */
enum {
    PLC_SLOT_EXIT = 0,
    PLC_SLOT_HOOK1 = 1,
    PLC_SLOT_HOOK2 = 2,
    PLC_SLOT_READWRITE = 3,
    PLC_SLOT_CONVERT = 4,
    PLC_SLOT_COUNT = 9 /* slots 5..8 are filled with NULL */
};

typedef void(MBRTU_CALL *PlcEntry)(void);

typedef int32_t(MBRTU_CALL *PlcExitFn)(PlcConn *conn, int32_t unused);
typedef int32_t(MBRTU_CALL *PlcHookFn)(PlcConn *conn, int32_t unused1, int32_t unused2);
/* direction PLC_READ or PLC_WRITE; count in 16-bit values; reserved is ignored */
typedef int32_t(MBRTU_CALL *PlcReadWriteFn)(PlcConn *conn, uint32_t addrLow, uint32_t addrHigh, int32_t direction,
                                            uint16_t *values, int32_t count, int32_t reserved);
typedef MbAddr(MBRTU_CALL *PlcConvertFn)(PlcConn *conn, const TagAddr *tag);
/* 1 when next can join the block of length firstLen that starts at first;
 * gap (may be NULL) receives next.RegNo - (first.RegNo + firstLen). */
typedef int32_t(MBRTU_CALL *PlcCanMergeFn)(const TagAddr *first, uint32_t firstLen, const TagAddr *next,
                                           uint32_t spacing, int32_t *gap);

/*
 * The host's connection record, one per connection. The fields the driver
 * uses, in this order; Host* fields are the host's own and never touched.
 */
struct PlcConn {
    int32_t DefaultStation; /* station of tags that name none; below 256 */
    CommPort *Port;
    struct LinkSettings LinkSettings;
    int32_t RetryLimit; /* short responses one exchange tolerates */
    void *HostData;     /* free for the host */
    /* bytes the host reserved for the entry table, this word included */
    uint32_t EntryAreaSize;
    PlcEntry EntrySlots[PLC_SLOT_COUNT];
    int32_t Initialised; /* 1 after PLC_Init succeeds, 0 after PLC_Exit */
    int32_t Active;      /* set to 1 by PLC_Init; the host's to use */
    RegMap *Map;         /* owned by the driver; NULL after PLC_Exit */
    PlcCanMergeFn MergeCheck;
    char PlcType[128]; /* NUL-terminated, at most 127 characters */
};

/* Start-up record handed to PLC_Init; the driver reads MapDir only. */
typedef struct InitInfo {
    int32_t HostVersion;
    int32_t ConnIndex;
    int32_t Flags;
    const char *MapDir; /* UTF-8 directory of ModbusRegMap.xml, ending in a separator */
} InitInfo;

/* The byte count the host reserves for the full entry table. */
#define PLC_ENTRY_AREA_FULL                                                                                            \
    MBRTU_CAST(uint32_t,                                                                                               \
               offsetof(PlcConn, EntrySlots) - offsetof(PlcConn, EntryAreaSize) + sizeof(PlcEntry) * PLC_SLOT_COUNT)

typedef int32_t(MBRTU_CALL *PlcInitFn)(PlcConn *conn, const InitInfo *info);

/* The module's one exported function. */
MBRTU_EXPORT int32_t MBRTU_CALL PLC_Init(PlcConn *conn, const InitInfo *info);

#define MBRTU_MAP_FILE_NAME "ModbusRegMap.xml"

#ifdef __cplusplus
}
#endif

#endif /* MBRTU_HOST_H */
