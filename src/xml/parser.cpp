// A lenient single-pass parser over the document's own text buffer. Values
// and text are decoded in place; attribute names and values stay there,
// terminated in place, and the tree copies element names and text runs.
//
// One loop reads the items of the whole text, keeping the elements open
// around the position on a stack of its own; the position and the line and
// column counters live in that loop's locals (a Scan), which the steps it
// takes are inlined into, so that reading a byte does not store a counter.
#include <cstdlib>
#include <cstring>

#include "xml/xml_internal.h"

// The steps of the loop: inlined into it whatever their size, so that its
// Scan never has its address taken.
#define XML_STEP [[gnu::always_inline]] inline

namespace {

constexpr int32_t kShortNameMax = 60; // end tags of longer names go on the heap
constexpr int32_t kEndTagExtra = 3;   // "</" and ">"

constexpr char kDeclOpener[] = "<?xml";
constexpr char kCommentOpener[] = "<!--";
constexpr char kCommentCloser[] = "-->";
constexpr char kTextCloser[] = "<";

template <size_t N> constexpr size_t Len(const char (&)[N]) { return N - 1; }

struct Entity {
    const char *text;
    size_t len;
    char ch;
};

constexpr Entity kEntities[] = {
    {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''},
};

constexpr const char *kDeclNames[] = {"version", "encoding", "standalone"};

// "</" name ">", in place for short names.
struct EndTag {
    const char *name; // short names are compared where they are stored
    int32_t nameLen;
    char *text; // "</" name ">" on the heap, for a long name only
    int32_t len;
};

enum class Flow { kGoOn, kEnd }; // kEnd: the parse stops here, with or without a code

// The elements open around the position; the parse's own stack. An
// element is open from the end of its name until its end tag; all but the
// innermost are having their content read.
struct Parse {
    XmlDoc *doc;
    char *begin; // StopOffset counts from here
    bool direct; // no gate was set when the parse began: records may be taken here
    int32_t open;
    EndTag tags[kXmlMaxDepth];
};

// The position and the counters. Line counts the line feeds among blanks
// between items; the column counts the bytes read since the last carriage
// return among such blanks, except those of comments, text, quoted values
// and the line feeds. So it is kept as the distance to ColBase, which each
// byte that does not count moves along with the position: a step that
// counts what it reads only moves the position.
struct Scan {
    char *at;
    char *colBase;
    int32_t line;
};

// Moves to `to` without counting the bytes passed.
XML_STEP void SkipUncounted(Scan &s, char *to) {
    s.colBase += to - s.at;
    s.at = to;
}

// Bytes lying in the text, not terminated; start is null for no value.
struct Span {
    char *start;
    int32_t len;
};

struct AttrText {
    Span name;
    Span value;
};

// Byte classes, one table lookup each.
enum : uint8_t { kSpace = 1, kNameStart = 2, kNameChar = 4, kEndsDoubleQuoted = 8, kEndsSingleQuoted = 16 };

constexpr uint8_t ClassOf(unsigned c) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
    const bool digit = c >= '0' && c <= '9';
    uint8_t bits = 0;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
        bits |= kSpace;
    if (letter || c == '_')
        bits |= kNameStart;
    if (letter || digit || c == '_' || c == '-' || c == '.' || c == ':')
        bits |= kNameChar;
    // Where a quoted value stops or needs decoding.
    if (c == '"' || c == '&' || c == 0)
        bits |= kEndsDoubleQuoted;
    if (c == '\'' || c == '&' || c == 0)
        bits |= kEndsSingleQuoted;
    return bits;
}

struct ClassTable {
    uint8_t bits[256];
    constexpr ClassTable() : bits() {
        for (unsigned c = 0; c < 256; ++c)
            bits[c] = ClassOf(c);
    }
};

constexpr ClassTable kClasses;

bool Is(char c, uint8_t cls) { return (kClasses.bits[static_cast<unsigned char>(c)] & cls) != 0; }

bool IsSpace(char c) { return Is(c, kSpace); }

bool IsLetter(char c) {
    const unsigned char b = static_cast<unsigned char>(c);
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b >= 0x80;
}

