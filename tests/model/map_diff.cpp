// model_maps: generated map files, each loaded through PLC_Init of the
// built module (dlopen, as a runtime loads it) and by the plain model of
// map_model.h, then every name and area bound converted (and numbers just
// outside) and merge probes asked of both; any difference is shrunk to a
// small map and printed as a test case for tests/module/module_test.cpp.
//
//   model_maps [--seed S] [--count N] [--module PATH] [--against PATH] [--with-model]
//              [--sample MAP] [--reports N]
//
// It first converts the tags that docs/map-files.md lists for the sample
// map (MAP, maps/ModbusRegMap.xml) through both, so the judge is judged.
//
// --against compares the module with another build of it (an earlier
// commit's .so) instead of the model; --with-model compares with both. The
// block length and spacing are read from the published RegMap through this
// tree's regmap.h, so the other build must share that layout (25db75b's
// does). Exit status 0 when nothing differed, 1 on a difference, 2 when the
// module or the sample map cannot be had.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#ifdef MAPMODEL_PUGIXML
#include <pugixml.hpp>
#endif

#include "map_gen.h"
#include "map_model.h"
#include "mbrtu/host.h"
#include "regmap/regmap.h"

#ifndef MBRTU_SAMPLE_MAP
// The path is relative, so without --sample the program must be started from a directory that has
// maps/ in it, or be built with the macro set.
#define MBRTU_SAMPLE_MAP "maps/ModbusRegMap.xml"
#endif
#ifndef MBRTU_MODULE_PATH
// There is no slash in this name, so dlopen looks for it along the library search path and not in
// the current directory. A path given with --module that has a slash is opened as it stands.
#define MBRTU_MODULE_PATH "libModbusRTU_All.so"
#endif

namespace {

using mapmodel::MergeProbe;
using mapmodel::Probes;

// What a host sees of one map: the init result and the connection record's
// flags, the block length and spacing the map set (read from the RegMap
// the module publishes, as the module's own tests read them), each
// conversion and each merge answer with its gap.
struct Observed {
    int32_t init = 0;
    int32_t initialised = 0;
    int32_t active = 0;
    int32_t entries = 1 + PLC_SLOT_COUNT; // MergeCheck and slots 0-4 set, 5-8 null, failure or not
    int32_t maxReadLen = -1;              // -1: no map, or the slots disagree (never expected)
    int32_t maxSpacing = -1;
    // One entry per tag probe, in the order of Probes::tags. Shrink and PrintCase use the same
    // index for a probe and its answer, so no probe may be skipped, even when the map did not
    // load.
    std::vector<MbAddr> conversions;
    // Answer first, then the gap as it stood after the call.
    std::vector<std::pair<int32_t, int32_t>> merges;
    bool operator==(const Observed &o) const {
        return init == o.init && initialised == o.initialised && active == o.active && entries == o.entries &&
               maxReadLen == o.maxReadLen && maxSpacing == o.maxSpacing && conversions == o.conversions &&
               merges == o.merges;
    }
};

// One case: the bytes of ModbusRegMap.xml (or none), the connection's PLC
// type and default station, the probes.
struct Case {
    bool hasFile = true;
    // Raw bytes that may hold NUL, so they are written and printed by size and not as a C string.
    std::string text;
    // Must fit PlcConn::PlcType, since Run copies it by its own length.
    std::string plcType;
    int32_t defaultStation = 1;
    Probes probes;
};

// One loaded build of the module. Open must have returned true before Run is called, as Run calls
// init_ unchecked. The library stays loaded until the process ends.
class Module {
public:
    bool Open(const std::string &path) {
        // RTLD_LOCAL keeps the symbols of two builds apart, since both export PLC_Init. RTLD_NOW
        // makes an unresolved symbol fail here and not in the middle of a run.
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            std::fprintf(stderr, "model_maps: cannot load %s: %s\n", path.c_str(), dlerror());
            return false;
        }
        // The one symbol looked up by name. Conversion, merge check and exit are reached through
        // the pointers that PLC_Init leaves in the connection record.
        init_ = reinterpret_cast<PlcInitFn>(dlsym(handle_, "PLC_Init"));
        return init_ != nullptr;
    }

