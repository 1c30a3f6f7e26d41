// The view's records, filled by the driver's own XML library and loader so
// that what a tool shows is what the module will see.
#include "mapview/map_view.h"

#include <cstring>
#include <memory>
#include <unordered_map>

#include "mapview/load_failure.h"
#include "mbrtu/tables.h"
#include "regmap/loader.h"
#include "regmap/regmap.h"
#include "xml/xml.h"

namespace mapview {

// The view repeats the loader's numbers under its own names, so its header needs none of the
// loader's. Inside this namespace the plain name is the view's and the one with :: is the
// loader's. If one side changes alone the build stops here, before CopyArea's loop could run past
// an array.
static_assert(kAreasPerEntry == ::kAreasPerEntry, "the view's area slots are the loader's");
static_assert(kEntryNameSize == ::kEntryNameSize, "the view's entry names are the loader's");
static_assert(kPlcTypeSize == ::kPlcTypeSize && kMapPathSize == ::kMapPathSize, "the loader's field sizes");
static_assert(kDefaultMaxReadLen == ::kDefaultMaxReadLen && kDefaultMaxSpacing == ::kDefaultMaxSpacing,
              "the loader's defaults");
static_assert(kModeDirect == ::kModeDirect && kModeByteNumbered == ::kModeByteNumbered && kModeMixed == ::kModeMixed &&
                  kModeWordBits == ::kModeWordBits,
              "the conversion's modes");
static_assert(kWholeValue == ::kWholeValue, "the number reader's whole-value limit");
// TakeType indexes Lists by MB_LIST_*, so the array needs one slot for each of them.
static_assert(kListCount == MB_LIST_COUNT, "one view list per map list");

// Owns the XmlDoc behind the Document. It is defined here so that the header can do with a forward
// declaration and name no XML type.
struct Document::Tree {
    XmlDoc *Doc = nullptr;
    ~Tree() {
        if (Doc != nullptr) {
            XmlFree(Doc);
        }
    }
};

namespace {

constexpr const char *kPlcElement = "plc";
constexpr const char *kTypeAttribute = "plctype";

// Copies a node and everything below it, one recursion per level of nesting, with siblings reached
// through Next. `node` must not be null. The strings are copies, so the result outlives the tree.
Element CopyElement(const XmlNode *node) {
    Element e;
    // A missing name and an empty one both end up as "" in Name, and Named keeps them apart.
    e.Named = node->Name != nullptr;
    e.Name = node->Name != nullptr ? node->Name : "";
    if (node->Attrs != nullptr) {
        for (const XmlAttr *a = node->Attrs->Head; a != nullptr; a = a->Next) {
            e.Attrs.push_back({a->Name, a->Value});
        }
    }
    for (const XmlNode *c = node->FirstChild; c != nullptr; c = c->Next) {
        e.Children.push_back(CopyElement(c));
    }
    return e;
}

Area CopyArea(const RegArea &a) {
    Area out;
    out.AreaType = a.AreaType;
    out.RelReg = a.RelReg;
    out.dword = a.dword;
    out.BInW = a.BInW;
    out.AddrIsMultipleOf8 = a.AddrIsMultipleOf8;
    out.BaseAddr = a.BaseAddr;
    out.RangeLow = a.RangeLow;
    out.RangeHigh = a.RangeHigh;
    return out;
}

// A null `entries` gives a list that is not Present and has no Entries, though Count still shows
// what the loader counted.
List CopyList(uint8_t kind, const RegEntry *entries, uint8_t count) {
    List list;
    list.Kind = kind;
    list.Present = entries != nullptr;
    list.Count = count;
    for (int i = 0; entries != nullptr && i < count; ++i) {
        const RegEntry &e = entries[i];
        Entry out;
        // A name that fills its field has no NUL behind it, so the length is bounded by the field:
        // a name of 20 bytes keeps all 20.
        out.Name.assign(e.Name, strnlen(e.Name, sizeof e.Name));
        out.Jinzhi = e.Jinzhi;
        out.BJinzhi = e.BJinzhi;
        for (int k = 0; k < kAreasPerEntry; ++k) {
            out.Areas[k] = CopyArea(e.Areas[k]);
        }
        list.Entries.push_back(std::move(out));
    }
    return list;
}

} // namespace

// The pointer leads into `type` and is good for as long as that record is. Kind 0 is refused first
// because a List nobody filled has Kind 0 and would match.
const List *ListOfKind(const PlcType &type, uint8_t kind) {
    if (kind == 0) {
        return nullptr;
    }
    for (const List &list : type.Lists) {
        if (list.Kind == kind) {
            return &list;
        }
    }
    return nullptr;
}

uint32_t ReadNumber(const char *text, size_t limit, uint32_t base) { return MB_ReadNumber(text, limit, base); }

uint8_t RadixOf(char letter) { return MB_RadixOf(letter); }

bool IsKeyword(const char *name) { return MB_KeywordId(name) >= 0; }

// The comparison is exact, case included, and `name` must not be null.
uint8_t ListKindOf(const char *name) {
    for (int list = 0; list < MB_LIST_COUNT; ++list) {
        const MbKindFacts *facts = MbKindFactsOfList(list);
        if (std::strcmp(facts->ListElement, name) == 0) {
            return facts->Kind;
        }
    }
    return 0;
}

Document::Document() : tree_(new Tree) {}

// Defaulted here, where Tree is complete, because unique_ptr needs the full type to delete it.
Document::~Document() = default;

// May be called again: the old root and tree go first, so after a failure Root() is empty and not
// the previous file's. Path() names the new file either way. `failure` is written on failure
// alone.
bool Document::Load(const std::string &path, LoadFailure *failure) {
    path_ = path;
    root_ = Element{};
    if (tree_->Doc != nullptr) {
        XmlFree(tree_->Doc);
    }
    // Overwrites the pointer just freed, even with null, so that ~Tree cannot free the old
    // document a second time.
    tree_->Doc = XmlCreate();
    if (tree_->Doc == nullptr) {
        failure->Code = "out-of-memory";
        failure->Text = "out of memory";
        return false;
    }
    const int32_t result = XmlLoadFile(tree_->Doc, path.c_str());
    if (result != 0) {
        *failure = DescribeLoadFailure(path, tree_->Doc, result);
        return false;
    }
    root_ = CopyElement(tree_->Doc->Root);
    return true;
}

// Gives one name per plc element, repeats included, so the result can hold the same type twice.
std::vector<std::string> Document::PlcTypeNames() const {
    std::vector<std::string> names;
    for (const Element &c : root_.Children) {
        if (c.Name != kPlcElement) {
            continue;
        }
        std::string type;
        for (const Attr &a : c.Attrs) {
            if (a.Name == kTypeAttribute) {
                type = a.Value; // the later occurrence wins, as in the loader
            }
        }
        names.push_back(type);
    }
    return names;
}

// As MB_LoadRegMap on the document already read: PLC_Init's preset map, the
// reader on the same tree and the spacing default. Reading the file once
// for every type made a file of many types cost types times file size.
namespace {

// A RegMap as PLC_Init hands it to the loader, for `type` of the file.
void PresetMap(const std::string &path, const std::string &type, RegMap *map) {
    *map = RegMap{};
    std::memset(map->MaxReadLen, kDefaultMaxReadLen, sizeof map->MaxReadLen);
    // Copies at most one byte less than the field, which leaves the zero from RegMap{} as the NUL.
    // A longer path is cut: of 300 bytes, 259 stay.
    std::strncpy(map->MapPath, path.c_str(), sizeof map->MapPath - 1);
    std::strncpy(map->PlcType, type.c_str(), sizeof map->PlcType - 1);
}

// What the loader left in `map`, which it then releases.
PlcType TakeType(RegMap *map, int32_t result) {
    // Done after the read, when a 0 means that the document set no spacing, and before MaxSpacing
    // is copied below.
    if (map->MaxSpacing == 0) {
        map->MaxSpacing = kDefaultMaxSpacing;
    }
    PlcType out;
    out.Name.assign(map->PlcType, strnlen(map->PlcType, sizeof map->PlcType));
    // A result of 0, as ReadType passes when there is no document to read, counts as not loading.
    out.Loads = result == 1;
    out.AddrCalcuMode = map->AddrCalcuMode;
    out.MaxReadLen = map->MaxReadLen[0];
    out.MaxSpacing = map->MaxSpacing;
    out.Lists[MB_LIST_WORD] = CopyList(MBKIND_WORD, map->WordList, map->WordCount);
    out.Lists[MB_LIST_BIT] = CopyList(MBKIND_BIT, map->BitList, map->BitCount);
    out.Lists[MB_LIST_DWORD] = CopyList(MBKIND_DOUBLE_WORD, map->DwordList, map->DwordCount);
    out.Lists[MB_LIST_BYTE] = CopyList(MBKIND_BYTE, map->ByteList, map->ByteCount);
    // Has to follow the four CopyList calls, which read the arrays released here.
    MB_FreeRegLists(map);
    return out;
}

// The types asked for, by name, and what each plc of the walk gave them.
struct TypesRead {
    // A name is erased once it is read, so the first plc that bears it decides and a later one is
    // passed over.
    std::unordered_map<std::string, size_t> Waiting; // name -> its first index in the list asked for
    // A slot stays null when no plc matched the name or when the name repeats an earlier one.
    std::vector<std::unique_ptr<PlcType>> Read;      // by that index
};

// Called for each plc of the walk. It returns 1 to go on and 0 once no name is waiting, which
// spares the rest of the file.
int32_t ReadTypeAtPlc(void *context, XmlDoc *doc, const char *type, const RegMap *running) {
    auto *read = static_cast<TypesRead *>(context);
    const size_t length = strnlen(type, kPlcTypeSize);
    if (length >= static_cast<size_t>(kPlcTypeSize)) {
        return 1; // a name that fills the field matches no type
    }
    const auto found = read->Waiting.find(std::string(type, length));
    if (found == read->Waiting.end()) {
        return 1;
    }
    // Works on a copy, so this type's name and lists stay out of the running map that later plcs
    // continue from.
    RegMap map = *running;
    // Clearing the whole field leaves no tail of a longer name behind and keeps the last byte as
    // the NUL.
    std::memset(map.PlcType, 0, sizeof map.PlcType);
    std::strncpy(map.PlcType, type, sizeof map.PlcType - 1);
    const int32_t result = MB_ReadPlcLists(doc, &map);
    read->Read[found->second] = std::make_unique<PlcType>(TakeType(&map, result));
    // Must come after the store above, which still needs the index in `found`.
    read->Waiting.erase(found);
    return read->Waiting.empty() ? 0 : 1;
}

} // namespace

// Without a usable document the result still carries the name and the preset defaults, with Loads
// false. The read starts from the root whatever an earlier one did to the shared tree.
PlcType Document::ReadType(const std::string &type) const {
    RegMap map;
    PresetMap(path_, type, &map);
    int32_t result = 0;
    if (tree_->Doc != nullptr && XmlToRoot(tree_->Doc) == 0) {
        result = MB_ReadRegMap(tree_->Doc, &map);
    }
    return TakeType(&map, result);
}

// The result has one record per name asked for, in the same order. For A, B, A the walk fills
// slots 0 and 1, slot 2 stays null, and the third record is a copy of slot 0.
std::vector<PlcType> Document::ReadTypes(const std::vector<std::string> &types) const {
    TypesRead read;
    read.Read.resize(types.size());
    std::unordered_map<std::string, size_t> firstOf;
    for (size_t i = 0; i < types.size(); ++i) {
        // emplace leaves an existing key alone, so a repeated name keeps its first index.
        firstOf.emplace(types[i], i);
        // A name of 128 bytes or more cannot fit the field with its NUL, so it does not wait for
        // the walk and goes to ReadType below.
        if (types[i].size() < static_cast<size_t>(kPlcTypeSize)) {
            read.Waiting.emplace(types[i], i);
        }
    }
    if (tree_->Doc != nullptr && XmlToRoot(tree_->Doc) == 0 && !read.Waiting.empty()) {
        RegMap running;
        PresetMap(path_, "", &running);
        MB_VisitPlcs(tree_->Doc, &running, ReadTypeAtPlc, &read);
    }
    std::vector<PlcType> out;
    out.reserve(types.size());
    for (size_t i = 0; i < types.size(); ++i) {
        const std::unique_ptr<PlcType> &found = read.Read[firstOf.at(types[i])];
        if (found) {
            out.push_back(*found); // a name asked for twice has the same
        } else {
            out.push_back(ReadType(types[i])); // no plc names it: what every plc applied, and a failure
        }
    }
    return out;
}

} // namespace mapview
