// The checker's run over one file: the XML library reads it once, and the
// driver's own reader of the loader fills a RegMap per PLC type from that
// document, so what is reported is what the driver sees.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "check/check_internal.h"
#include "regmap/loader.h"

namespace host {
namespace check {
namespace {

constexpr int kPathMax = kMapPathSize - 1;
constexpr unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

const char *XmlErrorWords(int32_t code) {
    switch (code) {
    case kXmlErrArgument:
        return "an element could not be added or named (out of memory)";
    case kXmlErrNoMemory:
        return "out of memory";
    case kXmlErrOpen:
        return "the file cannot be opened";
    case kXmlErrEmpty:
        return "the file begins with a NUL byte";
    case kXmlErrDeclAttr:
        return "a malformed version, encoding or standalone in the XML declaration";
    case kXmlErrStartTag:
        return "a malformed attribute in a start tag (a missing '=' or quote, a comment inside a tag), or text "
               "before the first element";
    case kXmlErrEndAfterName:
        return "the file ends right after an element name";
    case kXmlErrEndInTag:
        return "the file ends inside a start tag";
    case kXmlErrSlash:
        return "a '/' in a start tag is not followed by '>'";
    case kXmlErrEndTag:
        return "an end tag does not match its element (names are case-sensitive)";
    case kXmlErrContent:
        return "something inside an element is malformed, or the file ends before the element's end tag (inside "
               "an element every fault reads as this code; the position is that of the fault itself)";
    case kXmlErrTooDeep:
        return "elements nested deeper than the parser allows";
    default:
        return "an error the checker has no words for";
    }
}

bool StartsWithByteOrderMark(const XmlDoc *doc) {
    return doc->Text != nullptr && std::memcmp(doc->Text, kByteOrderMark, sizeof kByteOrderMark) == 0;
}

struct FilePosition {
    int32_t Line = -1;
    int32_t Column = -1;
};

// The line and column of a byte offset, from the file itself: the parser's
// counters skip the line feeds inside comments, text and quoted values, and
// its buffer has been decoded in place, so neither can be counted over.
FilePosition LocateInFile(const std::string &path, int32_t offset) {
    FilePosition pos;
    std::ifstream file(path, std::ios::binary);
    if (offset < 0 || !file) {
        return pos;
    }
    std::string head(static_cast<size_t>(offset), '\0');
    if (!file.read(&head[0], offset)) {
        return pos; // the file changed under the check
    }
    const size_t lastFeed = head.rfind('\n');
    const size_t lineStart = lastFeed == std::string::npos ? 0 : lastFeed + 1;
    pos.Line = static_cast<int32_t>(std::count(head.begin(), head.end(), '\n')) + 1;
    pos.Column = static_cast<int32_t>(head.size() - lineStart) + 1;
    return pos;
}

std::string DescribePosition(const XmlDoc *doc, const FilePosition &pos) {
    if (pos.Line > 0) {
        return "line " + std::to_string(pos.Line) + ", column " + std::to_string(pos.Column);
    }
    // The file could not be read again: the parser's counters are all there is.
    return "line " + std::to_string(doc->Line + 1) + ", column " + std::to_string(doc->Column + 1) +
           " (the parser's own counters, shown from 1: only line feeds between tags and attributes count, and "
           "the column runs on until a carriage return)";
}

bool IsDirectory(const std::string &path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

// The system's word for why the file does not open; the XML library keeps
// only its own code, and "cannot be opened" leaves a user to guess between a
// typo in the path and a permission.
std::string OpenFailureReason(const std::string &path) {
    errno = 0;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file != nullptr) {
        std::fclose(file);
        return "";
    }
    return errno != 0 ? std::strerror(errno) : "";
}

void ReportXmlFailure(CheckReport *report, const XmlDoc *doc, int32_t result) {
    CheckMessage m;
    m.Severity = CheckSeverity::kError;
    if (IsDirectory(report->File)) {
        // On Linux a directory opens and reports a huge size, which the
        // library takes for a buffer it cannot allocate.
        m.Code = "file-open";
        m.Text = "the file cannot be opened: it is a directory, not a map file";
    } else if (result < 0) {
        m.Code = "file-unreadable";
        m.Text = "the file could not be read";
    } else if (doc->ErrorCode == kXmlOk) {
        m.Code = "file-empty";
        m.Text = "the file is empty";
    } else if (doc->ErrorCode == kXmlErrOpen) {
        m.Code = "file-open";
        const std::string reason = OpenFailureReason(report->File);
        m.Text = "the file cannot be opened" + (reason.empty() ? std::string() : ": " + reason);
    } else {
        m.Code = "xml-error";
        m.XmlCode = doc->ErrorCode;
        m.ParserLine = doc->Line;
        m.ParserColumn = doc->Column;
        const FilePosition pos = LocateInFile(report->File, doc->StopOffset);
        m.Line = pos.Line;
        m.Column = pos.Column;
        m.Text = "XML error " + std::to_string(doc->ErrorCode) + ", " + XmlErrorWords(doc->ErrorCode) +
                 "; the parse stopped at " + DescribePosition(doc, pos);
        if (doc->ErrorCode == kXmlErrStartTag && StartsWithByteOrderMark(doc)) {
            m.Text += "; the file begins with a UTF-8 byte-order mark, which the driver does not accept: save it "
                      "without one";
        }
    }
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