    // Plays the host for one map: init, read the record, ask the probes, exit. The map file must
    // already be in dir (Runner::Place puts it there). Each call starts from a fresh connection
    // record, so nothing passes from one case to the next through it.
    Observed Run(const std::string &dir, const Case &c) const {
        Observed o;
        // Zeroed so that a pointer PLC_Init does not set reads as null below, and so that the
        // bytes of PlcType after the copied name are zero.
        PlcConn conn{};
        conn.DefaultStation = c.defaultStation;
        conn.EntryAreaSize = PLC_ENTRY_AREA_FULL;
        std::memcpy(conn.PlcType, c.plcType.data(), c.plcType.size());
        // The record borrows the characters of dir, which outlives the connection. dir ends in a
        // slash because the file name is appended to it directly.
        InitInfo info{1, 0, 0, dir.c_str()};
        o.init = init_(&conn, &info);
        o.initialised = conn.Initialised;
        o.active = conn.Active;
        if (conn.Map != nullptr) {
            o.maxReadLen = conn.Map->MaxReadLen[0];
            for (uint8_t len : conn.Map->MaxReadLen) {
                // Once a length differs from the first, -1 sticks: lengths 100, 90, 100 give 100,
                // then -1, then still -1.
                o.maxReadLen = len == conn.Map->MaxReadLen[0] ? o.maxReadLen : -1;
            }
            o.maxSpacing = conn.Map->MaxSpacing;
        }
        o.entries = conn.MergeCheck != nullptr ? 1 : 0;
        for (int i = 0; i < PLC_SLOT_COUNT; ++i) {
            // A slot scores when it is set and should be, or null and should be. Nine slots as
            // expected plus MergeCheck make 10, the default of Observed::entries. One slot wrongly
            // null or wrongly set makes 9.
            o.entries += (conn.EntrySlots[i] != nullptr) == (i <= PLC_SLOT_CONVERT) ? 1 : 0;
        }
        const auto convert = reinterpret_cast<PlcConvertFn>(conn.EntrySlots[PLC_SLOT_CONVERT]);
        for (const TagAddr &tag : c.probes.tags) {
            o.conversions.push_back(convert(&conn, &tag)); // after a failure too: the slots are filled
        }
        for (const MergeProbe &m : c.probes.merges) {
            // A marker value, so that a call which leaves the gap unwritten can be told from one
            // which writes 0. RunModel and the printed test start from the same number, otherwise
            // untouched gaps would count as differences.
            int32_t gap = 0x7EEEEEEE;
            const int32_t answer = conn.MergeCheck(&m.first, m.firstLen, &m.next, m.spacing, &gap);
            o.merges.emplace_back(answer, gap);
        }
        // Exit comes after the last look at conn.Map and the last call through a slot. The
        // observation holds plain copies, so it stays valid afterwards.
        reinterpret_cast<PlcExitFn>(conn.EntrySlots[PLC_SLOT_EXIT])(&conn, 0);
        return o;
    }

private:
    void *handle_ = nullptr;
    PlcInitFn init_ = nullptr;
};

// Fills the same record from the model. entries keeps its default, so the module is held to a full
// set of entry points even for a map that fails to load.
Observed RunModel(const Case &c) {
    Observed o;
    mapmodel::Map map;
    const bool loaded = mapmodel::LoadMap(c.hasFile, c.text, c.plcType, &map);
    o.init = loaded ? 1 : 0;
    o.initialised = o.init;
    o.active = o.init;
    if (loaded) {
        o.maxReadLen = map.maxReadLen;
        o.maxSpacing = map.maxSpacing;
    }
    for (const TagAddr &tag : c.probes.tags) {
        // Without a map each tag still gets an answer, MBADDR_NONE, which keeps the list as long
        // as the module's.
        o.conversions.push_back(loaded ? mapmodel::Convert(map, c.defaultStation, tag) : MBADDR_NONE);
    }
    for (const MergeProbe &m : c.probes.merges) {
        int32_t gap = 0x7EEEEEEE;
        // No map is passed: a merge answer depends on the two tags, the length and the spacing
        // alone, so it is asked after a failed load too.
        const int32_t answer = mapmodel::CanMerge(m.first, m.firstLen, m.next, m.spacing, &gap);
        o.merges.emplace_back(answer, gap);
    }
    return o;
}

