// A small XML library: a document tree of element nodes with one cursor, and
// a lenient single-pass parser that fills it from a file. It knows nothing of
// register maps.
//
// Every operation takes the document first and acts on the node under the
// cursor. Results are 0 for success and 1 for failure unless said otherwise;
// the document keeps the numeric code of the last failure (0 after a success).
// Strings are handed in as pointer plus length and copied; strings handed out
// are borrowed from the tree.
//
// A document's node and attribute records and its strings come from one
// arena that the document owns and XmlFree releases at once; a replaced name
// or text stays there until then. The parser keeps attribute names
// and values where they lie in the document's text buffer, terminated in
// place, instead of copying them.
#pragma once

#include <cstddef>
#include <cstdint>

// Error codes kept in XmlDoc::ErrorCode; XmlErrorText gives their words.
enum XmlError : int32_t {
    kXmlOk = 0,
    kXmlErrArgument = 1,  // missing argument, node or list; index out of range; string copy failed
    kXmlErrNoMemory = 2,  // node record, file buffer or end-tag buffer not allocated
    kXmlErrOpen = 3,      // file cannot be opened
    kXmlErrEmpty = 5,     // text to parse is empty
    kXmlErrNoNode = 9,    // no first child / no next sibling
    kXmlErrNoParent = 11, // move to the parent left no node
    kXmlErrDeclAttr = 14, // malformed pseudo-attribute in the XML declaration
    kXmlErrStartTag = 16, // malformed attribute in a start tag, or '<' expected
    kXmlErrEndAfterName = 17,
    kXmlErrEndInTag = 18,
    kXmlErrSlash = 19,   // '/' in a start tag not followed by '>'
    kXmlErrEndTag = 20,  // end tag does not match the element
    kXmlErrContent = 21, // failure inside an element's content
    kXmlErrTooDeep = 22, // elements nested deeper than kXmlMaxDepth; kept even inside content
};

// What `code` means, in words for whoever reads why a file did not load: a
// static string, never null, for any code.
const char *XmlErrorText(int32_t code);

// Elements open at once during a parse; one more fails with kXmlErrTooDeep.
// Map files nest a handful of levels; the bound keeps the parser's recursion
// (one call per level) far from the end of the stack.
constexpr int32_t kXmlMaxDepth = 256;

// Longest path XmlLoadFile accepts, in bytes without the NUL; a longer one
// fails with kXmlErrOpen before the file system is asked.
constexpr int32_t kXmlMaxPath = 259;

struct XmlAttr {
    char *Name;
    char *Value;
    XmlAttr *Next;
};

struct XmlAttrList {
    XmlAttr *Head;
    int32_t Count;
    // The record fetched last by index (Seen, null when not known) and its
    // index, so a walk by rising index steps one link per call.
    int32_t SeenIndex;
    XmlAttr *Tail; // last record, so an append does not walk the chain
    XmlAttr *Seen;
};

struct XmlNode {
    char *Name; // null only for a root no element has named yet
    char *Text; // last text run of the element
    XmlAttrList *Attrs;
    XmlNode *Parent;
    XmlNode *Prev;
    XmlNode *Next;       // owned: the sibling chain is owned link by link
    XmlNode *FirstChild; // owned
    XmlNode *LastChild;  // last of the children, so an append does not walk the chain
};

// Memory of one document: blocks taken from the system and handed out in
// order, never one by one back.
struct XmlArenaBlock;
struct XmlArenaNote;
struct XmlArena {
    XmlArenaBlock *Blocks; // the newest first
    XmlArenaNote *Adopted; // system buffers released with the blocks
    char *At;              // free space of the newest block
    char *End;
    size_t NextSize; // size of the next block
};

struct XmlDoc {
    int32_t ErrorCode;
    int32_t Line;
    int32_t Column;
    char *Version;
    char *Encoding;
    char *Standalone;
    char *Text; // the whole file as read, NUL-terminated; parsed in place
    int32_t DeclSeen;
    XmlNode *Root;
    XmlNode *Cursor;
    int32_t RootNamed;
    int32_t Depth;
    // Byte offset into Text at which the last parse failed, in the innermost
    // failing step (the content-level code 21 keeps it); -1 when the parse
    // succeeded or has not run. Line and Column skip the line feeds inside
    // comments, text and quoted values; a tool that needs the true position
    // counts them in the raw file up to this offset (decoding in place never
    // moves a later byte).
    int32_t StopOffset;
    XmlArena Arena;
};

XmlDoc *XmlCreate();
int32_t XmlFree(XmlDoc *doc);

int32_t XmlToRoot(XmlDoc *doc);
const char *XmlName(XmlDoc *doc);
int32_t XmlIntoChild(XmlDoc *doc);
int32_t XmlNextSibling(XmlDoc *doc);
int32_t XmlToParent(XmlDoc *doc);

int32_t XmlAttrCount(XmlDoc *doc); // -1 for a node without attributes
const char *XmlAttrName(XmlDoc *doc, int32_t index);
const char *XmlAttrValue(XmlDoc *doc, int32_t index);

int32_t XmlAddChild(XmlDoc *doc, const char *name, int32_t nameLen, const char *text, int32_t textLen);
int32_t XmlSetText(XmlDoc *doc, const char *text, int32_t len);
int32_t XmlSetName(XmlDoc *doc, const char *name, int32_t len);

// Reads the file at `path` whole and parses it: 0 on success, 1 on failure
// (code in the document), -1 when reading the opened file delivered nothing.
int32_t XmlLoadFile(XmlDoc *doc, const char *path);

// Parses `text`, which must be the document's own buffer (decoded in place).
int32_t XmlParseText(XmlDoc *doc, char *text);