bool IsNameStart(char c) { return Is(c, kNameStart); }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Both compare up to the first difference, so the text's NUL stops them.
bool StartsWith(const char *at, const char *prefix, size_t len) { return strncmp(at, prefix, len) == 0; }

bool StartsWithNoCase(const char *at, const char *prefix) {
    for (; *prefix != '\0'; ++at, ++prefix) {
        if (LowerAscii(*at) != LowerAscii(*prefix))
            return false;
    }
    return true;
}

// The first failure met is the innermost one; the enclosing elements that
// fail after it keep its position.
void MarkStop(const Parse &p, const char *at) {
    if (p.doc->StopOffset < 0)
        p.doc->StopOffset = static_cast<int32_t>(at - p.begin);
}

// Inside content every failure reads as one code, except the depth bound,
// which a caller must be able to tell apart.
Flow FailContent(const Parse &p, const char *at) {
    if (p.doc->ErrorCode != kXmlErrTooDeep)
        p.doc->ErrorCode = kXmlErrContent;
    MarkStop(p, at);
    return Flow::kEnd;
}

// The end of a parse that failed with the code already set, at `at`, with
// `enclosing` elements around the failing step whose content was being
// read: each of those fails in turn, as content.
Flow FailWithin(const Parse &p, const char *at, int32_t enclosing) {
    MarkStop(p, at);
    if (enclosing > 0)
        FailContent(p, at);
    return Flow::kEnd;
}

Flow Fail(const Parse &p, const char *at, int32_t code, int32_t enclosing) {
    p.doc->ErrorCode = code;
    return FailWithin(p, at, enclosing);
}

// The first byte at or after `at` that is not of class `cls`, four bytes a
// round; the text's NUL belongs to no class that is looked for this way
// but the quotes' stop classes, so reading never passes it.
template <uint8_t cls> XML_STEP char *SkipClass(char *at) {
    for (;; at += 4) {
        if (!Is(at[0], cls))
            return at;
        if (!Is(at[1], cls))
            return at + 1;
        if (!Is(at[2], cls))
            return at + 2;
        if (!Is(at[3], cls))
            return at + 3;
    }
}

template <uint8_t cls> XML_STEP char *FindClass(char *at) {
    for (;; at += 4) {
        if (Is(at[0], cls))
            return at;
        if (Is(at[1], cls))
            return at + 1;
        if (Is(at[2], cls))
            return at + 2;
        if (Is(at[3], cls))
            return at + 3;
    }
}

// The first byte at or after `at` that is not ' ', four bytes a round.
XML_STEP char *SkipBlanks(char *at) {
    for (;; at += 4) {
        if (at[0] != ' ')
            return at;
        if (at[1] != ' ')
            return at + 1;
        if (at[2] != ' ')
            return at + 2;
        if (at[3] != ' ')
            return at + 3;
    }
}

XML_STEP void SkipSpaceRun(Scan &s) {
    char *at = s.at;
    for (;;) {
        at = SkipBlanks(at);
        const char c = *at;
        if (c == '\n') {
            ++s.line;
            ++s.colBase;
        } else if (c == '\r') {
            s.colBase = at + 1;
        } else if (c != '\t') {
            break;
        }
        ++at;
    }
    s.at = at;
}

// A single blank between attributes is the common case.
XML_STEP void SkipSpace(Scan &s) {
    if (!IsSpace(*s.at))
        return;
    if (s.at[0] == ' ' && !IsSpace(s.at[1])) {
        ++s.at;
        return;
    }
    SkipSpaceRun(s);
}

// The caller has seen a name start at the position.
XML_STEP Span ReadName(Scan &s) {
    char *start = s.at;
    s.at = SkipClass<kNameChar>(start + 1);
    return {start, static_cast<int32_t>(s.at - start)};
}

int DigitValue(char c) {
    if (IsLetter(c) && static_cast<unsigned char>(c) < 0x80)
        return LowerAscii(c) - 87;
    return static_cast<unsigned char>(c) - 48;
}