// Puts a case on disk and has it answered by the module and a judge. All cases share one directory
// and one file name, so they must run one after another. The Module pointers are borrowed and must
// outlive the runner; a null other_ means there is no second build.
class Runner {
public:
    Runner(std::string dir, const Module *module, const Module *other, bool withModel)
        : dir_(std::move(dir)), module_(module), other_(other), withModel_(withModel) {}

    void Place(const Case &c) const {
        const std::string path = dir_ + MBRTU_MAP_FILE_NAME;
        // Removed first because a case without a file must not find the map of the case before it.
        std::remove(path.c_str());
        if (!c.hasFile) {
            return;
        }
        FILE *file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) {
            std::perror(path.c_str());
            std::exit(2);
        }
        std::fwrite(c.text.data(), 1, c.text.size(), file);
        std::fclose(file);
    }

    // The module's observation and that of the judge (the model, or the
    // other build); true when they agree.
    bool Agree(const Case &c, Observed *mine, Observed *judge, const char **judgeName) const {
        // Placed once for both builds, which read the same file; the model gets the text straight
        // from the case.
        Place(c);
        *mine = module_->Run(dir_, c);
        if (other_ != nullptr) {
            *judge = other_->Run(dir_, c);
            *judgeName = "other build";
            // On a difference it returns before the model can overwrite *judge, so the report
            // shows the answers that differed and names the other build.
            if (!(*mine == *judge)) {
                return false;
            }
            // Reached only with a second build at hand. Without one the model is the judge whether
            // or not --with-model was given.
            if (!withModel_) {
                return true;
            }
        }
        *judge = RunModel(c);
        *judgeName = "model";
        return *mine == *judge;
    }

    // The test Shrink applies to every smaller case. Any difference counts, so shrinking may end
    // on another one than it started from.
    bool Differs(const Case &c) const {
        Observed a;
        Observed b;
        const char *name = nullptr;
        return !Agree(c, &a, &b, &name);
    }

private:
    std::string dir_;
    const Module *module_;
    const Module *other_;
    bool withModel_;
};

// ------------------------------------------------------------- shrinking

