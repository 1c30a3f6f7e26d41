// The host's view of a map file, through the driver's own loader and XML
// library, so that names and bases agree with what the module will use.
#include "cli/map_file.h"
#include "module/module_loader.h"

#include <cctype>

namespace host {
namespace {

// The checker reads the file as the driver does and names the element and
// attribute at fault, which one line here cannot.
std::string CheckHint(const std::string &path) { return "; run mbhost check " + path + " for the details"; }

// Loading one type and listing all types both come through here, so a file that cannot be read
// gives the same message either way. The failure code picks the advice at its end: an XML error
// points to the check command, a file that cannot be opened gets the text of InstalledSampleHint,
// and other codes add nothing.
bool ReadDocument(const std::string &path, mapview::Document *doc, std::string *error) {
    mapview::LoadFailure failure;
    if (doc->Load(path, &failure)) {
        return true;
    }
    *error = "map file " + path + ": " + failure.Text +
             (failure.Code == "xml-error"   ? CheckHint(path)
              : failure.Code == "file-open" ? InstalledSampleHint(path)
                                            : std::string());
    return false;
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
        // The cast to unsigned char is needed because std::tolower is undefined for a negative
        // char, which a byte above 127 in a name may be.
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

MapPtr MapLoad(const std::string &path, const std::string &plcType, std::string *error) {
    // Refused at kMapPathSize itself, not only above it: the longest path taken is one byte
    // shorter, the 259 the message names.
    if (path.size() >= static_cast<size_t>(mapview::kMapPathSize)) {
        *error = "map file path longer than 259 bytes: " + path;
        return nullptr;
    }
    if (plcType.size() >= static_cast<size_t>(mapview::kPlcTypeSize)) {
        *error = "--plc '" + plcType + "' is " + std::to_string(plcType.size()) +
                 " characters long; the driver keeps at most 127, so no plc of a map can be chosen by it";
        return nullptr;
    }
    mapview::Document doc;
    if (!ReadDocument(path, &doc, error)) {
        return nullptr;
    }
    // ReadType gives back an object even when the type cannot be used, so success is told by Loads
    // and not by a null pointer.
    MapPtr map(new mapview::PlcType(doc.ReadType(plcType)));
    if (map->Loads) {
        return map;
    }
    // Two failures need different messages: a name the file lacks, and a name it has whose lists
    // do not load. The comparison is exact, so "fx-style" against "FX-style" counts as lacking and
    // gets the case hint.
    const std::vector<std::string> names = doc.PlcTypeNames();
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
    mapview::Document doc;
    if (!ReadDocument(path, &doc, error)) {
        return false;
    }
    const std::vector<std::string> names = doc.PlcTypeNames();
    // names and read are walked by one index below, so result i must belong to name i. Entries are
    // appended to *types without clearing it first, and a file that cannot be read leaves it as it
    // was.
    const std::vector<mapview::PlcType> read = doc.ReadTypes(names);
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string &name = names[i];
        const mapview::PlcType &type = read[i];
        PlcTypeInfo info;
        info.Name = name;
        info.Loads = type.Loads;
        info.AddrCalcuMode = type.AddrCalcuMode;
        info.MaxReadLen = type.MaxReadLen;
        info.MaxSpacing = type.MaxSpacing;
        for (int list = 0; list < mapview::kListCount; ++list) {
            info.Counts[list] = type.Lists[list].Count;
        }
        types->push_back(info);
    }
    return true;
}

} // namespace host
