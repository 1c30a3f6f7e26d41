// The map model: see map_model.h. Each rule is written as the docs state
// it; where they leave a detail open (how a malformed reference decodes,
// which bytes a declaration skips) the comment says what was settled.
#include "map_model.h"

#include <cstring>

namespace mapmodel {

namespace {

// ---------------------------------------------------------------- XML

constexpr int kMaxDepth = 256;

// A vertical tab or form feed is not skipped between markup, although IsNumberBlank passes both in
// front of a number.
bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsLetter(char c) {
    // Compared as an unsigned byte: where char is signed, a byte from 0x80 on would be negative
    // and miss the last test.
    const auto b = static_cast<unsigned char>(c);
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b >= 0x80; // bytes from 0x80 count as letters
}

bool IsNameStart(char c) { return IsLetter(c) || c == '_'; }

// A digit, '-', '.' or ':' may continue a name but not start one, so markup opening with a digit
// is passed over by OtherMarkup instead of being read as an element.
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The value of one byte of a "&#x..;" reference. Hex digits as usual; the
// docs say nothing of other bytes, settled as: an ASCII letter counts from
// 'a' = 10 on (so 'g' is 16), any other byte as its code minus '0'.
int LooseDigit(char c) {
    const auto b = static_cast<unsigned char>(c);
    // The bound keeps out the bytes from 0x80 on, which IsLetter accepts; they take the
    // subtraction below.
    if (b < 0x80 && IsLetter(c)) {
        return Lower(c) - 'a' + 10;
    }
    // May be negative ('!' is 33 - 48 = -15), so Reference masks what it builds from this to one
    // byte.
    return b - '0';
}

enum class Step { kGoOn, kStop, kFail }; // kStop: the parse ends here, a success

// Reads in one pass with a single position, pos_: a method starts at pos_ and leaves it behind
// what it consumed. Elements go straight into the tree under root_, so after a failure the tree
// holds whatever was read until then and must not be used.
class XmlReader {
public:
    // Keeps a pointer into `text`, which must outlive the reader and stay unchanged.
    explicit XmlReader(const std::string &text) : text_(text.c_str()) {}

    // Takes top-level items until the text ends or one of them stops or fails the parse.
    // `rootNamed` is written on success alone; after a failure it keeps the false that ParseXml
    // put there. A text of nothing but blanks succeeds without a root.
    bool Document(Element *root, bool *rootNamed) {
        root_ = root;
        for (;;) {
            SkipSpace();
            if (At(0) == '\0') {
                break;
            }
            const Step step = TopLevelItem();
            if (step == Step::kFail) {
                return false;
            }
            if (step == Step::kStop) {
                break;
            }
        }
        *rootNamed = rootNamed_;
        return true;
    }

private:
    const char *text_; // NUL-terminated: the reader never looks past the first NUL
    size_t pos_ = 0;
    Element *root_ = nullptr;
    bool rootNamed_ = false;

    // Walks up to the wanted byte instead of indexing it directly, so looking ahead near the end
    // gives NUL and does not read behind the terminator.
    char At(size_t ahead) const {
        for (size_t i = 0; i < ahead; ++i) {
            if (text_[pos_ + i] == '\0') {
                return '\0';
            }
        }
        return text_[pos_ + ahead];
    }

    // Leaves the position alone. A text shorter than `prefix` gives false, because its NUL differs
    // from the prefix byte compared with it.
    bool LooksAt(const char *prefix, bool anyCase) const {
        for (size_t i = 0; prefix[i] != '\0'; ++i) {
            const char c = At(i);
            if (anyCase ? Lower(c) != Lower(prefix[i]) : c != prefix[i]) {
                return false;
            }
        }
        return true;
    }

    void SkipSpace() {
        while (IsXmlSpace(At(0))) {
            ++pos_;
        }
    }

    // Takes the first byte unchecked: the caller must have seen a name start there.
    std::string Name() {
        const size_t start = pos_;
        ++pos_;
        while (IsNameChar(At(0))) {
            ++pos_;
        }
        return std::string(text_ + start, pos_ - start);
    }