// Fewer probes first (the first differing one alone, when it still
// differs), then fewer bytes: lines, then ever smaller runs of bytes.
Case Shrink(const Runner &runner, Case c) {
    {
        Observed a;
        Observed b;
        const char *name = nullptr;
        // Run with all probes to learn which one differs first; the return value is not needed
        // here.
        runner.Agree(c, &a, &b, &name);
        Case one = c;
        one.probes = Probes{};
        // Stops at the shorter list, so a probe is taken only where both sides answered.
        for (size_t i = 0; i < a.conversions.size() && i < b.conversions.size(); ++i) {
            if (a.conversions[i] != b.conversions[i]) {
                one.probes.tags.push_back(c.probes.tags[i]);
                break;
            }
        }
        // A merge probe is taken only when no tag differed. When neither did, the case is left
        // with no probes, which is enough if the init result, the slots or the block settings
        // differ.
        for (size_t i = 0; one.probes.tags.empty() && i < a.merges.size() && i < b.merges.size(); ++i) {
            if (a.merges[i] != b.merges[i]) {
                one.probes.merges.push_back(c.probes.merges[i]);
                break;
            }
        }
        // If the lone probe no longer shows a difference, all the probes are kept and only the
        // text is shrunk.
        if (runner.Differs(one)) {
            c = one;
        }
    }
    // Shared by the three passes over the text below. Each trial costs one, since it writes the
    // file and runs the module again.
    int budget = 20000;
    // Whole lines first (the generator writes an element a line), then
    // ever smaller runs of bytes.
    for (bool progress = true; progress && budget > 0;) {
        progress = false;
        for (size_t at = 0; at < c.text.size() && budget > 0;) {
            size_t end = c.text.find('\n', at);
            // The newline goes with its line; a last line without one ends at the end of the text.
            end = end == std::string::npos ? c.text.size() : end + 1;
            Case smaller = c;
            smaller.text.erase(at, end - at);
            --budget;
            if (runner.Differs(smaller)) {
                // at stays where it is, because the next line has moved up into its place. A pass
                // with any success is followed by another, as a line that was needed before may
                // now be removable.
                c = smaller;
                progress = true;
            } else {
                at = end;
            }
        }
    }
    // Markup: from each '<' up to one of the next few '>', so that whole
    // elements and attributes go.
    for (bool progress = true; progress && budget > 0;) {
        progress = false;
        for (size_t at = c.text.find('<'); at != std::string::npos && budget > 0; at = c.text.find('<', at + 1)) {
            size_t end = at;
            for (int k = 0; k < 8 && budget > 0; ++k) {
                // Each round reaches one '>' further. For <a><b/></a> starting at the first '<',
                // the runs tried are <a>, then <a><b/>, then the whole text.
                end = c.text.find('>', end + 1);
                if (end == std::string::npos) {
                    break;
                }
                Case smaller = c;
                smaller.text.erase(at, end + 1 - at);
                --budget;
                if (runner.Differs(smaller)) {
                    c = smaller;
                    progress = true;
                    // After a cut, start again with the nearest '>' after the same place: k
                    // becomes 0 on the next round, so eight more tries follow.
                    end = at;
                    k = -1;
                }
            }
        }
    }
    // Starts with half the text and halves when a pass removes nothing: 100 bytes give runs of 50,
    // 25, 12, 6, 3 and 1. Ending with budget left means that no single byte can go without losing
    // the difference. An empty text skips the loop.
    for (size_t chunk = c.text.size() / 2; chunk >= 1 && budget > 0;) {
        bool progress = false;
        for (size_t at = 0; at + chunk <= c.text.size() && budget > 0;) {
            Case smaller = c;
            smaller.text.erase(at, chunk);
            --budget;
            if (runner.Differs(smaller)) {
                c = smaller;
                progress = true;
            } else {
                at += chunk;
            }
        }
        if (!progress) {
            chunk /= 2;
        }
    }
    return c;
}

// Writes bytes as a C++ string literal. A NUL comes out as \000, so a reader of the literal needs
// the length beside it, as PrintCase gives for the map text.
std::string CString(const std::string &bytes) {
    std::string out = "\"";
    for (unsigned char b : bytes) {
        if (b == '"' || b == '\\') {
            out += '\\';
            out += static_cast<char>(b);
        } else if (b == '\n') {
            out += "\\n";
        } else if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
        } else {
            char esc[8];
            // With three digits always written, byte 1 followed by the character 2 gives \0012,
            // which the compiler reads as \001 and then 2.
            std::snprintf(esc, sizeof esc, "\\%03o", b); // octal: never runs into a following digit
            out += esc;
        }
    }
    return out + "\"";
}

// Eight bytes in MbAddrByte order, two hex digits each with a space between. The printed test
// compares this text with the result of Hex(), so both must keep the same format.
std::string HexAddr(MbAddr addr) {
    std::string out;
    char byte[4];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", MbAddrByte(addr, i));
        out += byte;
    }
    return out;
}

// A tag as the statements that make it, all eight name bytes included.
void PrintTag(const std::string &var, const TagAddr &tag) {
    // A name may fill the whole field with no NUL after it, hence the bounded length.
    const size_t len = strnlen(tag.RegName, sizeof tag.RegName);
    std::printf("    TagAddr %s = Tag(%u, %s, %uu, %u);\n    %s.Station = %u;\n", var.c_str(), tag.DataType,
                CString(std::string(tag.RegName, len)).c_str(), tag.RegNo, tag.BitIndex, var.c_str(), tag.Station);
    // True when something other than zeros follows the name, such as D, NUL, X. The string
    // argument of Tag() would end at the NUL, so the whole field is then copied in by a second
    // statement. A name that fills the field leaves nothing to compare.
    if (std::string(tag.RegName + len, sizeof tag.RegName - len) != std::string(sizeof tag.RegName - len, '\0')) {
        std::printf("    std::memcpy(%s.RegName, %s, 8);\n", var.c_str(),
                    CString(std::string(tag.RegName, sizeof tag.RegName)).c_str());
    }
}

