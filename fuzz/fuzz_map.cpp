// Register map files as the driver meets them. The first input byte chooses
// the connection's PLC type, the rest is written as ModbusRegMap.xml into a
// directory of this process; PLC_Init loads it, a few tags convert through
// slot 4, and PLC_Exit releases everything. Traps when a connection that
// PLC_Init accepted holds a map it should never give: no map, a MaxSpacing
// of 0, or a block length of 0 that would stall a transfer. Traps, too,
// when the plain map model of tests/model/map_model.h answers otherwise:
// the load's result, the block length and spacing, and the conversion of
// the tags below and of every name the model found at each area bound and
// one past it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "driver/driver.h"
#include "map_model.h"
#include "regmap/regmap.h"

namespace {

const char *const kTypes[] = {"GenericModbus", "FX-style", "Octal-IO", "HexWord", "T", ""};

struct TagCase {
    uint8_t kind;
    const char name[9];
    uint32_t number;
    uint8_t bit;
};

const TagCase kTags[] = {
    {'W', "D", 100, 0xFF}, {'X', "M", 5, 0xFF}, {'X', "X", 15, 7},   {'D', "DL", 10, 0xFF},
    {'B', "D", 7, 0xFF},   {'X', "D", 0, 3},    {'W', "R", 0, 0xFF}, {'W', "", 0, 0xFF},
};

// A fresh directory for each input, with its separator, removed with the
// file once the input is done: a process of libFuzzer's fork mode ends
// without running exit handlers, so a directory kept for the process's
// life stayed behind in /tmp.
std::string MakeMapDir() {
    char pattern[] = "/tmp/mbrtu-fuzz-map-XXXXXX";
    const char *made = mkdtemp(pattern);
    if (made == nullptr) {
        std::abort();
    }
    return std::string(made) + "/";
}

void RemoveMapDir(const std::string &dir) {
    std::remove((dir + MBRTU_MAP_FILE_NAME).c_str());
    rmdir(dir.c_str());
}

void WriteMap(const std::string &dir, const uint8_t *data, size_t size) {
    FILE *file = std::fopen((dir + MBRTU_MAP_FILE_NAME).c_str(), "wb");
    if (file == nullptr) {
        std::abort();
    }
    if (size > 0) {
        std::fwrite(data, 1, size, file);
    }
    std::fclose(file);
}

void CheckAcceptedMap(const PlcConn &conn) {
    if (conn.Map == nullptr || conn.Map->MaxSpacing == 0) {
        __builtin_trap();
    }
    for (uint8_t length : conn.Map->MaxReadLen) {
        if (length == 0) {
            __builtin_trap();
        }
    }
}

TagAddr MakeTag(uint8_t kind, const std::string &name, uint32_t number, uint8_t bit) {
    TagAddr tag{};
    tag.DataType = kind;
    tag.BitIndex = bit;
    tag.RegNo = number;
    for (size_t i = 0; i < sizeof tag.RegName && i < name.size(); ++i) {
        tag.RegName[i] = name[i];
    }
    return tag;
}

void ConvertLikeTheModel(PlcConn *conn, const mapmodel::Map *model, const TagAddr &tag) {
    const auto convert = reinterpret_cast<PlcConvertFn>(conn->EntrySlots[PLC_SLOT_CONVERT]);
    const MbAddr addr = convert(conn, &tag);
    if (model != nullptr && addr != mapmodel::Convert(*model, conn->DefaultStation, tag)) {
        __builtin_trap();
    }
}

void ConvertTags(PlcConn *conn, const mapmodel::Map *model) {
    for (const TagCase &t : kTags) {
        ConvertLikeTheModel(conn, model, MakeTag(t.kind, t.name, t.number, t.bit));
    }
    if (model == nullptr) {
        return;
    }
    static const uint8_t kKinds[] = {'W', 'X', 'D', 'B'};
    for (int k = 0; k < 4; ++k) {
        const mapmodel::List &list = model->lists[k];
        for (uint32_t i = 0; i < list.findable && i < list.entries.size(); ++i) {
            const mapmodel::Entry &entry = list.entries[i];
            for (const mapmodel::Area &area : entry.areas) {
                for (uint32_t number : {area.low, area.high, area.high + 1}) {
                    ConvertLikeTheModel(conn, model, MakeTag(kKinds[k], entry.name, number, 3));
                    ConvertLikeTheModel(conn, model, MakeTag(kKinds[k], entry.name, number, 0xFF));
                }
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string dir = MakeMapDir();
    WriteMap(dir, data + 1, size - 1);
    PlcConn conn{};
    conn.DefaultStation = 1;
    conn.EntryAreaSize = PLC_ENTRY_AREA_FULL;
    const char *type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    for (size_t i = 0; type[i] != '\0'; ++i) {
        conn.PlcType[i] = type[i];
    }
    const InitInfo info{1, 0, 0, dir.c_str()};
    mapmodel::Map model;
    const bool modelLoads =
        mapmodel::LoadMap(true, std::string(reinterpret_cast<const char *>(data) + 1, size - 1), type, &model);
    const int32_t loaded = PLC_Init(&conn, &info);
    if ((loaded == 1) != modelLoads) {
        __builtin_trap();
    }
    if (loaded == 1) {
        CheckAcceptedMap(conn);
        if (conn.Map->MaxReadLen[0] != model.maxReadLen || conn.Map->MaxSpacing != model.maxSpacing) {
            __builtin_trap();
        }
        ConvertTags(&conn, &model);
    }
    PLC_Exit(&conn, 0);
    RemoveMapDir(dir);
    return 0;
}