// Decodes the reference at `in` (which holds '&') into *out and returns where
// reading goes on. Each byte is looked at only after the one before it has
// been found not to be the NUL.
char *DecodeReference(char *in, char *out) {
    if (in[1] == '#' && in[2] == 'x' && in[3] != '\0') {
        if (in[4] == ';') {
            *out = static_cast<char>(DigitValue(in[3]) & 0xFF);
            return in + 5;
        }
        if (in[4] != '\0' && in[5] == ';') {
            *out = static_cast<char>((16 * DigitValue(in[3]) + DigitValue(in[4])) & 0xFF);
            return in + 6;
        }
    }
    for (const Entity &e : kEntities) {
        if (StartsWith(in, e.text, e.len)) {
            *out = e.ch;
            return in + e.len;
        }
    }
    *out = '&';
    return in + 1;
}

// Decodes from `start` up to `closer` or the end of the text, writing back
// from `start`; a decoded byte never comes from fewer than one source byte,
// so writing stays behind reading. Until the first reference nothing moves,
// so that stretch is only scanned. *next becomes where reading goes on.
Span ReadDecoded(char *start, const char *closer, size_t closerLen, bool consumeCloser, char **next) {
    const char first = closer[0];
    char *in = start;
    char *out = nullptr;
    for (char c = *in; c != '\0'; c = *in) {
        if (c == first && (closerLen == 1 || StartsWith(in, closer, closerLen))) {
            if (out == nullptr)
                out = in;
            if (consumeCloser)
                in += closerLen;
            break;
        }
        if (c == '&') {
            if (out == nullptr)
                out = in;
            in = DecodeReference(in, out++);
        } else if (out != nullptr) {
            *out++ = *in++;
        } else {
            ++in;
        }
    }
    if (out == nullptr)
        out = in;
    *next = in;
    return {start, static_cast<int32_t>(out - start)};
}

// A quoted value after its opening quote, read without counting, up to and
// with its closing quote (the position stays on the NUL where there is none).
XML_STEP Span ReadQuoted(Scan &s, char quote) {
    char *in = quote == '"' ? FindClass<kEndsDoubleQuoted>(s.at) : FindClass<kEndsSingleQuoted>(s.at);
    if (*in != '&') {
        const Span read{s.at, static_cast<int32_t>(in - s.at)};
        SkipUncounted(s, *in == quote ? in + 1 : in);
        return read;
    }
    char *next = nullptr;
    const Span read = ReadDecoded(s.at, &quote, 1, true, &next);
    SkipUncounted(s, next);
    return read;
}

XML_STEP void SkipUnquotedValue(Scan &s) {
    while (*s.at != '\0' && !IsSpace(*s.at) && *s.at != '/' && *s.at != '>')
        ++s.at;
}

// name = value from a name start, in a start tag or a declaration. An
// unquoted value is skipped and reads as none. The blanks around '=' are
// looked for only where the byte that follows the name, or '=', is not the
// one expected.
XML_STEP bool ReadAttributeHere(Scan &s, AttrText &attr) {
    if (!IsNameStart(*s.at))
        return false;
    attr.name = ReadName(s);
    if (*s.at != '=') {
        if (*s.at == '\0')
            return false;
        SkipSpace(s);
        if (*s.at != '=')
            return false;
    }
    ++s.at;
    char quote = *s.at;
    if (quote != '"' && quote != '\'') {
        SkipSpace(s);
        quote = *s.at;
        if (quote == '\0')
            return false;
        if (quote != '"' && quote != '\'') {
            attr.value = {nullptr, 0};
            SkipUnquotedValue(s);
            return true;
        }
    }
    ++s.at;
    attr.value = ReadQuoted(s, quote);
    return true;
}

XML_STEP bool ReadAttribute(Scan &s, AttrText &attr) {
    SkipSpace(s);
    return ReadAttributeHere(s, attr);
}

char **DeclField(XmlDoc *doc, const char *at) {
    char **fields[] = {&doc->Version, &doc->Encoding, &doc->Standalone};
    for (size_t i = 0; i < sizeof(kDeclNames) / sizeof(kDeclNames[0]); ++i) {
        if (StartsWithNoCase(at, kDeclNames[i]))
            return fields[i];
    }
    return nullptr;
}