// The case as a test of tests/module/module_test.cpp, expecting what the
// judge (the model) answered.
void PrintCase(const Runner &runner, const Case &c, uint64_t seed, uint64_t index) {
    Observed mine;
    Observed judge;
    const char *judgeName = nullptr;
    // Asked again because Shrink hands back only the case, and the answers to the smaller map may
    // not be those of the generated one.
    runner.Agree(c, &mine, &judge, &judgeName);
    std::printf("---- difference, seed %llu map %llu (module against %s), shrunk to %zu bytes:\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(index), judgeName,
                c.text.size());
    std::printf("TEST_F(ModuleTest, MapModelCase%lluOfSeed%llu) {\n", static_cast<unsigned long long>(index),
                static_cast<unsigned long long>(seed));
    if (c.hasFile) {
        // The size is printed beside the literal so that a NUL in the map does not cut it short.
        std::printf("    dir_.Write(MBRTU_MAP_FILE_NAME, std::string(%s, %zu));\n", CString(c.text).c_str(),
                    c.text.size());
    }
    std::printf("    PlcConn conn = FreshConn(%s);\n    conn.DefaultStation = %d;\n", CString(c.plcType).c_str(),
                c.defaultStation);
    // Differences in the flags or the slot score show up only in this printed line; the checks
    // below cover the init result, block settings, conversions and merges.
    std::printf("    // module: %d (Initialised %d, Active %d, slots %d), %s: %d (%d, %d, %d)\n", mine.init,
                mine.initialised, mine.active, mine.entries, judgeName, judge.init, judge.initialised, judge.active,
                judge.entries);
    std::printf("    ASSERT_EQ(Init(&conn, dir_.Prefix()), %d);\n", judge.init);
    // The block settings are checked only when both sides loaded the map, because the printed
    // lines read through conn.Map.
    if (judge.init == 1 && mine.init == 1 &&
        (mine.maxReadLen != judge.maxReadLen || mine.maxSpacing != judge.maxSpacing)) {
        std::printf("    EXPECT_EQ(conn.Map->MaxReadLen[0], %d); // module: %d\n", judge.maxReadLen, mine.maxReadLen);
        std::printf("    EXPECT_EQ(conn.Map->MaxSpacing, %d); // module: %d\n", judge.maxSpacing, mine.maxSpacing);
    }
    for (size_t i = 0; i < c.probes.tags.size(); ++i) {
        // Only differing probes are printed, so a case that kept all its probes still gives a
        // short test.
        if (mine.conversions[i] == judge.conversions[i]) {
            continue;
        }
        const std::string var = "tag" + std::to_string(i);
        PrintTag(var, c.probes.tags[i]);
        std::printf(
            "    EXPECT_EQ(Hex(Slot<PlcConvertFn>(conn, PLC_SLOT_CONVERT)(&conn, &%s)), \"%s\"); "
            "// module: %s\n",
            var.c_str(), HexAddr(judge.conversions[i]).c_str(), HexAddr(mine.conversions[i]).c_str());
    }
    for (size_t i = 0; i < c.probes.merges.size(); ++i) {
        if (mine.merges[i] == judge.merges[i]) {
            continue;
        }
        const MergeProbe &m = c.probes.merges[i];
        // The probe's index goes into each variable name, which keeps the names distinct when
        // several merges are printed in one test.
        const std::string first = "first" + std::to_string(i);
        const std::string next = "next" + std::to_string(i);
        PrintTag(first, m.first);
        PrintTag(next, m.next);
        std::printf("    int32_t gap%zu = 0x7EEEEEEE;\n", i);
        std::printf("    EXPECT_EQ(conn.MergeCheck(&%s, %uu, &%s, %uu, &gap%zu), %d); // module: %d\n", first.c_str(),
                    m.firstLen, next.c_str(), m.spacing, i, judge.merges[i].first, mine.merges[i].first);
        std::printf("    EXPECT_EQ(gap%zu, %d); // module: %d\n", i, judge.merges[i].second, mine.merges[i].second);
    }
    std::printf("    Exit(&conn);\n}\n");
}

