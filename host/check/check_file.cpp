// The checker's run over one file: the map view reads it once, with the
// driver's own XML library, and gives per PLC type what the driver's loader
// makes of that document, so what is reported is what the driver sees.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "check/check_internal.h"

namespace host {
namespace check {
namespace {

// One less than the buffer size, which leaves room for the terminating NUL.
constexpr int kPathMax = mapview::kMapPathSize - 1;

// Turns a failed load into one error for the whole file. The hint about an installed sample is
// added only when the file could not be opened, and it needs report->File to be set already.
void ReportLoadFailure(CheckReport *report, const mapview::LoadFailure &f) {
    CheckMessage m;
    m.Severity = CheckSeverity::kError;
    m.Code = f.Code;
    m.Text = f.Text + (f.Code == "file-open" ? InstalledSampleHint(report->File) : std::string());
    m.Stop = f.Stop;
    report->Messages.push_back(std::move(m));
}

// The distinct PLC types of the file, in file order; a plc without a type
// or with one too long to compare is no type a connection can choose.
std::vector<std::string> ListTypes(const Node *root) {
    std::vector<std::string> types;
    std::unordered_set<std::string> seen;
    for (const Node &child : root->Children) {
        const Node *c = &child;
        if (!NameIs(c, "plc")) {
            continue;
        }
        const std::string type = PlcTypeOf(c);
        // The length test comes before the insert, and insert reports true only for a type not
        // seen yet. Types A, B, A therefore give A, B, in the order of their first appearance.
        if (!type.empty() && type.size() < static_cast<size_t>(mapview::kPlcTypeSize) && seen.insert(type).second) {
            types.push_back(type);
        }
    }
    return types;
}

std::string JoinTypes(const std::vector<std::string> &types) {
    std::string text;
    for (const std::string &t : types) {
        text += (text.empty() ? "" : ", ") + Quoted(t);
    }
    return text.empty() ? "none" : text;
}

// Checks one PLC type and appends its summary. The walk over the file's elements gives what is
// written there, and map gives what the loader made of it; the steps below compare the two. Both
// first and map must belong to the type named.
void CheckType(CheckReport *report, const Module &module, const std::string &type, const PlcOfType &first,
               const mapview::PlcType &map) {
    const Sink sink{report, type, true};
    const Node *plc = first.Plc;
    const std::string where = "plc " + Quoted(type);
    CheckInheritedValues(sink, first, where);
    const PlcWalk walk = WalkPlc(sink, plc, where);
    CheckBlockLength(sink, where, plc, map);
    TypeSummary summary;
    summary.PlcType = type;
    summary.Loads = map.Loads;
    summary.Mode = map.AddrCalcuMode;
    summary.MaxReadLen = map.MaxReadLen;
    summary.MaxSpacing = map.MaxSpacing;
    ConversionTable conversions;
    std::string why;
    // A failed conversion is reported but does not end the check: the lists are still examined and
    // the summary is still added.
    if (!ConvertLoadedAreas(module, walk, map, &conversions, &why)) {
        sink.Fail("module-failed", where, "the module could not convert this type's areas: " + why);
    }
    CheckLoadedLists(sink, walk, map, conversions, &summary);
    // This comes after the walk and the list checks because its text may point to the messages
    // above. The walk's own reason is quoted when the walk failed too; otherwise the reader is
    // sent to those messages.
    if (!map.Loads) {
        sink.Fail("load-failed", where,
                  "the driver's loader gives 0 for this PLC type, so a connection of this type fails to "
                  "initialise: " +
                      (walk.Result == 0 ? walk.FailReason : std::string("see the messages above")));
    }
    // The summary is added for a type that does not load as well, with Loads telling the two
    // apart.
    report->Types.push_back(std::move(summary));
}

// Reports what concerns the whole file first and returns early where no type could be checked in a
// useful way. What remains is narrowed to the types asked for, and each goes through CheckType.
void CheckDocument(CheckReport *report, const mapview::Document &doc, const Module &module,
                   const std::string &plcType) {
    const Sink fileSink{report, "", false};
    const Node *root = &doc.Root();
    const mapview::ByteFault bytes = mapview::FindByteFault(doc.Path());
    if (!root->Named) {
        // An empty code means that no byte fault was found. When there is one, it explains the
        // missing element better than the general message does, so it is reported instead.
        if (bytes.Code[0] != '\0') {
            fileSink.Fail(bytes.Code, "",
                          bytes.Text +
                              "; the driver finds no XML element, so every connection "
                              "fails to initialise");
            return;
        }
        fileSink.Fail("no-plc", "", "the file holds no XML element, so every connection fails to initialise");
        return;
    }
    // Here an element was found in spite of the NUL byte, so this is a warning and the check goes
    // on with the part before it.
    if (std::strcmp(bytes.Code, "nul-byte") == 0) {
        fileSink.Warn(bytes.Code, "",
                      bytes.Text + ": the " + std::to_string(bytes.BytesAfter) +
                          " bytes after it are never read (an editor may show them, the driver does not)");
    }
    if (root->Children.empty()) {
        fileSink.Fail("no-plc", "",
                      "the root element has no child element, so the driver finds no PLC type and every connection "
                      "fails to initialise");
        return;
    }
    CheckRootChildren(fileSink, root);
    std::vector<std::string> types = ListTypes(root);
    // This must come before the search below. ListTypes leaves out types that are too long, so
    // such a request would otherwise be reported as merely absent from the file.
    if (plcType.size() >= static_cast<size_t>(mapview::kPlcTypeSize)) {
        fileSink.Fail("plc-type-too-long", "",
                      "the PLC type asked for, " + Quoted(plcType) + ", has " + std::to_string(plcType.size()) +
                          " characters; the driver keeps at most " + std::to_string(mapview::kPlcTypeSize - 1) +
                          ", so a connection of that type fails to initialise whatever the file holds");
        return;
    }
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
    // No return is needed: with an empty list the loop below does nothing and the report gets no
    // type summary.
    if (types.empty()) {
        fileSink.Fail("no-plc", "", "the root element holds no plc element, so every connection fails to initialise");
    }
    // One pass over the plc elements for every type: each type's own walk
    // over the elements before it made the check quadratic in the types.
    const std::unordered_map<std::string, PlcOfType> plcs = IndexPlcs(root);
    // The result runs parallel to types, so maps[i] belongs to types[i]. Neither list may be
    // reordered before the loop. The at() call below throws if a listed type is missing from the
    // index.
    const std::vector<mapview::PlcType> maps = doc.ReadTypes(types);
    for (size_t i = 0; i < types.size(); ++i) {
        CheckType(report, module, types[i], plcs.at(types[i]), maps[i]);
    }
}

} // namespace
} // namespace check

CheckReport CheckMapFile(const std::string &path, const std::string &plcType, const std::string &modulePath) {
    CheckReport report;
    report.File = path;
    const check::Sink fileSink{&report, "", false};
    // The limit is tested before loading, so a path the driver would refuse is an error even if
    // the file exists.
    if (path.size() > static_cast<size_t>(check::kPathMax)) {
        fileSink.Fail("path-too-long", "",
                      "the path has " + std::to_string(path.size()) + " bytes, more than the " +
                          std::to_string(check::kPathMax) + " the driver accepts");
        return report;
    }
    mapview::Document doc;
    mapview::LoadFailure failure;
    if (!doc.Load(path, &failure)) {
        check::ReportLoadFailure(&report, failure);
        return report;
    }
    Module module;
    std::string why;
    // The module is opened only once the file has loaded, so faults in the file are reported
    // without needing a module. An empty modulePath selects the default one.
    if (!ModuleOpen(&module, modulePath.empty() ? DefaultModulePath() : modulePath, &why)) {
        fileSink.Fail("module-failed", "", "the areas are converted by the module, and " + why);
        return report;
    }
    check::CheckDocument(&report, doc, module, plcType);
    // The module has to stay open until here, because CheckDocument converts the areas of every
    // type through it.
    ModuleClose(&module);
    return report;
}

int CountMessages(const CheckReport &report, CheckSeverity severity) {
    return static_cast<int>(std::count_if(report.Messages.begin(), report.Messages.end(),
                                          [severity](const CheckMessage &m) { return m.Severity == severity; }));
}

// One error outweighs any number of warnings: 1 error and 5 warnings give 2, 5 warnings alone give
// 1, and no messages give 0.
int CheckExitStatus(const CheckReport &report) {
    if (CountMessages(report, CheckSeverity::kError) > 0) {
        return kCheckErrors;
    }
    return CountMessages(report, CheckSeverity::kWarning) > 0 ? kCheckWarnings : kCheckClean;
}

} // namespace host