// Only the first complete declaration fills the document's fields; the
// code is set where this fails.
bool ReadDeclAttr(const Parse &p, Scan &s, char **field) {
    AttrText attr;
    if (!ReadAttribute(s, attr)) {
        p.doc->ErrorCode = kXmlErrDeclAttr;
        return false;
    }
    if (p.doc->DeclSeen || attr.value.start == nullptr)
        return true;
    char *copy = XmlCopyString(attr.value.start, attr.value.len);
    if (copy == nullptr) {
        p.doc->ErrorCode = kXmlErrArgument;
        return false;
    }
    free(*field);
    *field = copy;
    return true;
}

// kEnd with a code when a pseudo-attribute is malformed (the stop is
// marked), without one when the text ends inside.
[[gnu::noinline]] Flow ReadDeclaration(const Parse &p, Scan &s) {
    s.at += Len(kDeclOpener);
    for (;;) {
        if (*s.at == '\0')
            return Flow::kEnd;
        if (*s.at == '>') {
            ++s.at;
            p.doc->DeclSeen = 1;
            return Flow::kGoOn;
        }
        SkipSpace(s);
        if (char **field = DeclField(p.doc, s.at)) {
            if (!ReadDeclAttr(p, s, field)) {
                MarkStop(p, s.at);
                return Flow::kEnd;
            }
            continue;
        }
        while (*s.at != '\0' && *s.at != ' ' && *s.at != '\t' && *s.at != '>')
            ++s.at;
    }
}

// A comment is read for its end only. No reference can hide a "-->" (a
// consumed reference ends in ';' where the closer would need '-' or '>'),
// so a plain search finds the end that decoding would, and what a decoding
// would write back nobody reads.
XML_STEP void ReadComment(Scan &s) {
    s.at += Len(kCommentOpener);
    const char *end = strstr(s.at, kCommentCloser);
    SkipUncounted(s, end != nullptr ? const_cast<char *>(end) + Len(kCommentCloser) : s.at + strlen(s.at));
}

// Document type declarations, processing instructions, CDATA and stray end
// tags. Stray text at the top level ends the parse without a code.
[[gnu::noinline]] Flow SkipMarkup(Scan &s) {
    if (*s.at != '<')
        return Flow::kEnd;
    while (*s.at != '\0' && *s.at != '>')
        ++s.at;
    if (*s.at == '>')
        ++s.at;
    return Flow::kGoOn;
}

[[gnu::noinline]] void ReadTextRun(const Parse &p, Scan &s) {
    char *next = nullptr;
    const Span run = ReadDecoded(s.at, kTextCloser, Len(kTextCloser), false, &next);
    SkipUncounted(s, next);
    XmlSetText(p.doc, run.start, run.len);
}

// One of the steps above that is not inlined, on a copy of the position, so
// that the loop's own Scan never leaves it.
template <typename Step> XML_STEP auto Aside(Scan &s, Step step) {
    Scan copy = s;
    const auto result = step(copy);
    s = copy;
    return result;
}

// Bytes of the arena's current block for a request of `size` (rounded as
// the arena rounds it) when no gate looks at requests (`direct`: none was
// set when the parse began) and the block has the room: what the arena
// would hand out, taken here. Null otherwise, and the caller goes the
// arena's own way, which asks the gate.
XML_STEP char *TakeHere(bool direct, XmlArena *arena, size_t size) {
    if (!direct || static_cast<size_t>(arena->End - arena->At) < size)
        return nullptr;
    char *taken = arena->At;
    arena->At += size;
    return taken;
}

constexpr size_t Rounded(size_t size) { return (size + kXmlArenaAlign - 1) & ~(kXmlArenaAlign - 1); }

// Copies `len` bytes that lie in the text; names are short, so the copy is
// a few moves instead of a call.
XML_STEP void CopyShort(char *to, const char *from, int32_t len) {
    const auto n = static_cast<size_t>(len);
    if (n >= 8 && n <= 16) {
        memcpy(to, from, 8);
        memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        memcpy(to, from, 4);
        memcpy(to + n - 4, from + n - 4, 4);
    } else if (n >= 2 && n < 4) {
        memcpy(to, from, 2);
        memcpy(to + n - 2, from + n - 2, 2);
    } else if (n == 1) {
        to[0] = from[0];
    } else if (n > 16) {
        memcpy(to, from, n);
    }
}