#ifdef MAPMODEL_PUGIXML
// A third reading of the well-formed maps: pugixml's tree, as the map
// reader sees one (elements and their non-empty attributes, in order).
mapmodel::Element FromPugi(const pugi::xml_node &node) {
    mapmodel::Element e{node.name(), {}, {}};
    for (const pugi::xml_attribute &a : node.attributes()) {
        // An attribute with an empty value is dropped to match the model's tree, which SameTree
        // compares attribute by attribute.
        if (*a.value() != '\0') {
            e.attrs.emplace_back(a.name(), a.value());
        }
    }
    for (const pugi::xml_node &child : node.children()) {
        // Text, comments and other nodes are passed over; only elements count.
        if (child.type() == pugi::node_element) {
            e.children.push_back(FromPugi(child));
        }
    }
    return e;
}

// Order matters for attributes and children alike. The sizes are compared before the loop, so the
// same index is valid in both lists.
bool SameTree(const mapmodel::Element &a, const mapmodel::Element &b) {
    if (a.name != b.name || a.attrs != b.attrs || a.children.size() != b.children.size()) {
        return false;
    }
    for (size_t i = 0; i < a.children.size(); ++i) {
        if (!SameTree(a.children[i], b.children[i])) {
            return false;
        }
    }
    return true;
}

// True when the model's reader and pugixml (values taken as written: no
// end-of-line or whitespace conversion) read the same tree.
bool PugixmlAgrees(const std::string &text) {
    mapmodel::Element mine;
    bool named = false;
    const bool parsed = mapmodel::ParseXml(text, &mine, &named);
    pugi::xml_document doc;
    // Both flags are on in parse_default. They would turn line ends into a single newline and
    // white space in attribute values into spaces, and the values would then differ from the text
    // as written.
    const unsigned flags = pugi::parse_default & ~(pugi::parse_eol | pugi::parse_wconv_attribute);
    // The encoding is fixed so that pugixml does not guess it from the first bytes.
    const bool theirs = doc.load_buffer(text.data(), text.size(), flags, pugi::encoding_utf8);
    // A parse failure on either side counts as disagreement, so this is only for texts that both
    // should accept.
    return parsed && theirs && named && SameTree(mine, FromPugi(doc.document_element()));
}
#endif

// The judge judged first: the tags the docs give for the sample map
// (docs/map-files.md, "Address modes"), through the model and the module.
struct DocumentedTag {
    const char *type;
    uint8_t kind;
    const char *name;
    uint32_t number;
    uint8_t bit;
    uint8_t table;
    uint32_t offset;
    uint8_t kindOut;
    uint8_t bitOut;
};

// The expected offsets hold for the sample map, so a change to it must be matched here. Octal and
// hex literals are just ways of writing the number: X 017 is 15 and gives offset 15. A double word
// may count in pairs: DL 10 gives offset 20.
const DocumentedTag kDocumentedTags[] = {
    {"GenericModbus", 'W', "D", 100, 0xFF, '4', 100, 'W', 0xFF},
    {"GenericModbus", 'W', "IR", 3, 0xFF, '3', 3, 'W', 0xFF},
    {"GenericModbus", 'X', "M", 5, 0xFF, '0', 5, 'X', 0xFF},
    {"GenericModbus", 'X', "X", 7, 0xFF, '1', 7, 'X', 0xFF},
    {"GenericModbus", 'D', "DL", 10, 0xFF, '4', 20, 'D', 0xFF},
    {"GenericModbus", 'D', "F", 3, 0xFF, '4', 0x2803, MBKIND_DWORD, 0xFF},
    {"Octal-IO", 'W', "MW", 10, 0xFF, '4', 0x105, 'W', 0xFF},
    {"Octal-IO", 'X', "I", 1, 7, '1', 15, 'X', 7},
    {"Octal-IO", 'X', "Q", 2, 0, '0', 16, MBKIND_ALIGNED_BIT, 0},
    {"FX-style", 'X', "X", 017, 0xFF, '1', 15, 'X', 0xFF},
    {"FX-style", 'X', "Y", 010, 0xFF, '0', 8, 'X', 0xFF},
    {"FX-style", 'X', "M", 0, 0xFF, '0', 0x2000, 'X', 0xFF},
    {"FX-style", 'X', "D", 100, 3, '4', 100, 'W', 3},
    {"FX-style", 'X', "W", 2, 7, '0', 0x4017, 'X', 0},
    {"FX-style", 'W', "D", 100, 0xFF, '4', 100, 'W', 0xFF},
    {"FX-style", 'D', "D", 10, 0xFF, '4', 20, 'D', 0xFF},
    {"HexWord", 'W', "R", 0x1A, 0xFF, '4', 0x1A, 'W', 0xFF},
    {"HexWord", 'X', "R", 0x1A, 0xF, '0', 0x1AF, 'X', 0xF},
    {"HexWord", 'D', "RL", 4, 0xFF, '4', 0x1008, 'D', 0xFF},
};

