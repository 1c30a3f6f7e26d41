// The document side of the checker: attributes and names of the elements
// the loader reads, misspelt plc elements, repeated PLC types, and the plc
// values that a matching element leaves to earlier ones.
#include <cstring>
#include <map>
#include <set>

#include "check/check_internal.h"

namespace host {
namespace check {
namespace {

constexpr size_t kModeChars = 10;     // the loader reads AddrCalcuMode from 10 characters
constexpr size_t kByteValueChars = 8; // MaxReadLen and MaxSpacing from 8
constexpr uint32_t kHighestMode = 3;
constexpr int kPlcTypeMax = mapview::kPlcTypeSize - 1;

const char *const kPlcElement = "plc";
const char *const kTypeAttr = "plctype";

const std::vector<const char *> kPlcAttrs = {"plctype", "AddrCalcuMode", "MaxReadLen", "MaxSpacing"};
const std::vector<const char *> kListAttrs = {"ResCount"};
const std::vector<const char *> kResAttrs = {"Reg", "Jinzhi", "BJinzhi"};
const std::vector<const char *> kAreaAttrs = {"AreaType",          "RelReg",   "dword", "BInW",
                                              "AddrIsMultipleOf8", "BaseAddr", "Range"};
const std::vector<const char *> kRootChildren = {"plc"};
const std::vector<const char *> kListNames = {"wordaddr", "bitaddr", "dwordaddr", "byteaddr"};
const std::vector<const char *> kResChildren = {"res"};
const std::vector<const char *> kAreaChildren = {"Area"};
const std::vector<const char *> kNoChildren = {};

struct PlaceNames {
    const char *Words;
    const std::vector<const char *> *Attrs;
    const std::vector<const char *> *Children;
};

const PlaceNames kPlaces[] = {
    {"the root element", &kNoChildren, &kRootChildren},
    {"plc", &kPlcAttrs, &kListNames},
    {"a list element (wordaddr, bitaddr, dwordaddr, byteaddr)", &kListAttrs, &kResChildren},
    {"res", &kResAttrs, &kAreaChildren},
    {"Area", &kAreaAttrs, &kNoChildren},
};

const PlaceNames &NamesOf(Place place) { return kPlaces[static_cast<int>(place)]; }

bool Contains(const std::vector<const char *> &names, const char *name) {
    for (const char *n : names) {
        if (std::strcmp(n, name) == 0) {
            return true;
        }
    }
    return false;
}

// Where the loader reads an attribute of this name, or nullptr.
const char *HomeOfAttribute(const char *name) {
    for (const PlaceNames &p : kPlaces) {
        if (Contains(*p.Attrs, name)) {
            return p.Words;
        }
    }
    return nullptr;
}

// Inside which element the loader reads an element of this name, or nullptr.
const char *HomeOfElement(const char *name) {
    for (const PlaceNames &p : kPlaces) {
        if (Contains(*p.Children, name)) {
            return p.Words;
        }
    }
    return nullptr;
}

std::string RepeatedText(const char *name, Place place) {
    const std::string head = "attribute " + std::string(name) + " is given more than once; ";
    return head + (place == Place::kList ? "the driver reads ResCount only as the first attribute"
                                         : "the driver uses the last value");
}

void CheckPlcValues(const Sink &sink, const Node *plc, const std::string &where) {
    if (const char *mode = LastValueOf(plc, "AddrCalcuMode")) {
        const uint32_t kept = CheckNumber(sink, where, "AddrCalcuMode", mode, {kModeChars, 32, false});
        if (kept > kHighestMode) {
            sink.Warn("mode-unknown", where,
                      "AddrCalcuMode " + std::to_string(kept) +
                          " is none of the modes 0 to 3: the driver takes every register number itself as the "
                          "Modbus offset, without Range or BaseAddr");
        }
    }
    if (const char *spacing = LastValueOf(plc, "MaxSpacing")) {
        CheckNumber(sink, where, "MaxSpacing", spacing, {kByteValueChars, 8, false});
    }
}

std::string RootWhere(const Node *root, const Node *child, int index) {
    return (root->Named ? root->Name : std::string("root")) + " > " + child->Name + " (" + Ordinal(index) + " child)";
}

void CheckPlcType(const Sink &sink, const Node *plc, const std::string &where) {
    const std::string type = PlcTypeOf(plc);
    if (type.empty()) {
        sink.Warn("plc-no-type", where, "this plc has no plctype: no connection can select it");
    } else if (type.size() > static_cast<size_t>(kPlcTypeMax)) {
        sink.Warn("plc-type-too-long", where,
                  "plctype has " + std::to_string(type.size()) + " characters; the driver compares at most " +
                      std::to_string(kPlcTypeMax) + ", so no connection can select this plc");
    }
}

// A root child that is not plc but looks like a misspelt one.
bool LooksLikePlc(const std::string &name) { return !SuggestName(name, kRootChildren).empty(); }

} // namespace

std::vector<Attr> AttrsOf(const Node *node) {
    std::vector<Attr> attrs;
    for (const mapview::Attr &a : node->Attrs) {
        attrs.push_back({a.Name.c_str(), a.Value.c_str()});
    }
    return attrs;
}

const char *LastValueOf(const Node *node, const char *name) {
    const char *value = nullptr;
    for (const mapview::Attr &a : node->Attrs) {
        if (a.Name == name) {
            value = a.Value.c_str();
        }
    }
    return value;
}

int ChildCount(const Node *node) { return static_cast<int>(node->Children.size()); }

bool NameIs(const Node *node, const char *name) { return node->Named && node->Name == name; }

std::string PlcTypeOf(const Node *plc) {
    const char *type = LastValueOf(plc, kTypeAttr);
    return type != nullptr ? type : "";
}

void CheckAttributeNames(const Sink &sink, const Node *node, Place place, const std::string &where) {
    const PlaceNames &names = NamesOf(place);
    std::set<std::string> seen;
    for (const Attr &a : AttrsOf(node)) {
        if (Contains(*names.Attrs, a.Name)) {
            if (!seen.insert(a.Name).second) {
                sink.Warn("attribute-repeated", where, RepeatedText(a.Name, place));
            }
        } else if (const char *home = HomeOfAttribute(a.Name)) {
            sink.Warn("attribute-misplaced", where,
                      "attribute " + Quoted(a.Name) + " belongs to " + home + "; on " + names.Words + " it is ignored");
        } else if (!mapview::IsKeyword(a.Name)) {
            sink.Warn("unknown-attribute", where,
                      "attribute " + Quoted(a.Name) + " is not known and is ignored" +
                          DidYouMean(a.Name, *names.Attrs));
        }
    }
}

std::string DescribeStrayChild(const Node *child, Place parent, const std::string &consequence) {
    const PlaceNames &names = NamesOf(parent);
    if (const char *home = HomeOfElement(child->Name.c_str())) {
        return "element " + Quoted(child->Name) + " belongs inside " + home + ", not inside " + names.Words + "; " +
               consequence;
    }
    return "element " + Quoted(child->Name) + " is not known here; " + consequence +
           DidYouMean(child->Name, *names.Children);
}

bool IsQuietKeyword(const Node *child) {
    return mapview::IsKeyword(child->Name.c_str()) && HomeOfElement(child->Name.c_str()) == nullptr;
}

void CheckRootChildren(const Sink &sink, const Node *root) {
    std::map<std::string, int> firstOfType;
    int index = 0;
    int plcIndex = 0;
    for (const Node &child : root->Children) {
        const Node *c = &child;
        ++index;
        if (!NameIs(c, kPlcElement)) {
            if (LooksLikePlc(c->Name)) {
                sink.Warn("unknown-element", RootWhere(root, c, index),
                          "element " + Quoted(c->Name) + " is not plc (names are case-sensitive) and is ignored" +
                              DidYouMean(c->Name, kRootChildren));
            }
            continue;
        }
        ++plcIndex;
        const std::string type = PlcTypeOf(c);
        const std::string where =
            "plc " + (type.empty() ? std::string() : Quoted(type) + " ") + "(" + Ordinal(plcIndex) + " plc)";
        CheckPlcType(sink, c, where);
        const auto inserted = firstOfType.emplace(type, plcIndex);
        if (!inserted.second && !type.empty()) {
            sink.Warn("plc-repeated", where,
                      "the " + Ordinal(inserted.first->second) +
                          " plc has the same plctype; the driver reads only that one, so this plc is never read");
        }
    }
}

void CheckPlcElement(const Sink &sink, const Node *plc, const std::string &where) {
    CheckAttributeNames(sink, plc, Place::kPlc, where);
    CheckPlcValues(sink, plc, where);
}

const char *const kAppliedAttributes[kAppliedValues] = {"AddrCalcuMode", "MaxReadLen", "MaxSpacing"};

std::unordered_map<std::string, PlcOfType> IndexPlcs(const Node *root) {
    std::unordered_map<std::string, PlcOfType> plcs;
    PlcOfType running;
    for (const Node &child : root->Children) {
        const Node *c = &child;
        if (!NameIs(c, kPlcElement)) {
            continue;
        }
        running.Plc = c;
        plcs.emplace(PlcTypeOf(c), running); // the first of a type stays
        for (int i = 0; i < kAppliedValues; ++i) {
            if (LastValueOf(c, kAppliedAttributes[i]) != nullptr) {
                running.Setters[i] = c;
            }
        }
    }
    return plcs;
}

void CheckInheritedValues(const Sink &sink, const PlcOfType &first, const std::string &where) {
    for (int i = 0; i < kAppliedValues; ++i) {
        const char *attr = kAppliedAttributes[i];
        if (LastValueOf(first.Plc, attr) != nullptr) {
            continue;
        }
        const Node *setter = first.Setters[i];
        if (setter != nullptr) {
            sink.Warn("value-inherited", where,
                      "this plc gives no " + std::string(attr) + ", so it keeps " + attr + "=" +
                          Quoted(LastValueOf(setter, attr)) + " from plc " + Quoted(PlcTypeOf(setter)) +
                          " earlier in the file (the driver applies these values of every plc up to the "
                          "matching one)");
        }
    }
}

} // namespace check
} // namespace host