    // A reference at '&': the five entities and one- or two-digit "&#x"
    // references decode; anything else is a plain '&'.
    char Reference() {
        // Any byte but NUL may stand in a digit's place, a quote or '<' included, and is then
        // consumed as part of the reference.
        if (At(1) == '#' && At(2) == 'x' && At(3) != '\0') {
            if (At(4) == ';') {
                // "&#x0;" yields a NUL inside the value, which is why the loader passes values
                // through CString.
                const char c = static_cast<char>(LooseDigit(At(3)) & 0xFF);
                pos_ += 5;
                return c;
            }
            // "&#x41;" is 16 * 4 + 1 = 65, 'A'. With three digits neither form fits, so "&#x041;"
            // gives '&' and the rest follows as ordinary bytes.
            if (At(4) != '\0' && At(5) == ';') {
                const char c = static_cast<char>((16 * LooseDigit(At(3)) + LooseDigit(At(4))) & 0xFF);
                pos_ += 6;
                return c;
            }
        }
        static const std::pair<const char *, char> kEntities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        for (const auto &entity : kEntities) {
            if (LooksAt(entity.first, false)) {
                pos_ += std::strlen(entity.first);
                return entity.second;
            }
        }
        ++pos_;
        return '&';
    }

    // After the opening quote: the value up to the closing quote, which is
    // passed; at the end of the text the position stays there.
    std::string Quoted(char quote) {
        std::string value;
        for (;;) {
            const char c = At(0);
            // The missing quote is not reported here. ElementAt checks for the end after an
            // attribute and fails; Declaration turns it into kTextEnded.
            if (c == '\0') {
                return value;
            }
            // Tested on the raw byte, so a quote decoded from "&quot;" joins the value and does
            // not end it.
            if (c == quote) {
                ++pos_;
                return value;
            }
            if (c == '&') {
                value += Reference();
            } else {
                value += c;
                ++pos_;
            }
        }
    }

    // name = "value". False when malformed. An unquoted value is passed
    // over and reported as none (*hasValue false).
    bool Attribute(std::string *name, std::string *value, bool *hasValue) {
        if (!IsNameStart(At(0))) {
            return false;
        }
        *name = Name();
        SkipSpace();
        if (At(0) != '=') {
            return false;
        }
        ++pos_;
        SkipSpace();
        const char quote = At(0);
        if (quote == '\0') {
            return false;
        }
        if (quote != '"' && quote != '\'') {
            // Stops at '/' as well: after x=a/b the position is at the '/', which ElementAt takes
            // for the start of an empty element's end, and fails on the 'b'.
            while (At(0) != '\0' && !IsXmlSpace(At(0)) && At(0) != '/' && At(0) != '>') {
                ++pos_;
            }
            *hasValue = false;
            return true;
        }
        ++pos_;
        *value = Quoted(quote);
        *hasValue = true;
        return true;
    }

    // "<?xml" (any letter case) up to '>'. Its pseudo-attributes version,
    // encoding and standalone (names starting so, any case) must be well
    // formed; other bytes are passed over a word at a time.
    enum class Decl { kDone, kTextEnded, kMalformed };
    Decl Declaration() {
        pos_ += 5;
        for (;;) {
            if (At(0) == '\0') {
                return Decl::kTextEnded;
            }
            if (At(0) == '>') {
                ++pos_;
                return Decl::kDone;
            }
            SkipSpace();
            // Matched as a prefix at the start of a word; Attribute then reads the whole name and
            // requires '=' and a value after it.
            if (LooksAt("version", true) || LooksAt("encoding", true) || LooksAt("standalone", true)) {
                std::string name;
                std::string value;
                bool hasValue = false;
                if (!Attribute(&name, &value, &hasValue)) {
                    return Decl::kMalformed;
                }
                continue;
            }
            // A newline does not end a word here, so "version" on a new line directly after other
            // bytes belongs to their word and is not checked. SkipSpace ran before, so a pass that
            // does not end at '>' or the end moves by at least one byte.
            while (At(0) != '\0' && At(0) != ' ' && At(0) != '\t' && At(0) != '>') {
                ++pos_;
            }
        }
    }

