// An executable model of what the module does at its boundary on the read
// and write path, written from the documents (docs/host-contract.md,
// include/mbrtu/host.h, include/mbrtu/tables.h) in plain, slow code: the
// exchange with its station hunt, resends, pause, purge and drain; the block
// loop and the protocol's limits; the readers and writers of every kind and
// table; bits inside registers; broadcasts. It shares no code with the
// module, not even the CRC or the table facts, so that it judges the module
// by the documents and not by the module's own assumptions.
//
// The model offers the module's entry shape: a PlcConn with slot 3 filled,
// whose PLC_ReadWrite calls the same CommPort. It has no register map: the
// block length is given directly. Its pause and purge go through hooks.
#pragma once

#include <cstdint>

#include "mbrtu/host.h"

namespace model {

// The pause (ms) and the purge (PurgeComm flags: 8 receive, 4 transmit) the
// exchange makes; the module makes them through the OS.
struct OsHooks {
    void (*Pause)(void *ctx, uint32_t ms);
    void (*Purge)(void *ctx, intptr_t handle, uint32_t flags);
    void *ctx;
};

// Earlier rules, so that a build of an earlier commit can be told apart by
// which rule it follows.
struct Rules {
    // Drain after every exchange that sent more than once or failed, even
    // when nothing is owed (exception answers only).
    bool drainAfterAnyResend = false;
    // A write is judged by what the drain read last into its answer buffer.
    bool writeJudgedAfterDrain = false;
};

constexpr uint32_t kPurgeReceive = 8;  // PURGE_RXCLEAR
constexpr uint32_t kPurgeTransmit = 4; // PURGE_TXCLEAR

// A connection of the model: the host's record first, as the module's entry
// receives it, then what the module would take from its map.
struct Conn {
    PlcConn conn;     // Port, LinkSettings, RetryLimit, Initialised
    int32_t blockLen; // the map's MaxReadLen, the same for every station
    OsHooks os;
    Rules rules;
};

// Makes `m` an initialised connection on `port` with slot 3 (PLC_ReadWrite)
// filled; the caller sets LinkSettings and RetryLimit.
void Init(Conn *m, CommPort *port, int32_t blockLen, OsHooks os, Rules rules = Rules{});

// The model's slot 3; `conn` must be the first member of a model::Conn.
int32_t MBRTU_CALL ReadWrite(PlcConn *conn, uint32_t addrLow, uint32_t addrHigh, int32_t direction, uint16_t *values,
                             int32_t count, int32_t reserved);

// CRC-16/MODBUS, bit by bit.
uint16_t Crc16(const uint8_t *data, int32_t length);

} // namespace model
