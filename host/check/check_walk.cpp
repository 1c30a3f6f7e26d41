// The walk of the matching plc element in the loader's own order: the
// running ResCount, the lists it reads and replaces, the entries and areas
// each list fills, and why a read fails.
#include <cstring>
#include <map>

#include "check/check_internal.h"

namespace host {
namespace check {
namespace {

constexpr uint32_t kDecimal = 10;
constexpr uint32_t kSearchedMask = 0xFFu; // the list's count keeps 8 bits
constexpr NumberRule kWholeNumber{mapview::kWholeValue, 32, false};
constexpr NumberRule kBaseAddrNumber{mapview::kWholeValue, 32, true};

bool FirstIsResCount(const Node *node) { return !node->Attrs.empty() && node->Attrs[0].Name == "ResCount"; }

bool HasLaterResCount(const Node *node) {
    const std::vector<Attr> attrs = AttrsOf(node);
    for (size_t i = 1; i < attrs.size(); ++i) {
        if (std::strcmp(attrs[i].Name, "ResCount") == 0) {
            return true;
        }
    }
    return false;
}

std::string SlotWhere(const std::string &parent, const Node *child, const char *noun, int index) {
    return parent + " > " + child->Name + " (" + noun + " " + std::to_string(index) + ")";
}

std::string ResWhere(const std::string &list, const Node *res, int index) {
    const char *reg = LastValueOf(res, "Reg");
    return list + " > res" + (reg != nullptr ? " Reg=" + Quoted(reg) : std::string()) + " (entry " +
           std::to_string(index) + ")";
}

void CheckFlagValue(const Sink &sink, const std::string &where, const char *attr, uint32_t value) {
    const std::string head = "attribute " + std::string(attr) + "=" + Quoted(std::to_string(value));
    if (std::strcmp(attr, "dword") == 0 && value > 2) {
        sink.Warn("value-unknown", where,
                  head +
                      " means nothing to the driver (1: two Modbus addresses per number, 2: one 32-bit value "
                      "per address); it acts as 0");
    } else if (std::strcmp(attr, "BInW") == 0 && value > 1) {
        sink.Warn("value-unknown", where,
                  head +
                      " is neither 0 nor 1; under address mode 2 a bit tag of this area is then converted "
                      "without BaseAddr");
    } else if (std::strcmp(attr, "AddrIsMultipleOf8") == 0 && value > 1) {
        sink.Warn("value-unknown", where, head + " is neither 0 nor 1; it acts as 0");
    }
}

void CheckAreaElement(const Sink &sink, const Node *area, const std::string &where) {
    CheckAttributeNames(sink, area, Place::kArea, where);
    static const char *const kByteAttrs[] = {"AreaType", "dword", "BInW", "AddrIsMultipleOf8"};
    for (const char *attr : kByteAttrs) {
        if (const char *v = LastValueOf(area, attr)) {
            CheckFlagValue(sink, where, attr, CheckNumber(sink, where, attr, v, kByteNumber));
        }
    }
    if (const char *base = LastValueOf(area, "BaseAddr")) {
        CheckNumber(sink, where, "BaseAddr", base, kBaseAddrNumber);
    }
    if (const char *range = LastValueOf(area, "Range")) {
        CheckRange(sink, where, range);
    } else {
        sink.Warn("range-missing", where, "this Area has no Range: it holds the one register number 0");
    }
    for (const Node &child : area->Children) {
        const Node *c = &child;
        if (!IsQuietKeyword(c)) {
            sink.Warn("unknown-element", where + " > " + c->Name,
                      DescribeStrayChild(c, Place::kArea, "the driver ignores it"));
        }
    }
}

void CheckResElement(const Sink &sink, const Node *res, const std::string &where) {
    CheckAttributeNames(sink, res, Place::kRes, where);
    const char *reg = LastValueOf(res, "Reg");
    if (reg == nullptr) {
        sink.Warn("res-no-name", where, "this res has no Reg: the entry has no name, and no tag can reach it");
    } else if (std::strlen(reg) > static_cast<size_t>(MB_TAG_NAME_MAX)) {
        sink.Warn("name-too-long", where,
                  "Reg=" + Quoted(reg) + " has " + std::to_string(std::strlen(reg)) + " characters; a tag carries " +
                      "at most " + std::to_string(MB_TAG_NAME_MAX) + ", so no tag can reach this entry");
    }
    for (const char *attr : {"Jinzhi", "BJinzhi"}) {
        if (const char *v = LastValueOf(res, attr)) {
            CheckRadix(sink, where, attr, v);
        }
    }
}

// The areas of one res as MB_ReadRegAreas reads them; its result.
int32_t ReadRes(const Sink &sink, const Node *res, const std::string &where, EntrySlot *slot) {
    CheckResElement(sink, res, where);
    const int children = ChildCount(res);
    if (children == 0) {
        sink.Fail("res-no-area", where,
                  "this res has no Area: the entry holds no register number, and the driver's read of its areas "
                  "fails");
        return 0;
    }
    bool anyArea = false;
    int index = 0;
    for (const Node &child : res->Children) {
        if (index >= mapview::kAreasPerEntry) {
            break;
        }
        const Node *c = &child;
        ++index;
        const bool isArea = NameIs(c, "Area");
        slot->AreaIsElement.push_back(isArea);
        anyArea = anyArea || isArea;
        if (isArea) {
            CheckAreaElement(sink, c, where + " > Area " + std::to_string(index));
        } else {
            sink.Warn("unknown-element", SlotWhere(where, c, "area slot", index),
                      DescribeStrayChild(c, Place::kRes,
                                         "it takes area slot " + std::to_string(index) +
                                             ", which stays empty (it holds the register number 0, with no table "
                                             "code)"));
        }
    }
    if (children > mapview::kAreasPerEntry) {
        sink.Fail("res-too-many-areas", where,
                  "this res has " + std::to_string(children) + " areas, and the driver holds " +
                      std::to_string(mapview::kAreasPerEntry) + " per entry: the areas from the " +
                      Ordinal(mapview::kAreasPerEntry + 1) + " on are lost, and the read of this entry's areas fails");
        return 0;
    }
    if (!anyArea) {
        sink.Fail("res-no-area", where, "this res has no Area element: the entry holds no register number");
    }
    return 1;
}

struct Running {
    uint32_t Count = 0;
    std::string Source; // the element whose ResCount set it
};

void CheckListCount(const Sink &sink, const Node *list, const std::string &where, const Running &running) {
    CheckAttributeNames(sink, list, Place::kList, where);
    const bool first = FirstIsResCount(list);
    if (first) {
        CheckNumber(sink, where, "ResCount", list->Attrs[0].Value.c_str(), kWholeNumber);
    }
    const std::string inherited =
        "it is read with the count " + std::to_string(running.Count) + " that " + running.Source + " left";
    if (!first && HasLaterResCount(list)) {
        sink.Warn("rescount-position", where,
                  "ResCount is not the first attribute of this list, and the driver reads it only there: " +
                      (running.Count != 0 ? inherited : std::string("the list has no count")));
    } else if (!first && running.Count != 0) {
        sink.Warn("rescount-missing", where, "this list has no ResCount: " + inherited);
    }
    if (running.Count == 0) {
        sink.Fail("list-no-count", where,
                  first ? "the driver skips this list: its ResCount " + Quoted(list->Attrs[0].Value) + " gives 0"
                        : std::string("the driver skips this list: it has no count (a ResCount as its first "
                                      "attribute)"));
    } else if (running.Count > kSearchedMask) {
        const uint32_t searched = running.Count & kSearchedMask;
        sink.Warn("rescount-too-large", where,
                  "the list's count is " + std::to_string(running.Count) +
                      ", but the driver keeps it in 8 bits and searches only the first " + std::to_string(searched) +
                      " entries; entries " + std::to_string(searched + 1) + " to " + std::to_string(running.Count) +
                      " can never be found");
    }
}

void ReadListEntries(const Sink &sink, const Node *list, ListRead *lr) {
    std::string lastRes;
    uint32_t index = 0;
    for (const Node &child : list->Children) {
        if (index >= lr->Running) {
            break;
        }
        const Node *c = &child;
        ++index;
        EntrySlot slot;
        slot.IsRes = NameIs(c, "res");
        if (slot.IsRes) {
            slot.Where = ResWhere(lr->Where, c, static_cast<int>(index));
            lr->Result = ReadRes(sink, c, slot.Where, &slot);
            lastRes = slot.Where;
        } else {
            slot.Where = SlotWhere(lr->Where, c, "entry", static_cast<int>(index));
            sink.Warn("unknown-element", slot.Where,
                      DescribeStrayChild(c, Place::kList,
                                         "it takes entry slot " + std::to_string(index) + ", which stays empty"));
        }
        lr->Entries.push_back(std::move(slot));
    }
    if (lastRes.empty()) {
        lr->FailReason = "it has no res entry";
    } else if (lr->Result == 0) {
        lr->FailReason = "the read of the areas of its last entry, " + lastRes + ", fails";
    }
}

// One list element as the loader reads it with the running count.
ListRead ReadList(const Sink &sink, const Node *list, const std::string &where, const Running &running) {
    ListRead lr;
    lr.Kind = mapview::ListKindOf(list->Name.c_str());
    lr.Element = list->Name.c_str();
    lr.Where = where;
    lr.Running = running.Count;
    CheckListCount(sink, list, where, running);
    if (running.Count == 0) {
        return lr;
    }
    lr.Read = true;
    ReadListEntries(sink, list, &lr);
    const uint32_t children = static_cast<uint32_t>(ChildCount(list));
    if (children > running.Count) {
        const std::string count = FirstIsResCount(list) ? "its ResCount=" + Quoted(list->Attrs[0].Value) + " gives "
                                                        : "it has no ResCount of its own and is read with the count " +
                                                              running.Source + " left, ";
        sink.Fail("list-overfull", where,
                  "this list holds " + std::to_string(children) + " elements but " + count +
                      std::to_string(running.Count) + ": the driver stops at the " +
                      Ordinal(static_cast<int>(running.Count) + 1) +
                      ", so the entries from there on are lost and the list read fails");
        lr.Result = 0;
        lr.FailReason = "it has more entries than its count";
    }
    return lr;
}

void CheckStrayPlcChild(const Sink &sink, const Node *child, const std::string &where, bool setsCount) {
    if (IsQuietKeyword(child) && !setsCount) {
        return;
    }
    sink.Warn("unknown-element", where,
              DescribeStrayChild(child, Place::kPlc,
                                 setsCount ? "the driver ignores it, but its ResCount still sets the count that "
                                             "later lists without a ResCount of their own are read with"
                                           : "the driver ignores it"));
}

bool HasRes(const ListRead &lr) {
    for (const EntrySlot &slot : lr.Entries) {
        if (slot.IsRes) {
            return true;
        }
    }
    return false;
}

// The last list of each name replaces the earlier ones; the last list read
// decides the load.
void SettleLists(const Sink &sink, PlcWalk *walk) {
    std::map<uint8_t, ListRead *> last;
    ListRead *lastRead = nullptr;
    for (ListRead &lr : walk->Lists) {
        if (lr.Read) {
            last[lr.Kind] = &lr;
            lastRead = &lr;
        }
    }
    for (ListRead &lr : walk->Lists) {
        lr.Survives = lr.Read && last[lr.Kind] == &lr;
        if (lr.Read && !lr.Survives) {
            sink.Warn("list-replaced", lr.Where,
                      "a later " + std::string(lr.Element) + ", " + last[lr.Kind]->Where +
                          ", replaces this list: none of its entries reaches the driver");
        }
        if (lr.Read && !HasRes(lr)) {
            const std::string text = "this list has no res entry, so its read fails";
            if (&lr == lastRead) {
                sink.Fail("list-empty", lr.Where, text + "; it is the last list read, so the load fails");
            } else {
                sink.Warn("list-empty", lr.Where, text);
            }
        }
    }
    if (lastRead == nullptr) {
        walk->FailReason = "no list is read (none of wordaddr, bitaddr, dwordaddr and byteaddr has a usable count)";
        return;
    }
    walk->Result = lastRead->Result;
    if (walk->Result == 0) {
        walk->FailReason = "the last list the driver reads, " + lastRead->Where + ", fails: " + lastRead->FailReason;
    }
}

} // namespace

PlcWalk WalkPlc(const Sink &sink, const Node *plc, const std::string &where) {
    PlcWalk walk;
    walk.Where = where;
    CheckPlcElement(sink, plc, where);
    if (plc->Children.empty()) {
        walk.FailReason = "the plc element has no child element";
        return walk;
    }
    Running running;
    int childIndex = 0;
    int listIndex = 0;
    for (const Node &child : plc->Children) {
        const Node *c = &child;
        ++childIndex;
        const bool isList = mapview::ListKindOf(c->Name.c_str()) != 0;
        const std::string label =
            c->Name + " (" + (isList ? Ordinal(++listIndex) + " list" : Ordinal(childIndex) + " child") + ")";
        const bool setsCount = FirstIsResCount(c);
        if (setsCount) {
            running.Count = mapview::ReadNumber(c->Attrs[0].Value.c_str(), mapview::kWholeValue, kDecimal);
            running.Source = "the ResCount of " + label;
        }
        if (!isList) {
            CheckStrayPlcChild(sink, c, where + " > " + label, setsCount);
            continue;
        }
        walk.Lists.push_back(ReadList(sink, c, where + " > " + label, running));
    }
    SettleLists(sink, &walk);
    return walk;
}

} // namespace check
} // namespace host
