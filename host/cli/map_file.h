// A register map file for the commands: the PLC types it offers and, for one
// type, what the driver's loader makes of it (to know register names and
// number bases before the module is asked), through the map view.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mapview/map_view.h"

namespace host {

using MapPtr = std::unique_ptr<mapview::PlcType>;

struct PlcTypeInfo {
    std::string Name;
    bool Loads = false; // the driver's loader accepts the type
    uint32_t AddrCalcuMode = 0;
    uint8_t MaxReadLen = 0;
    uint8_t MaxSpacing = 0;
    int Counts[4] = {}; // word, bit, double-word, byte entries
};

// The map of `plcType` in `path`, loaded as PLC_Init would; on failure
// *error tells why (the file, its XML, or the type with the types on offer).
MapPtr MapLoad(const std::string &path, const std::string &plcType, std::string *error);

// Every plc element's type, in file order, each loaded on its own.
bool MapListTypes(const std::string &path, std::vector<PlcTypeInfo> *types, std::string *error);

} // namespace host