// A child as below, through the arena's own calls; the gate asks each.
[[gnu::noinline]] bool PlaceChildSlowly(XmlDoc *doc, XmlNode *parent, const Span &name) {
    doc->ErrorCode = kXmlOk;
    auto *child = static_cast<XmlNode *>(XmlArenaTake(&doc->Arena, sizeof(XmlNode)));
    if (child == nullptr) {
        doc->ErrorCode = kXmlErrNoMemory;
        return false;
    }
    child->Parent = parent;
    child->Name = XmlArenaCopy(&doc->Arena, name.start, name.len);
    if (child->Name == nullptr) {
        doc->ErrorCode = kXmlErrArgument;
        return false;
    }
    XmlLinkLastChild(parent, child);
    doc->Cursor = child;
    ++doc->Depth;
    return true;
}

// The first element names the root; every later one becomes the last child of
// the cursor node and takes the cursor.
// A child is added as XmlAddChild adds one, with the same codes, and the
// cursor moves onto it, one level down.
// Where the arena's current block holds the record and the name, both are
// taken at once, as the two takes would place them.
XML_STEP bool PlaceNode(XmlDoc *doc, const Span &name, bool direct) {
    if (!doc->RootNamed) {
        if (XmlSetName(doc, name.start, name.len) != 0)
            return false;
        doc->RootNamed = 1;
        return true;
    }
    XmlNode *parent = doc->Cursor;
    if (parent == nullptr)
        return XmlAddChild(doc, name.start, name.len, nullptr, 0) == 0;
    constexpr size_t kNodeSize = Rounded(sizeof(XmlNode));
    char *room = TakeHere(direct, &doc->Arena, kNodeSize + Rounded(static_cast<size_t>(name.len) + 1));
    if (room == nullptr)
        return PlaceChildSlowly(doc, parent, name);
    auto *child = reinterpret_cast<XmlNode *>(room);
    *child = XmlNode{};
    child->Parent = parent;
    child->Name = room + kNodeSize;
    CopyShort(child->Name, name.start, name.len);
    child->Name[name.len] = '\0';
    XmlLinkLastChild(parent, child);
    doc->ErrorCode = kXmlOk;
    doc->Cursor = child;
    ++doc->Depth;
    return true;
}

// The first `len` bytes at `at` equal `bytes`, which hold no NUL; reading
// stops at the first difference, so the text's end is never passed.
bool SameBytes(const char *at, const char *bytes, int32_t len) {
    for (int32_t i = 0; i < len; ++i) {
        if (at[i] != bytes[i])
            return false;
    }
    return true;
}

[[gnu::noinline]] bool BuildLongEndTag(EndTag &tag, const char *name, int32_t nameLen) {
    tag.text = static_cast<char *>(XmlAlloc(static_cast<size_t>(tag.len) + 1));
    if (tag.text == nullptr)
        return false;
    tag.text[0] = '<';
    tag.text[1] = '/';
    memcpy(tag.text + 2, name, static_cast<size_t>(nameLen));
    tag.text[nameLen + 2] = '>';
    return true;
}

XML_STEP bool BuildEndTag(EndTag &tag, const char *name, int32_t nameLen) {
    tag.name = name;
    tag.nameLen = nameLen;
    tag.len = nameLen + kEndTagExtra;
    tag.text = nullptr;
    return nameLen <= kShortNameMax || BuildLongEndTag(tag, name, nameLen);
}

void ReleaseEndTag(EndTag &tag) {
    if (tag.text != nullptr)
        free(tag.text);
}

bool AtEndTag(const char *at, const EndTag &tag) {
    if (tag.text != nullptr)
        return SameBytes(at, tag.text, tag.len);
    return at[0] == '<' && at[1] == '/' && SameBytes(at + 2, tag.name, tag.nameLen) && at[tag.nameLen + 2] == '>';
}