    void Comment() {
        // Steps over the opening first, so that its own dashes cannot count towards the closing
        // mark. An unclosed comment moves to the end of the text: a success at top level, a
        // failure inside an element, whose end tag is then missing.
        pos_ += 4;
        const char *end = std::strstr(text_ + pos_, "-->");
        pos_ = end != nullptr ? static_cast<size_t>(end - text_) + 3 : pos_ + std::strlen(text_ + pos_);
    }

    // Other markup ("<!DOCTYPE", "<?pi", "<![CDATA[", a stray end tag) up to
    // and with the next '>'.
    void OtherMarkup() {
        // The first '>' ends it, even within a CDATA section or a quoted string; what follows is
        // read as ordinary content.
        while (At(0) != '\0' && At(0) != '>') {
            ++pos_;
        }
        if (At(0) == '>') {
            ++pos_;
        }
    }

    Step TopLevelItem() {
        // The second byte is tested before the first: stray "ab" fails the document, while "a="
        // gets past this test and merely stops it below. The later bytes of a UTF-8 byte-order
        // mark count as letters, hence the failure there.
        if (IsNameStart(At(1))) {
            if (At(0) != '<') {
                return Step::kFail; // stray text that looks like a name, a byte-order mark
            }
            // The first element names the root; later ones join it as children.
            return ElementAt(rootNamed_ ? root_ : nullptr, 0) ? Step::kGoOn : Step::kFail;
        }
        if (LooksAt("<?xml", true)) {
            switch (Declaration()) {
            case Decl::kDone:
                return Step::kGoOn;
            case Decl::kTextEnded:
                return Step::kStop;
            case Decl::kMalformed:
                return Step::kFail;
            }
        }
        if (LooksAt("<!--", false)) {
            Comment();
            return Step::kGoOn;
        }
        if (At(0) != '<') {
            return Step::kStop; // other stray top-level text ends the document
        }
        OtherMarkup();
        return Step::kGoOn;
    }

    // At '<' followed by a name start. `parent` null: this element is the
    // root. `open`: elements open around it.
    bool ElementAt(Element *parent, int open) {
        ++pos_;
        const std::string name = Name();
        // The root is read with open = 0 and its children with 1, so 256 nested elements parse and
        // the 257th fails. Later top-level elements start from 0 again, although they are stored
        // as children of the root.
        if (open >= kMaxDepth) {
            return false;
        }
        Element *self = root_;
        if (parent == nullptr) {
            root_->name = name;
            rootNamed_ = true;
        } else {
            parent->children.push_back(Element{name, {}, {}});
            // The pointer holds while this element is read: its next sibling is pushed after this
            // call has returned.
            self = &parent->children.back();
        }
        if (At(0) == '\0') {
            return false;
        }
        for (;;) {
            SkipSpace();
            const char c = At(0);
            if (c == '\0') {
                return false;
            }
            if (c == '/') {
                ++pos_;
                // The two bytes must be adjacent; a blank between '/' and '>' fails the document.
                if (At(0) != '>') {
                    return false;
                }
                ++pos_;
                return true;
            }
            if (c == '>') {
                ++pos_;
                return Content(self, open + 1);
            }
            std::string attrName;
            std::string value;
            bool hasValue = false;
            // No blank is required between attributes: a="1"b="2" gives two. Ending right after a
            // complete attribute is a failure too, as the element is still open.
            if (!Attribute(&attrName, &value, &hasValue) || At(0) == '\0') {
                return false;
            }
            // The dropping shifts positions, which ReadPlc depends on: with an empty attribute in
            // front, ResCount still becomes attrs[0].
            if (hasValue && !value.empty()) { // empty and unquoted values are dropped
                self->attrs.emplace_back(attrName, value);
            }
        }
    }

