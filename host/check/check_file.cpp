// The checker's run over one file: the XML library reads it once, and the
// driver's own reader of the loader fills a RegMap per PLC type from that
// document, so what is reported is what the driver sees.
#include <algorithm>
#include <cstring>

#include "check/check_internal.h"
#include "regmap/loader.h"
#include "check/xml_failure.h"

namespace host {
namespace check {
namespace {

constexpr int kPathMax = kMapPathSize - 1;

void ReportXmlFailure(CheckReport *report, const XmlDoc *doc, int32_t result) {
    const XmlLoadFailure f = DescribeXmlLoadFailure(report->File, doc, result);
    CheckMessage m;
    m.Severity = CheckSeverity::kError;
    m.Code = f.Code;
    m.Text = f.Text;
    m.Stop = f.Stop;
    report->Messages.push_back(std::move(m));
}

// The distinct PLC types of the file, in file order; a plc without a type
// or with one too long to compare is no type a connection can choose.
std::vector<std::string> ListTypes(const XmlNode *root) {
    std::vector<std::string> types;
    for (const XmlNode *c = root->FirstChild; c != nullptr; c = c->Next) {
        if (!NameIs(c, "plc")) {
            continue;
        }
        const std::string type = PlcTypeOf(c);
        if (!type.empty() && type.size() < static_cast<size_t>(kPlcTypeSize) &&
            std::find(types.begin(), types.end(), type) == types.end()) {
            types.push_back(type);
        }
    }
    return types;
}

const XmlNode *FindPlc(const XmlNode *root, const std::string &type) {
    for (const XmlNode *c = root->FirstChild; c != nullptr; c = c->Next) {
        if (NameIs(c, "plc") && PlcTypeOf(c) == type) {
            return c;
        }
    }
    return nullptr;
}

std::string JoinTypes(const std::vector<std::string> &types) {
    std::string text;
    for (const std::string &t : types) {
        text += (text.empty() ? "" : ", ") + Quoted(t);
    }
    return text.empty() ? "none" : text;
}

// A RegMap as PLC_Init hands it to the loader.
void PrepareMap(const std::string &path, const std::string &type, RegMap *map) {
    *map = RegMap{};
    std::memset(map->MaxReadLen, kDefaultMaxReadLen, sizeof map->MaxReadLen);
    std::strncpy(map->MapPath, path.c_str(), sizeof map->MapPath - 1);
    std::strncpy(map->PlcType, type.c_str(), sizeof map->PlcType - 1);
}

// What MB_LoadRegMap leaves for the map's type, from the document already
// read: its reader on the same tree and its spacing default. The load reads
// and parses the file first; doing that once for every type made a file of
// many types cost types times file size.
int32_t LoadType(XmlDoc *doc, RegMap *map) {
    if (XmlToRoot(doc) != 0) {
        return 0;
    }
    const int32_t result = MB_ReadRegMap(doc, map);
    if (map->MaxSpacing == 0) {
        map->MaxSpacing = kDefaultMaxSpacing;
    }
    return result;
}

void CheckType(CheckReport *report, XmlDoc *doc, const std::string &type) {
    const Sink sink{report, type, true};
    const XmlNode *root = doc->Root;
    const XmlNode *plc = FindPlc(root, type);
    const std::string where = "plc " + Quoted(type);
    RegMap map;
    PrepareMap(report->File, type, &map);
    const int32_t loads = LoadType(doc, &map);
    CheckInheritedValues(sink, root, plc, where);
    const PlcWalk walk = WalkPlc(sink, plc, where);
    CheckBlockLength(sink, where, plc, map);
    TypeSummary summary;
    summary.PlcType = type;
    summary.Loads = loads == 1;
    summary.Mode = map.AddrCalcuMode;
    summary.MaxReadLen = map.MaxReadLen[0];
    summary.MaxSpacing = map.MaxSpacing;
    CheckLoadedLists(sink, walk, map, &summary);
    if (loads != 1) {
        sink.Fail("load-failed", where,
                  "the driver's loader gives 0 for this PLC type, so a connection of this type fails to "
                  "initialise: " +
                      (walk.Result == 0 ? walk.FailReason : std::string("see the messages above")));
    }
    report->Types.push_back(std::move(summary));
    MB_FreeRegLists(&map);
}

void CheckDocument(CheckReport *report, XmlDoc *doc, const std::string &plcType) {
    const Sink fileSink{report, "", false};
    const XmlNode *root = doc->Root;
    if (root->Name == nullptr) {
        fileSink.Fail("no-plc", "", "the file holds no XML element, so every connection fails to initialise");
        return;
    }
    if (root->FirstChild == nullptr) {
        fileSink.Fail("no-plc", "",
                      "the root element has no child element, so the driver finds no PLC type and every connection "
                      "fails to initialise");
        return;
    }
    CheckRootChildren(fileSink, root);
    std::vector<std::string> types = ListTypes(root);
    if (!plcType.empty()) {
        if (std::find(types.begin(), types.end(), plcType) == types.end()) {
            fileSink.Fail("no-plc", "",
                          "no plc element has plctype " + Quoted(plcType) +
                              ", so a connection of that type fails to initialise; the file offers " +
                              JoinTypes(types));
            return;
        }
        types = {plcType};
    }
    if (types.empty()) {
        fileSink.Fail("no-plc", "", "the root element holds no plc element, so every connection fails to initialise");
    }
    for (const std::string &type : types) {
        CheckType(report, doc, type);
    }
}

} // namespace
} // namespace check

CheckReport CheckMapFile(const std::string &path, const std::string &plcType) {
    CheckReport report;
    report.File = path;
    const check::Sink fileSink{&report, "", false};
    if (path.size() > static_cast<size_t>(check::kPathMax)) {
        fileSink.Fail("path-too-long", "",
                      "the path has " + std::to_string(path.size()) + " bytes, more than the " +
                          std::to_string(check::kPathMax) + " the driver accepts");
        return report;
    }
    XmlDoc *doc = XmlCreate();
    if (doc == nullptr) {
        fileSink.Fail("out-of-memory", "", "out of memory");
        return report;
    }
    const int32_t result = XmlLoadFile(doc, path.c_str());
    if (result != 0) {
        check::ReportXmlFailure(&report, doc, result);
    } else {
        check::CheckDocument(&report, doc, plcType);
    }
    XmlFree(doc);
    return report;
}

int CountMessages(const CheckReport &report, CheckSeverity severity) {
    return static_cast<int>(std::count_if(report.Messages.begin(), report.Messages.end(),
                                          [severity](const CheckMessage &m) { return m.Severity == severity; }));
}

int CheckExitStatus(const CheckReport &report) {
    if (CountMessages(report, CheckSeverity::kError) > 0) {
        return kCheckErrors;
    }
    return CountMessages(report, CheckSeverity::kWarning) > 0 ? kCheckWarnings : kCheckClean;
}

} // namespace host