// Checks both sides against the table, not against each other, so an error they share is seen too.
// All rows are run even after a failure. With --against alone the judge is the other build, not
// the model.
bool DocumentedTagsConvert(const Runner &runner, const std::string &sample) {
    bool good = true;
    for (const DocumentedTag &t : kDocumentedTags) {
        Case c;
        c.text = sample;
        c.plcType = t.type;
        TagAddr tag{};
        tag.DataType = t.kind;
        tag.BitIndex = t.bit;
        tag.RegNo = t.number;
        std::memcpy(tag.RegName, t.name, strnlen(t.name, sizeof tag.RegName));
        c.probes.tags.push_back(tag);
        Observed mine;
        Observed judge;
        const char *judgeName = nullptr;
        runner.Agree(c, &mine, &judge, &judgeName);
        // From the low byte up: 1, the kind, 0, the bit, the table character, then the offset from
        // byte 5. The first row, D 100, gives 01 57 00 FF 34 64 00 00, where 57 is 'W', 34 is '4'
        // and 64 is 100.
        const MbAddr expected =
            1u | MbAddr{t.kindOut} << 8 | MbAddr{t.bitOut} << 24 | MbAddr{t.table} << 32 | MbAddr{t.offset} << 40;
        for (const Observed *o : {&mine, &judge}) {
            if (o->conversions[0] != expected) {
                std::printf("model_maps: %s %s %c:%s%u gives %s, the docs %s\n", o == &mine ? "module" : judgeName,
                            t.type, t.kind, t.name, t.number, HexAddr(o->conversions[0]).c_str(),
                            HexAddr(expected).c_str());
                good = false;
            }
        }
    }
    return good;
}

// A file that cannot be opened and an empty one both give an empty string; main treats the two
// alike.
std::string ReadFile(const std::string &path) {
    std::string text;
    if (FILE *file = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) {
            text.append(buf, n);
        }
        std::fclose(file);
    }
    return text;
}

struct Options {
    uint64_t seed = 1;
    uint64_t count = 20000;
    std::string module = MBRTU_MODULE_PATH;
    // Empty means no second build is loaded.
    std::string against;
    std::string sample = MBRTU_SAMPLE_MAP;
    bool withModel = false;
    // Limits what is shrunk and printed, not what is counted. Differing maps and maps that pugixml
    // reads otherwise are each held to this number separately.
    int maxReports = 5;
};