    // The content of `self` up to its end tag, exactly "</name>".
    bool Content(Element *self, int open) {
        for (;;) {
            SkipSpace();
            const char c = At(0);
            if (c == '\0') {
                return false;
            }
            if (c == '<' && At(1) == '/') {
                const std::string endTag = "</" + self->name + ">";
                // Compared byte for byte, so another letter case, a blank before the '>' or
                // another element's name fails the whole document.
                if (!LooksAt(endTag.c_str(), false)) {
                    return false;
                }
                pos_ += endTag.size();
                return true;
            }
            if (c == '<') {
                if (IsNameStart(At(1))) {
                    // The vector may grow: `self` stays valid, it is not in it.
                    if (!ElementAt(self, open)) {
                        return false;
                    }
                } else if (LooksAt("<?xml", true)) {
                    // Unlike at top level, a declaration running to the end of the text fails,
                    // since `self` is still open.
                    if (Declaration() != Decl::kDone) {
                        return false;
                    }
                } else if (LooksAt("<!--", false)) {
                    Comment();
                } else {
                    OtherMarkup();
                }
                continue;
            }
            // Text, read up to the next '<'; a reference may swallow one.
            while (At(0) != '\0' && At(0) != '<') {
                if (At(0) == '&') {
                    // Called for the move alone; the decoded byte is dropped.
                    Reference();
                } else {
                    ++pos_;
                }
            }
        }
    }
};

// ---------------------------------------------------------------- loader

constexpr uint32_t kMaxListEntries = 65535; // a larger ResCount is an allocation that fails

// The value up to its first NUL, as a C string would show it.
std::string CString(const std::string &value) { return value.substr(0, value.find('\0')); }

bool IsNumberBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int DigitOf(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    // Above both bases in use, 10 and 16, so any other byte ends the number.
    return 99;
}

uint32_t Decimal(const std::string &value) { return ReadNumber(value, std::string::npos, 10); }

// Numbers wrap at 256: 257 counts as 1 and 256 as 0.
uint8_t LowByte(uint32_t value) { return static_cast<uint8_t>(value & 0xFF); }

uint8_t Radix(const std::string &value) {
    // The first letter decides, in lower case alone: "dec" and "d" give 10, "H" gives 0. An empty
    // value reads its terminator and gives 0 too.
    switch (CString(value).c_str()[0]) {
    case 'd':
        return 10;
    case 'h':
        return 16;
    case 'o':
        return 8;
    default:
        return 0;
    }
}

uint32_t BaseAddr(const std::string &value) {
    const std::string v = CString(value);
    // The prefix must be the first two bytes, in lower case: "0x1F" is 31, but "0X1F" is read as
    // decimal and stops at the 'X' with 0.
    if (v.compare(0, 2, "0x") == 0) {
        return ReadNumber(v.substr(2), std::string::npos, 16);
    }
    return Decimal(v);
}

void ReadArea(const Element &element, Area *area) {
    for (const auto &attr : element.attrs) {
        const std::string &name = attr.first;
        const std::string value = CString(attr.second);
        if (name == "AreaType") {
            area->areaType = LowByte(Decimal(value));
        } else if (name == "RelReg") {
            // The character itself is kept, '3' as 0x33; Convert places it in the address as it
            // is.
            area->relReg = static_cast<uint8_t>(value.c_str()[0]);
        } else if (name == "dword") {
            area->dword = LowByte(Decimal(value));
        } else if (name == "BInW") {
            area->bInW = LowByte(Decimal(value));
        } else if (name == "AddrIsMultipleOf8") {
            area->multipleOf8 = LowByte(Decimal(value));
        } else if (name == "BaseAddr") {
            area->base = BaseAddr(value);
        } else if (name == "Range") {
            area->low = Decimal(value);
            // "10 20" gives 10..20 and "7" gives 7..7. The first space decides: " 10 20" reads 10
            // twice, and with a tab as separator the high bound equals the low one.
            const size_t blank = value.find(' ');
            area->high = blank != std::string::npos ? Decimal(value.substr(blank)) : area->low;
        }
    }
}

// 1 when the res read well: at least one child, at most 30.
int ReadEntry(const Element &element, Entry *entry) {
    for (const auto &attr : element.attrs) {
        const std::string value = CString(attr.second);
        if (attr.first == "Reg") {
            // Names sharing their first 20 bytes become equal, and Convert then takes the first of
            // them.
            entry->name = value.substr(0, 20);
        } else if (attr.first == "Jinzhi") {
            entry->jinzhi = Radix(value);
        } else if (attr.first == "BJinzhi") {
            entry->bJinzhi = Radix(value);
        }
    }
    int result = 0;
    // The slot is the child's position among all children: one that is no Area leaves its slot
    // empty, uses up one of the 30 and still makes the result 1.
    for (size_t i = 0; i < element.children.size(); ++i) {
        if (i >= 30) {
            return 0;
        }
        if (element.children[i].name == "Area") {
            ReadArea(element.children[i], &entry->areas[i]);
        }
        result = 1;
    }
    return result;
}

// The list's result: 0 for more children than `count`, else that of its
// last res child (0 without one).
int ReadList(const Element &element, uint32_t count, List *list) {
    list->entries.assign(count, Entry{});
    // 300 entries leave 44 findable, and 256 leave none, though all are stored.
    list->findable = count & 0xFF;
    int result = 0;
    for (size_t i = 0; i < element.children.size(); ++i) {
        // The entries read so far stay in the list; just the result turns to 0.
        if (i >= count) {
            return 0;
        }
        if (element.children[i].name == "res") {
            result = ReadEntry(element.children[i], &list->entries[i]);
        }
    }
    return result;
}

int ListIndex(const std::string &name) {
    // This order is that of Map::lists and of the kinds in ListOfKind; the three must change
    // together.
    static const char *const kLists[] = {"wordaddr", "bitaddr", "dwordaddr", "byteaddr"};
    for (int i = 0; i < 4; ++i) {
        if (name == kLists[i]) {
            return i;
        }
    }
    return -1;
}

int ReadPlc(const Element &plc, Map *map) {
    int result = 0;
    uint32_t running = 0;
    for (const Element &child : plc.children) {
        // The count carries over: a child without its own uses the last one seen, and a child that
        // is no list can set it. It is recognised as the first attribute alone.
        if (!child.attrs.empty() && child.attrs[0].first == "ResCount") {
            running = Decimal(CString(child.attrs[0].second));
        }
        const int list = ListIndex(child.name);
        if (running == 0 || list < 0) {
            continue;
        }
        // A list named twice keeps its last reading, nothing of the earlier one.
        map->lists[list] = List{};
        if (running > kMaxListEntries) {
            continue; // the list stays empty and the result as it was
        }
        // Overwrites the result of earlier lists, so the last list read decides the load.
        result = ReadList(child, running, &map->lists[list]);
    }
    return result;
}

// Applies the plc's numbers and gives its type ("" without one).
std::string ApplyPlc(const Element &plc, Map *map) {
    std::string type;
    for (const auto &attr : plc.attrs) {
        const std::string value = CString(attr.second);
        if (attr.first == "AddrCalcuMode") {
            map->mode = ReadNumber(value, 10, 10);
        } else if (attr.first == "MaxReadLen") {
            // The low byte is taken before the test, so 256 counts as 0 here.
            const uint8_t length = LowByte(ReadNumber(value, 8, 10));
            if (length != 0) {
                map->maxReadLen = length; // 0 would stall the transfers: kept as absent
            }
        } else if (attr.first == "MaxSpacing") {
            map->maxSpacing = LowByte(ReadNumber(value, 8, 10));
        } else if (attr.first == "plctype") {
            type = value;
        }
    }
    return type;
}

// --------------------------------------------------------------- convert

std::string TagName(const TagAddr &tag) {
    // Built with the array's full size, because a name filling it has no NUL to end at.
    std::string name(tag.RegName, sizeof tag.RegName);
    return CString(name);
}

const List *ListOfKind(const Map &map, uint8_t kind) {
    switch (kind) {
    case 'W':
        return &map.lists[0];
    case 'X':
        return &map.lists[1];
    case 'D':
        return &map.lists[2];
    case 'B':
        return &map.lists[3];
    default:
        return nullptr;
    }
}

} // namespace

bool ParseXml(const std::string &text, Element *root, bool *rootNamed) {
    *root = Element{};
    *rootNamed = false;
    if (text.empty() || text[0] == '\0') {
        return false; // an empty text fails
    }
    XmlReader reader(text);
    return reader.Document(root, rootNamed);
}

uint32_t ReadNumber(const std::string &text, size_t limit, uint32_t base) {
    // Cut before blanks and sign are passed, so they use up the limit: with 8, " 12345678" reads
    // 1234567.
    const std::string t = CString(text).substr(0, limit);
    size_t i = 0;
    while (i < t.size() && IsNumberBlank(t[i])) {
        ++i;
    }
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
        negative = t[i] == '-';
        ++i;
    }
    uint64_t value = 0;
    bool overflow = false;
    for (; i < t.size(); ++i) {
        const int digit = DigitOf(t[i]);
        if (digit >= static_cast<int>(base)) {
            break;
        }
        value = value * base + static_cast<uint64_t>(digit);
        // The masking keeps the next multiplication within 64 bits; the flag stays set whatever
        // digits follow.
        if (value > UINT32_MAX) {
            overflow = true;
            value &= UINT32_MAX; // only the flag matters from here on
        }
    }
    // Decided before the sign, so a negative number too large gives UINT32_MAX as well.
    if (overflow) {
        return UINT32_MAX;
    }
    const auto v = static_cast<uint32_t>(value);
    // "-1" gives 4294967295. Without any digit the value is 0.
    return negative ? static_cast<uint32_t>(0u - v) : v;
}

