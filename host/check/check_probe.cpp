// The conversion of the checker's probes by the module itself: the module
// has no entry that converts over a map the host made, so each probe becomes
// an entry of a small map file of its own, which a connection of the module
// loads like any other. An entry holds one area of the checked map, alone
// in its first slot, so that every number of the area's range reaches it
// even where an earlier area of the original entry holds the same numbers.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <tuple>

#include "check/check_internal.h"
#include "mbrtu/tables.h"
#include "module/whole_file.h"

namespace host {
namespace check {
namespace {

constexpr size_t kEntriesPerProbeMap = 255; // a list's count keeps 8 bits
constexpr char kProbeType[] = "PROBE";

// The letter the loader reads as this number base.
char RadixLetter(uint8_t base) {
    const MbRadixFacts *facts = MbRadixFactsOf(base);
    return facts != nullptr ? facts->Letter : 'x'; // 'x': no base
}

// "P000001": seven characters, which a tag carries whole.
std::string ProbeName(size_t index) {
    std::string digits = std::to_string(index);
    return "P" + std::string(digits.size() < 6 ? 6 - digits.size() : 0, '0') + digits;
}

// Attribute values that the loader reads back as exactly these numbers.
std::string AreaElement(const mapview::Area &a) {
    std::string text = "<Area AreaType=\"" + std::to_string(a.AreaType) + "\" dword=\"" + std::to_string(a.dword) +
                       "\" BInW=\"" + std::to_string(a.BInW) + "\" AddrIsMultipleOf8=\"" +
                       std::to_string(a.AddrIsMultipleOf8) + "\" BaseAddr=\"" + std::to_string(a.BaseAddr) +
                       "\" Range=\"" + std::to_string(a.RangeLow) + " " + std::to_string(a.RangeHigh) + "\"";
    if (a.RelReg != '\0') {
        char code[8];
        std::snprintf(code, sizeof code, "&#x%02x;", static_cast<unsigned char>(a.RelReg));
        text += std::string(" RelReg=\"") + code + "\"";
    }
    return text + "/>";
}

struct ProbeEntry {
    uint8_t Kind;
    const mapview::Entry *Entry;
    int Area;
};

std::string ProbeMapText(uint32_t mode, const std::vector<ProbeEntry> &entries) {
    std::string text =
        "<map><plc plctype=\"" + std::string(kProbeType) + "\" AddrCalcuMode=\"" + std::to_string(mode) + "\">";
    for (int listIndex = 0; listIndex < MB_LIST_COUNT; ++listIndex) {
        const MbKindFacts *facts = MbKindFactsOfList(listIndex);
        const uint8_t kind = facts->Kind;
        std::string list;
        size_t count = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            const ProbeEntry &p = entries[i];
            if (p.Kind != kind) {
                continue;
            }
            ++count;
            list += "<res Reg=\"" + ProbeName(i) + "\" Jinzhi=\"" + RadixLetter(p.Entry->Jinzhi) + "\" BJinzhi=\"" +
                    RadixLetter(p.Entry->BJinzhi) + "\">" + AreaElement(p.Entry->Areas[p.Area]) + "</res>";
        }
        if (count > 0) {
            text += std::string("<") + facts->ListElement + " ResCount=\"" + std::to_string(count) + "\">" + list +
                    "</" + facts->ListElement + ">";
        }
    }
    return text + "</plc></map>\n";
}

bool WriteFile(const std::string &path, const std::string &text, std::string *error) {
    if (!WriteWholeFile(path, text)) {
        *error = "cannot write the probe map " + path;
        return false;
    }
    return true;
}

Conversion Convert(Connection *conn, const ProbeTag &tag, size_t entryIndex) {
    TagAddr t{};
    t.DataType = tag.Kind;
    t.BitIndex = tag.Bit;
    t.RegNo = tag.RegNo;
    const std::string name = ProbeName(entryIndex);
    std::memcpy(t.RegName, name.data(), name.size());
    const MbAddr addr = conn->Convert(&conn->Conn, &t);
    Conversion c;
    if (addr != MBADDR_NONE) {
        c.Ok = true;
        c.Kind = MbAddrByte(addr, MBADDR_KIND);
        c.Offset = MbAddrOffset(addr);
    }
    return c;
}

// One probe map: its entries, and for each tag of `tags` in [begin, end)
// the entry it names.
bool ConvertChunk(const Module &module, uint32_t mode, const std::vector<ProbeEntry> &entries,
                  const std::vector<ProbeTag> &tags, const std::vector<size_t> &entryOf, size_t begin, size_t end,
                  std::vector<Conversion> *out, std::string *error) {
    std::string dir;
    if (!MakeTempDir(&dir, error)) {
        return false;
    }
    const std::string path = dir + "/" + MBRTU_MAP_FILE_NAME;
    bool ok = WriteFile(path, ProbeMapText(mode, entries), error);
    if (ok) {
        ConnParams params;
        params.MapFile = path;
        params.PlcType = kProbeType;
        Connection conn;
        ok = ConnectionOpen(&conn, module, params, nullptr, error);
        for (size_t i = begin; ok && i < end; ++i) {
            (*out)[i] = Convert(&conn, tags[i], entryOf[i]);
        }
        if (ok) {
            ConnectionClose(&conn);
        }
    }
    RemoveTempDir(dir);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return ok;
}

} // namespace

bool ConvertThroughModule(const Module &module, uint32_t mode, const std::vector<ProbeTag> &tags,
                          std::vector<Conversion> *out, std::string *error) {
    out->assign(tags.size(), Conversion{});
    size_t begin = 0;
    while (begin < tags.size()) {
        std::vector<ProbeEntry> entries;
        std::map<std::tuple<uint8_t, const mapview::Entry *, int>, size_t> index;
        std::vector<size_t> entryOf(tags.size(), 0);
        size_t end = begin;
        for (; end < tags.size(); ++end) {
            const ProbeTag &t = tags[end];
            const auto key = std::make_tuple(t.Kind, t.Entry, t.Area);
            auto found = index.find(key);
            if (found == index.end()) {
                if (entries.size() == kEntriesPerProbeMap) {
                    break;
                }
                found = index.emplace(key, entries.size()).first;
                entries.push_back({t.Kind, t.Entry, t.Area});
            }
            entryOf[end] = found->second;
        }
        if (!ConvertChunk(module, mode, entries, tags, entryOf, begin, end, out, error)) {
            return false;
        }
        begin = end;
    }
    return true;
}

} // namespace check
} // namespace host