// Links a record for `name` = `value`, both terminated in the text, after
// the cursor node's last attribute, through the arena's own calls: no copy
// is made and no name compared. Without a record nothing is linked and the
// code is 1.
[[gnu::noinline]] bool AppendAttrSlowly(XmlDoc *doc, char *name, char *value) {
    XmlNode *node = doc->Cursor;
    const bool listIsNew = node->Attrs == nullptr;
    if (listIsNew)
        node->Attrs = static_cast<XmlAttrList *>(XmlArenaTake(&doc->Arena, sizeof(XmlAttrList)));
    auto *attr =
        node->Attrs != nullptr ? static_cast<XmlAttr *>(XmlArenaTakeRaw(&doc->Arena, sizeof(XmlAttr))) : nullptr;
    if (attr == nullptr) {
        if (listIsNew)
            node->Attrs = nullptr; // an element without attributes keeps having no list
        doc->ErrorCode = kXmlErrArgument;
        return false;
    }
    attr->Name = name;
    attr->Value = value;
    XmlAttrListAppend(node->Attrs, attr);
    return true;
}

// The same, with the records taken here where the arena's current block
// has the room, as its takes would place them.
XML_STEP bool AppendAttr(XmlDoc *doc, char *name, char *value, bool direct) {
    constexpr size_t kAttrSize = Rounded(sizeof(XmlAttr));
    constexpr size_t kListSize = Rounded(sizeof(XmlAttrList));
    XmlNode *node = doc->Cursor;
    XmlAttrList *list = node->Attrs;
    if (list != nullptr && list->Tail != nullptr && list->Count > 0) {
        char *room = TakeHere(direct, &doc->Arena, kAttrSize);
        if (room == nullptr)
            return AppendAttrSlowly(doc, name, value);
        auto *attr = reinterpret_cast<XmlAttr *>(room);
        *attr = XmlAttr{name, value, nullptr};
        list->Tail->Next = attr;
        list->Tail = attr;
        ++list->Count;
        return true;
    }
    char *room = list == nullptr ? TakeHere(direct, &doc->Arena, kListSize + kAttrSize) : nullptr;
    if (room == nullptr)
        return AppendAttrSlowly(doc, name, value);
    list = reinterpret_cast<XmlAttrList *>(room);
    auto *attr = reinterpret_cast<XmlAttr *>(room + kListSize);
    *attr = XmlAttr{name, value, nullptr};
    *list = XmlAttrList{attr, 1, 0, attr, nullptr};
    node->Attrs = list;
    return true;
}

// Fails the start tag of the innermost open element.
Flow FailInTag(const Parse &p, const char *at, int32_t code) { return Fail(p, at, code, p.open - 1); }

// Empty and unquoted values are dropped, as the parser always has. The
// name and the value stay in the text: the byte after each lies behind the
// position now and becomes its NUL. A record that cannot be had ends the
// parse rather than lose the attribute.
XML_STEP Flow StoreAttribute(Parse &p, Scan &s) {
    AttrText attr;
    if (!ReadAttributeHere(s, attr) || *s.at == '\0')
        return FailInTag(p, s.at, kXmlErrStartTag);
    if (attr.value.start == nullptr || attr.value.len == 0)
        return Flow::kGoOn;
    attr.name.start[attr.name.len] = '\0';
    attr.value.start[attr.value.len] = '\0';
    if (AppendAttr(p.doc, attr.name.start, attr.value.start, p.direct))
        return Flow::kGoOn;
    return FailWithin(p, s.at, p.open - 1);
}

// XmlToParent, as the parser needs it, and the innermost element closed.
XML_STEP Flow LeaveElement(Parse &p, Scan &s) {
    XmlDoc *doc = p.doc;
    if (doc->Cursor == nullptr)
        return FailInTag(p, s.at, kXmlErrArgument);
    doc->ErrorCode = kXmlOk;
    if (doc->Cursor->Parent != nullptr) {
        doc->Cursor = doc->Cursor->Parent;
        --doc->Depth;
    }
    --p.open;
    ReleaseEndTag(p.tags[p.open]);
    return Flow::kGoOn;
}

// Attributes up to "/>", which closes the element, or ">", after which its
// content follows.
XML_STEP Flow ReadRestOfStartTag(Parse &p, Scan &s) {
    for (;;) {
        SkipSpace(s);
        switch (*s.at) {
        case '\0':
            return FailInTag(p, s.at, kXmlErrEndInTag);
        case '/':
            ++s.at;
            if (*s.at != '>')
                return FailInTag(p, s.at, kXmlErrSlash);
            ++s.at;
            return LeaveElement(p, s);
        case '>':
            ++s.at;
            return Flow::kGoOn;
        default:
            if (StoreAttribute(p, s) == Flow::kEnd)
                return Flow::kEnd;
        }
    }
}