bool LoadMap(bool fileExists, const std::string &fileBytes, const std::string &plcType, Map *map) {
    *map = Map{};
    if (!fileExists || fileBytes.empty()) {
        return false;
    }
    Element root;
    bool rootNamed = false;
    if (!ParseXml(fileBytes, &root, &rootNamed)) {
        return false;
    }
    int result = 0;
    for (const Element &child : root.children) {
        if (child.name != "plc") {
            continue;
        }
        // The numbers of a plc are applied before its type is compared, so those of non-matching
        // ones in front remain unless the matching one sets its own.
        const std::string type = ApplyPlc(child, map);
        if (type.size() < 128 && type == plcType) {
            result = ReadPlc(child, map);
            break;
        }
    }
    // Covers a MaxSpacing whose low byte is 0, and runs even when no plc matched.
    if (map->maxSpacing == 0) {
        map->maxSpacing = 5;
    }
    return result == 1;
}

MbAddr Convert(const Map &map, int32_t defaultStation, const TagAddr &tag) {
    bool nameAbsent = true;
    for (char c : tag.RegName) {
        nameAbsent = nameAbsent && static_cast<uint8_t>(c) == 0xFF;
    }
    if (nameAbsent || tag.RegNo == MB_NO_REGNO) {
        return MBADDR_NONE;
    }
    // The default may itself be 256 or more, which is refused below.
    const int32_t station = tag.Station == 0 || tag.Station == 255 ? defaultStation : tag.Station;
    const List *list = ListOfKind(map, tag.DataType);
    if (list == nullptr) {
        return MBADDR_NONE;
    }
    const std::string name = TagName(tag);
    const Entry *entry = nullptr;
    for (uint32_t i = 0; i < list->findable && i < list->entries.size(); ++i) {
        if (list->entries[i].name == name) {
            entry = &list->entries[i];
            break;
        }
    }
    if (entry == nullptr || station >= 256) {
        return MBADDR_NONE;
    }
    const Area *area = nullptr;
    for (const Area &a : entry->areas) {
        // Both bounds belong to the area and the first fit wins. Unfilled slots hold 0..0, so a
        // RegNo of 0 outside the areas before them matches one and converts with zeros.
        if (a.low <= tag.RegNo && tag.RegNo <= a.high) {
            area = &a;
            break;
        }
    }
    if (area == nullptr) {
        return MBADDR_NONE;
    }
    uint8_t kind = tag.DataType;
    uint8_t bit = tag.BitIndex;
    // Cannot wrap: the match above ensured low <= RegNo.
    const uint32_t r = tag.RegNo - area->low;
    const uint32_t b = area->base;
    uint32_t offset = 0;
    switch (map.mode) {
    case 0:
        // With low 100, base 50 and RegNo 103, r is 3: offset 56 when dword is 1, else 53.
        offset = area->dword == 1 ? b + 2 * r : b + r;
        break;
    case 1:
        // Two numbers share one word (r = 6 gives b + 3); for other kinds a number spans eight
        // bits, so r = 2 with bit 3 gives b + 19.
        offset = kind == 'W' ? b + r / 2 : b + 8 * r + bit;
        break;
    case 2:
        // Tested first, so it overrides the rules by kind below.
        if (area->dword == 1) {
            offset = b + 2 * r;
        } else if (kind == 'W') {
            offset = b + r;
        } else if (kind == 'X' && area->bInW == 1) {
            offset = b + r;
            kind = 'W';
        } else if (kind == 'X' && area->bInW == 0 && entry->jinzhi == 10) {
            if (entry->bJinzhi == 8) {
                // r = 2 with bit 5 gives b + 21. The bit is then part of the offset, so its own
                // field is cleared.
                offset = b + 8 * r + bit;
                bit = 0;
            } else {
                offset = b + r;
            }
        } else {
            offset = r;
        }
        break;
    case 3:
        if (bit == MB_NO_BIT) {
            offset = area->dword == 1 ? b + 2 * r : b + r;
        } else {
            // Sixteen bits to a number: r = 2 with bit 5 gives b + 37.
            offset = b + 16 * r + bit;
        }
        break;
    default:
        offset = tag.RegNo;
        break;
    }
    if (area->dword == 2) {
        kind = MBKIND_DWORD;
    }
    // Comes last, so it wins over dword 2 and over the kind that mode 2 may have changed.
    if (area->multipleOf8 == 1) {
        kind = MBKIND_ALIGNED_BIT;
    }
    MbAddr addr = static_cast<uint8_t>(station);
    addr |= static_cast<MbAddr>(kind) << 8;
    addr |= static_cast<MbAddr>(area->areaType) << 16;
    addr |= static_cast<MbAddr>(bit) << 24;
    addr |= static_cast<MbAddr>(area->relReg) << 32;
    // The offset keeps 24 bits. The cast before the shift matters: a 32-bit value cannot be
    // shifted by 40.
    addr |= static_cast<MbAddr>(offset & 0xFFFFFFu) << 40;
    return addr;
}

int32_t CanMerge(const TagAddr &first, uint32_t firstLen, const TagAddr &next, uint32_t spacing, int32_t *gap) {
    // The names are compared over the whole array, including bytes behind a NUL, so two tags that
    // Convert treats alike may still not merge.
    if (first.Station != next.Station || first.DataType != next.DataType ||
        std::memcmp(first.RegName, next.RegName, sizeof first.RegName) != 0) {
        return 0;
    }
    // First 100, length 10 and spacing 5 give 115: 114 merges with a gap of 4, 115 does not. A
    // next tag inside the first block, such as 105, merges with a gap of -5.
    const uint32_t end = first.RegNo + firstLen + spacing; // wraps
    if (next.RegNo < first.RegNo || next.RegNo >= end) {
        return 0;
    }
    if (gap != nullptr) {
        *gap = static_cast<int32_t>(next.RegNo - (first.RegNo + firstLen));
    }
    return 1;
}

} // namespace mapmodel
