// A lenient single-pass parser over the document's own text buffer. Values
// and text are decoded in place; attribute names and values stay there,
// terminated in place, and the tree copies element names and text runs.
#include <cstdlib>
#include <cstring>

#include "xml/xml_internal.h"

namespace {

constexpr int32_t kShortNameMax = 60; // end tags of longer names go on the heap
constexpr int32_t kEndTagExtra = 3;   // "</" and ">"

constexpr char kDeclOpener[] = "<?xml";
constexpr char kCommentOpener[] = "<!--";
constexpr char kCommentCloser[] = "-->";
constexpr char kEndTagOpener[] = "</";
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

enum class Flow { kGoOn, kEnd }; // kEnd: the parse stops here, with or without a code

struct Parse {
    XmlDoc *doc;
    char *begin; // StopOffset counts from here
    char *at;
    int32_t open; // elements open around the position
};

// Bytes lying in the text, not terminated; start is null for no value.
struct Span {
    char *start;
    int32_t len;
};

struct AttrText {
    Span name;
    Span value;
};

// "</" name ">", in place for short names.
struct EndTag {
    const char *name; // short names are compared where they are stored
    int32_t nameLen;
    char *text; // "</" name ">" on the heap, for a long name only
    int32_t len;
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
void MarkStop(Parse &p) {
    if (p.doc->StopOffset < 0)
        p.doc->StopOffset = static_cast<int32_t>(p.at - p.begin);
}

Flow Fail(Parse &p, int32_t code) {
    p.doc->ErrorCode = code;
    MarkStop(p);
    return Flow::kEnd;
}

// Inside content every failure reads as one code, except the depth bound,
// which a caller must be able to tell apart.
Flow FailContent(Parse &p) {
    if (p.doc->ErrorCode != kXmlErrTooDeep)
        p.doc->ErrorCode = kXmlErrContent;
    MarkStop(p);
    return Flow::kEnd;
}

void Advance(Parse &p, size_t n) {
    p.at += n;
    p.doc->Column += static_cast<int32_t>(n);
}

// The counters are held in locals over the loop: a store through the
// document inside it would have to be repeated for every byte, as the text
// could alias it.
void SkipSpaceRun(Parse &p) {
    char *at = p.at;
    int32_t line = p.doc->Line;
    int32_t column = p.doc->Column;
    for (;;) {
        const char *run = at;
        while (*at == ' ' || *at == '\t')
            ++at;
        column += static_cast<int32_t>(at - run);
        if (*at == '\n')
            ++line;
        else if (*at == '\r')
            column = 0;
        else
            break;
        ++at;
    }
    p.at = at;
    p.doc->Line = line;
    p.doc->Column = column;
}

// A single blank between attributes is the common case.
inline void SkipSpace(Parse &p) {
    if (!IsSpace(*p.at))
        return;
    if (p.at[0] == ' ' && !IsSpace(p.at[1])) {
        ++p.at;
        ++p.doc->Column;
        return;
    }
    SkipSpaceRun(p);
}

// The first byte at or after `at` that is not of class `cls`, four bytes a
// round; the text's NUL belongs to no class that is looked for this way
// but the quotes' stop classes, so reading never passes it.
template <uint8_t cls> char *SkipClass(char *at) {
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

template <uint8_t cls> char *FindClass(char *at) {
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

// The caller has seen a name start at the position.
Span ReadName(Parse &p) {
    char *start = p.at;
    char *at = SkipClass<kNameChar>(start + 1);
    const auto len = static_cast<int32_t>(at - start);
    p.at = at;
    p.doc->Column += len;
    return {start, len};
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

// Decodes up to `closer` or the end of the text, writing back from the start
// position; a decoded byte never comes from fewer than one source byte, so
// writing stays behind reading. Until the first reference nothing moves, so
// that stretch is only scanned.
Span ReadDecoded(Parse &p, const char *closer, size_t closerLen, bool consumeCloser) {
    const char first = closer[0];
    char *in = p.at;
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
    Span read{p.at, static_cast<int32_t>(out - p.at)};
    p.at = in;
    return read;
}

// ReadDecoded with a one-byte closer that is consumed: a quoted value.
Span ReadQuoted(Parse &p, char quote) {
    char *in = quote == '"' ? FindClass<kEndsDoubleQuoted>(p.at) : FindClass<kEndsSingleQuoted>(p.at);
    if (*in != '&') {
        Span read{p.at, static_cast<int32_t>(in - p.at)};
        p.at = *in == quote ? in + 1 : in;
        return read;
    }
    return ReadDecoded(p, &quote, 1, true);
}

void SkipUnquotedValue(Parse &p) {
    while (*p.at != '\0' && !IsSpace(*p.at) && *p.at != '/' && *p.at != '>')
        Advance(p, 1);
}

// name = value, in a start tag or a declaration. An unquoted value is
// skipped and reads as none.
bool ReadAttribute(Parse &p, AttrText &attr) {
    SkipSpace(p);
    if (!IsNameStart(*p.at))
        return false;
    attr.name = ReadName(p);
    if (*p.at == '\0')
        return false;
    SkipSpace(p);
    if (*p.at != '=')
        return false;
    Advance(p, 1);
    SkipSpace(p);
    if (*p.at == '\0')
        return false;
    if (*p.at == '\'' || *p.at == '"') {
        const char quote = *p.at;
        Advance(p, 1);
        attr.value = ReadQuoted(p, quote);
        return true;
    }
    attr.value = {nullptr, 0};
    SkipUnquotedValue(p);
    return true;
}

char **DeclField(XmlDoc *doc, const char *at) {
    char **fields[] = {&doc->Version, &doc->Encoding, &doc->Standalone};
    for (size_t i = 0; i < sizeof(kDeclNames) / sizeof(kDeclNames[0]); ++i) {
        if (StartsWithNoCase(at, kDeclNames[i]))
            return fields[i];
    }
    return nullptr;
}

// Only the first complete declaration fills the document's fields.
bool ReadDeclAttr(Parse &p, char **field) {
    AttrText attr;
    if (!ReadAttribute(p, attr)) {
        Fail(p, kXmlErrDeclAttr);
        return false;
    }
    if (p.doc->DeclSeen || attr.value.start == nullptr)
        return true;
    char *copy = XmlCopyString(attr.value.start, attr.value.len);
    if (copy == nullptr) {
        Fail(p, kXmlErrArgument);
        return false;
    }
    free(*field);
    *field = copy;
    return true;
}

Flow ReadDeclaration(Parse &p) {
    Advance(p, Len(kDeclOpener));
    for (;;) {
        if (*p.at == '\0')
            return Flow::kEnd;
        if (*p.at == '>') {
            Advance(p, 1);
            p.doc->DeclSeen = 1;
            return Flow::kGoOn;
        }
        SkipSpace(p);
        if (char **field = DeclField(p.doc, p.at)) {
            if (!ReadDeclAttr(p, field))
                return Flow::kEnd;
            continue;
        }
        while (*p.at != '\0' && *p.at != ' ' && *p.at != '\t' && *p.at != '>')
            Advance(p, 1);
    }
}

// A comment is read for its end only. No reference can hide a "-->" (a
// consumed reference ends in ';' where the closer would need '-' or '>'),
// so a plain search finds the end that decoding would, and what a decoding
// would write back nobody reads.
Flow ReadComment(Parse &p) {
    Advance(p, Len(kCommentOpener));
    const char *end = strstr(p.at, kCommentCloser);
    p.at = end != nullptr ? const_cast<char *>(end) + Len(kCommentCloser) : p.at + strlen(p.at);
    return Flow::kGoOn;
}

// Document type declarations, processing instructions, CDATA and stray end
// tags. Stray text at the top level ends the parse without a code.
Flow SkipMarkup(Parse &p) {
    if (*p.at != '<')
        return Flow::kEnd;
    while (*p.at != '\0' && *p.at != '>')
        Advance(p, 1);
    if (*p.at == '>')
        Advance(p, 1);
    return Flow::kGoOn;
}

Flow ReadTextRun(Parse &p) {
    const Span run = ReadDecoded(p, kTextCloser, Len(kTextCloser), false);
    XmlSetText(p.doc, run.start, run.len);
    return Flow::kGoOn;
}

Flow Dispatch(Parse &p);

// Items up to "</" or the end of the text; which of the two the element
// decides.
Flow ReadContent(Parse &p) {
    for (;;) {
        SkipSpace(p);
        if (*p.at == '\0' || (p.at[0] == kEndTagOpener[0] && p.at[1] == kEndTagOpener[1]))
            return Flow::kGoOn;
        const Flow item = *p.at == '<' ? Dispatch(p) : ReadTextRun(p);
        if (item == Flow::kEnd)
            return FailContent(p);
    }
}

// The first element names the root; every later one becomes the last child of
// the cursor node and takes the cursor.
// A child is added as XmlAddChild adds one, with the same codes, and the
// cursor moves onto it as XmlIntoChild and XmlLastSibling would move it.
bool PlaceNode(XmlDoc *doc, const Span &name) {
    if (!doc->RootNamed) {
        if (XmlSetName(doc, name.start, name.len) != 0)
            return false;
        doc->RootNamed = 1;
        return true;
    }
    XmlNode *parent = doc->Cursor;
    if (parent == nullptr)
        return XmlAddChild(doc, name.start, name.len, nullptr, 0) == 0;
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

// The first `len` bytes at `at` equal `bytes`, which hold no NUL; reading
// stops at the first difference, so the text's end is never passed.
bool SameBytes(const char *at, const char *bytes, int32_t len) {
    for (int32_t i = 0; i < len; ++i) {
        if (at[i] != bytes[i])
            return false;
    }
    return true;
}

bool BuildEndTag(EndTag &tag, const char *name, int32_t nameLen) {
    tag.name = name;
    tag.nameLen = nameLen;
    tag.len = nameLen + kEndTagExtra;
    tag.text = nullptr;
    if (nameLen <= kShortNameMax)
        return true;
    tag.text = static_cast<char *>(XmlAlloc(static_cast<size_t>(tag.len) + 1));
    if (tag.text == nullptr)
        return false;
    tag.text[0] = '<';
    tag.text[1] = '/';
    memcpy(tag.text + 2, name, static_cast<size_t>(nameLen));
    tag.text[nameLen + 2] = '>';
    return true;
}

void ReleaseEndTag(EndTag &tag) { free(tag.text); }

bool AtEndTag(const char *at, const EndTag &tag) {
    if (tag.text != nullptr)
        return SameBytes(at, tag.text, tag.len);
    return at[0] == '<' && at[1] == '/' && SameBytes(at + 2, tag.name, tag.nameLen) && at[tag.nameLen + 2] == '>';
}

// XmlToParent, as the parser needs it.
Flow LeaveElement(Parse &p) {
    XmlDoc *doc = p.doc;
    if (doc->Cursor == nullptr)
        return Fail(p, kXmlErrArgument);
    doc->ErrorCode = kXmlOk;
    if (doc->Cursor->Parent != nullptr) {
        doc->Cursor = doc->Cursor->Parent;
        --doc->Depth;
    }
    return Flow::kGoOn;
}

// Links a record for `name` = `value`, both terminated in the text, after
// the cursor node's last attribute: no copy is made and no name compared.
// Without a record nothing is linked and the code is 1.
bool AppendAttr(XmlDoc *doc, char *name, char *value) {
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
    attr->Next = nullptr;
    XmlAttrList *list = node->Attrs;
    if (list->Tail != nullptr && list->Count > 0) {
        list->Tail->Next = attr;
        list->Tail = attr;
        ++list->Count;
    } else {
        XmlAttrListAppend(list, attr);
    }
    return true;
}

// Empty and unquoted values are dropped, as the tree would refuse them. The
// name and the value stay in the text: the byte after each lies behind the
// position now and becomes its NUL. A record that cannot be had ends the
// parse rather than lose the attribute.
bool StoreAttribute(Parse &p) {
    AttrText attr;
    if (!ReadAttribute(p, attr) || *p.at == '\0') {
        Fail(p, kXmlErrStartTag);
        return false;
    }
    if (attr.value.start == nullptr || attr.value.len == 0)
        return true;
    attr.name.start[attr.name.len] = '\0';
    attr.value.start[attr.value.len] = '\0';
    if (AppendAttr(p.doc, attr.name.start, attr.value.start))
        return true;
    MarkStop(p);
    return false;
}

Flow ReadBody(Parse &p, const EndTag &tag) {
    if (ReadContent(p) == Flow::kEnd || *p.at == '\0')
        return FailContent(p);
    if (!AtEndTag(p.at, tag))
        return Fail(p, kXmlErrEndTag);
    Advance(p, static_cast<size_t>(tag.len));
    return LeaveElement(p);
}

// Attributes up to "/>" or ">", and after ">" the content and the end tag.
Flow ReadRestOfElement(Parse &p, const EndTag &tag) {
    for (;;) {
        SkipSpace(p);
        switch (*p.at) {
        case '\0':
            return Fail(p, kXmlErrEndInTag);
        case '/':
            Advance(p, 1);
            if (*p.at != '>')
                return Fail(p, kXmlErrSlash);
            Advance(p, 1);
            return LeaveElement(p);
        case '>':
            Advance(p, 1);
            return ReadBody(p, tag);
        default:
            if (!StoreAttribute(p))
                return Flow::kEnd;
        }
    }
}

Flow ReadElement(Parse &p) {
    if (*p.at != '<')
        return Fail(p, kXmlErrStartTag);
    Advance(p, 1);
    const Span name = ReadName(p);
    if (p.open >= kXmlMaxDepth)
        return Fail(p, kXmlErrTooDeep);
    if (!PlaceNode(p.doc, name)) {
        MarkStop(p);
        return Flow::kEnd;
    }
    if (*p.at == '\0')
        return Fail(p, kXmlErrEndAfterName);
    EndTag tag;
    if (!BuildEndTag(tag, p.doc->Cursor->Name, name.len))
        return Fail(p, kXmlErrNoMemory);
    ++p.open;
    const Flow flow = ReadRestOfElement(p, tag);
    --p.open;
    ReleaseEndTag(tag);
    return flow;
}

Flow Dispatch(Parse &p) {
    // A name start in second place rules out the declaration and the comment.
    if (IsNameStart(p.at[1]))
        return ReadElement(p);
    if (StartsWithNoCase(p.at, kDeclOpener))
        return ReadDeclaration(p);
    if (StartsWith(p.at, kCommentOpener, Len(kCommentOpener)))
        return ReadComment(p);
    if (p.at[0] != '\0' && IsNameStart(p.at[1]))
        return ReadElement(p);
    return SkipMarkup(p);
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
    doc->Line = 0;
    doc->Column = 0;
    Parse p{doc, text, text, 0};
    for (;;) {
        SkipSpace(p);
        if (*p.at == '\0' || Dispatch(p) == Flow::kEnd)
            break;
    }
    // Text without any element (blanks only) is a success, 0, with a root
    // that no element named: callers that need an element look at the root,
    // as the loader and the checker do.
    return doc->ErrorCode != kXmlOk ? 1 : 0;
}
