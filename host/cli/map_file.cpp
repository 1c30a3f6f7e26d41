// The host's view of a map file, through the driver's own loader and XML
// library, so that names and bases agree with what the module will use.
#include "cli/map_file.h"

#include <cctype>
#include <cstring>

#include "regmap/loader.h"
#include "xml/xml.h"
#include "check/xml_failure.h"

namespace host {
namespace {

constexpr const char *kPlcElement = "plc";
constexpr const char *kTypeAttribute = "plctype";

// A RegMap as PLC_Init prepares it before the load.
MapPtr NewMap(const std::string &path, const std::string &plcType) {
    MapPtr map(new RegMap{});
    std::memset(map->MaxReadLen, kDefaultMaxReadLen, sizeof map->MaxReadLen);
    std::strncpy(map->MapPath, path.c_str(), sizeof map->MapPath - 1);
    std::strncpy(map->PlcType, plcType.c_str(), sizeof map->PlcType - 1);
    return map;
}

// The checker reads the file as the driver does and names the element and
// attribute at fault, which one line here cannot.
std::string CheckHint(const std::string &path) { return "; run mbhost check " + path + " for the details"; }

std::string TypeOfCurrent(XmlDoc *doc) {
    const int32_t count = XmlAttrCount(doc);
    std::string type;
    for (int32_t i = 0; i < count; ++i) {
        const char *name = XmlAttrName(doc, i);
        const char *value = XmlAttrValue(doc, i);
        if (name != nullptr && value != nullptr && std::strcmp(name, kTypeAttribute) == 0) {
            type = value; // the later occurrence wins, as in the loader
        }
    }
    return type;
}

bool ReadTypeNames(const std::string &path, std::vector<std::string> *names, std::string *error) {
    XmlDoc *doc = XmlCreate();
    if (doc == nullptr) {
        *error = "out of memory";
        return false;
    }
    const int32_t result = XmlLoadFile(doc, path.c_str());
    if (result != 0) {
        const XmlLoadFailure failure = DescribeXmlLoadFailure(path, doc, result);
        *error =
            "map file " + path + ": " + failure.Text + (failure.Code == "xml-error" ? CheckHint(path) : std::string());
        XmlFree(doc);
        return false;
    }
    if (XmlToRoot(doc) == 0 && XmlIntoChild(doc) == 0) {
        do {
            const char *name = XmlName(doc);
            if (name != nullptr && std::strcmp(name, kPlcElement) == 0) {
                names->push_back(TypeOfCurrent(doc));
            }
        } while (XmlNextSibling(doc) == 0);
    }
    XmlFree(doc);
    return true;
}

std::string JoinNames(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &n : names) {
        text += (text.empty() ? "" : ", ") + ("'" + n + "'");
    }
    return text.empty() ? "none" : text;
}

std::string Lower(const std::string &text) {
    std::string out = text;
    for (char &c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The type that differs from `plcType` in letter case only, which the driver
// does not forgive.
std::string CaseHint(const std::string &plcType, const std::vector<std::string> &names) {
    for (const std::string &n : names) {
        if (Lower(n) == Lower(plcType)) {
            return "; did you mean '" + n + "'? (PLC types compare letter case too)";
        }
    }
    return "";
}

} // namespace

void MapDeleter::operator()(RegMap *map) const {
    MB_FreeRegLists(map);
    delete map;
}

MapPtr MapLoad(const std::string &path, const std::string &plcType, std::string *error) {
    if (path.size() >= static_cast<size_t>(kMapPathSize)) {
        *error = "map file path longer than 259 bytes: " + path;
        return nullptr;
    }
    if (plcType.size() >= static_cast<size_t>(kPlcTypeSize)) {
        *error = "--plc '" + plcType + "' is " + std::to_string(plcType.size()) +
                 " characters long; the driver keeps at most 127, so no plc of a map can be chosen by it";
        return nullptr;
    }
    std::vector<std::string> names;
    if (!ReadTypeNames(path, &names, error)) {
        return nullptr;
    }
    MapPtr map = NewMap(path, plcType);
    if (MB_LoadRegMap(map.get()) == 1) {
        return map;
    }
    bool offered = false;
    for (const std::string &n : names) {
        offered = offered || n == plcType;
    }
    *error =
        offered
            ? "the map " + path + " has PLC type '" + plcType +
                  "' but its register lists do not load (a list without entries, or too many)" + CheckHint(path)
            : "no PLC type '" + plcType + "' in " + path + CaseHint(plcType, names) + "; types: " + JoinNames(names);
    return nullptr;
}

bool MapListTypes(const std::string &path, std::vector<PlcTypeInfo> *types, std::string *error) {
    std::vector<std::string> names;
    if (!ReadTypeNames(path, &names, error)) {
        return false;
    }
    for (const std::string &name : names) {
        PlcTypeInfo info;
        info.Name = name;
        MapPtr map = NewMap(path, name);
        info.Loads = MB_LoadRegMap(map.get()) == 1;
        info.AddrCalcuMode = map->AddrCalcuMode;
        info.MaxReadLen = map->MaxReadLen[0];
        info.MaxSpacing = map->MaxSpacing;
        info.Counts[0] = map->WordCount;
        info.Counts[1] = map->BitCount;
        info.Counts[2] = map->DwordCount;
        info.Counts[3] = map->ByteCount;
        types->push_back(info);
    }
    return true;
}

} // namespace host