bool ParseOptions(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last fails its own test and falls through to the
        // usage message.
        const bool hasValue = i + 1 < argc;
        if (arg == "--seed" && hasValue) {
            o->seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--count" && hasValue) {
            o->count = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--module" && hasValue) {
            o->module = argv[++i];
        } else if (arg == "--against" && hasValue) {
            o->against = argv[++i];
        } else if (arg == "--sample" && hasValue) {
            o->sample = argv[++i];
        } else if (arg == "--with-model") {
            o->withModel = true;
        } else if (arg == "--reports" && hasValue) {
            o->maxReports = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: model_maps [--seed S] [--count N] [--module PATH] [--against PATH] [--with-model] "
                         "[--sample MAP] [--reports N]\n");
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        return 2;
    }
    Module module;
    Module other;
    if (!module.Open(options.module) || (!options.against.empty() && !other.Open(options.against))) {
        return 2;
    }
    // A writable array, because mkdtemp puts the chosen name in place of the X characters.
    char dirTemplate[] = "/tmp/model_maps_XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string dir = std::string(dirTemplate) + "/";
    // The directory goes on every way out of main.
    struct RemoveDir {
        std::string dir;
        ~RemoveDir() {
            // The file goes first, since rmdir removes only an empty directory.
            std::remove((dir + MBRTU_MAP_FILE_NAME).c_str());
            rmdir(dir.c_str());
        }
    } removeDir{dir};
    const Runner runner(dir, &module, options.against.empty() ? nullptr : &other, options.withModel);

    const std::string sample = ReadFile(options.sample);
    if (sample.empty()) {
        std::fprintf(stderr, "model_maps: cannot read the sample map %s\n", options.sample.c_str());
        return 2;
    }
    // Comes before the generated maps: if the documented tags already fail, a difference found
    // later would not tell which side is wrong.
    if (!DocumentedTagsConvert(runner, sample)) {
        return 1;
    }
    // Handed over once its documented tags have converted as expected, and before the first map is
    // generated.
    mapmodel::SetSampleMap(sample);

    const auto start = std::chrono::steady_clock::now();
    uint64_t differing = 0;
    uint64_t loaded = 0;
    uint64_t conversions = 0;
    uint64_t found = 0;
    uint64_t merges = 0;
    uint64_t plainXml = 0;
    uint64_t xmlDiffering = 0;
    for (uint64_t index = 0; index < options.count; ++index) {
        // The seed and the index are what a map and its probes are made from, and a report prints
        // both so that the case can be found again.
        const mapmodel::Generated g = mapmodel::GenerateMap(options.seed, index);
        Case c;
        c.hasFile = g.hasFile;
        c.text = g.text;
        c.plcType = g.plcType;
        c.defaultStation = g.defaultStation;
        c.probes = mapmodel::MakeProbes(g, options.seed, index);
#ifdef MAPMODEL_PUGIXML
        if (g.plainXml) {
            ++plainXml;
            if (!PugixmlAgrees(g.text)) {
                // Counted apart from the module's differences and printed without shrinking, but
                // enough to make the exit status 1.
                ++xmlDiffering;
                if (xmlDiffering <= static_cast<uint64_t>(options.maxReports)) {
                    std::printf("---- the model and pugixml read map %llu apart:\n%s\n",
                                static_cast<unsigned long long>(index), CString(g.text).c_str());
                }
            }
        }
#endif
        Observed mine;
        Observed judge;
        const char *judgeName = nullptr;
        if (!runner.Agree(c, &mine, &judge, &judgeName)) {
            ++differing;
            // Shrinking can take up to 20000 trials a case, so past the limit differences are only
            // counted.
            if (differing <= static_cast<uint64_t>(options.maxReports)) {
                PrintCase(runner, Shrink(runner, c), options.seed, index);
            }
        }
        // The totals are taken from the module's answers, not the judge's, and from the map as
        // generated, not as shrunk.
        loaded += mine.init == 1 ? 1 : 0;
        conversions += mine.conversions.size();
        for (MbAddr addr : mine.conversions) {
            found += addr != MBADDR_NONE ? 1 : 0;
        }
        merges += mine.merges.size();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "model_maps: seed %llu, %llu maps (%llu loaded), %llu conversions (%llu found), %llu merge probes; "
        "%llu differing; %.1f s\n",
        static_cast<unsigned long long>(options.seed), static_cast<unsigned long long>(options.count),
        static_cast<unsigned long long>(loaded), static_cast<unsigned long long>(conversions),
        static_cast<unsigned long long>(found), static_cast<unsigned long long>(merges),
        static_cast<unsigned long long>(differing), seconds);
#ifdef MAPMODEL_PUGIXML
    std::printf("model_maps: %llu well-formed maps read by pugixml too, %llu read otherwise\n",
                static_cast<unsigned long long>(plainXml), static_cast<unsigned long long>(xmlDiffering));
#endif
    return differing == 0 && xmlDiffering == 0 ? 0 : 1;
}