// From "<" and a name: the node placed, the element opened and its start
// tag read.
XML_STEP Flow OpenElement(Parse &p, Scan &s) {
    const int32_t enclosing = p.open;
    if (*s.at != '<')
        return Fail(p, s.at, kXmlErrStartTag, enclosing);
    ++s.at;
    const Span name = ReadName(s);
    if (p.open >= kXmlMaxDepth)
        return Fail(p, s.at, kXmlErrTooDeep, enclosing);
    XmlDoc *doc = p.doc;
    if (!PlaceNode(doc, name, p.direct))
        return FailWithin(p, s.at, enclosing);
    if (*s.at == '\0')
        return Fail(p, s.at, kXmlErrEndAfterName, enclosing);
    if (!BuildEndTag(p.tags[p.open], doc->Cursor->Name, name.len))
        return Fail(p, s.at, kXmlErrNoMemory, enclosing);
    ++p.open;
    return ReadRestOfStartTag(p, s);
}

// The end of the innermost element's content: its end tag, or the end of
// the text, which fails it.
XML_STEP Flow CloseElement(Parse &p, Scan &s) {
    if (*s.at == '\0')
        return FailContent(p, s.at);
    const EndTag &tag = p.tags[p.open - 1];
    if (!AtEndTag(s.at, tag))
        return FailInTag(p, s.at, kXmlErrEndTag);
    s.at += tag.len;
    return LeaveElement(p, s);
}

// An item from "<" (or, at the top level, from any byte but a blank).
XML_STEP Flow ReadMarkup(Parse &p, Scan &s) {
    // A name start in second place rules out the declaration and the comment.
    if (IsNameStart(s.at[1]))
        return OpenElement(p, s);
    if (StartsWithNoCase(s.at, kDeclOpener)) {
        if (Aside(s, [&p](Scan &t) { return ReadDeclaration(p, t); }) == Flow::kGoOn)
            return Flow::kGoOn;
        return p.open > 0 ? FailContent(p, s.at) : Flow::kEnd;
    }
    if (StartsWith(s.at, kCommentOpener, Len(kCommentOpener))) {
        ReadComment(s);
        return Flow::kGoOn;
    }
    return Aside(s, [](Scan &t) { return SkipMarkup(t); });
}

// One item of content, or the end of the innermost element's.
XML_STEP Flow ReadContentItem(Parse &p, Scan &s) {
    if (*s.at == '\0' || (s.at[0] == '<' && s.at[1] == '/'))
        return CloseElement(p, s);
    if (*s.at == '<')
        return ReadMarkup(p, s);
    Aside(s, [&p](Scan &t) {
        ReadTextRun(p, t);
        return 0;
    });
    return Flow::kGoOn;
}

// The loop: the position is held in its locals.
void ReadItems(Parse &p) {
    Scan s{p.begin, p.begin, 0};
    for (;;) {
        SkipSpace(s);
        if (p.open > 0) {
            if (ReadContentItem(p, s) == Flow::kEnd)
                break;
        } else if (*s.at == '\0' || ReadMarkup(p, s) == Flow::kEnd) {
            break;
        }
    }
    p.doc->Line = s.line;
    p.doc->Column = static_cast<int32_t>(s.at - s.colBase);
}

} // namespace

int32_t XmlParseText(XmlDoc *doc, char *text) {
    if (doc == nullptr)
        return 1;
    doc->StopOffset = -1;
    if (text == nullptr)
        return 1;
    doc->ErrorCode = kXmlOk;
    if (text[0] == '\0') {
        doc->ErrorCode = kXmlErrEmpty;
        doc->StopOffset = 0;
        return 1;
    }
    Parse p;
    p.doc = doc;
    p.begin = text;
    p.open = 0;
    p.direct = XmlAllocGate == nullptr;
    ReadItems(p);
    for (int32_t i = 0; i < p.open; ++i)
        ReleaseEndTag(p.tags[i]);
    // Text without any element (blanks only) is a success, 0, with a root
    // that no element named: callers that need an element look at the root,
    // as the loader and the checker do.
    return doc->ErrorCode != kXmlOk ? 1 : 0;
}
