// Internal pieces of the XML library shared by its source files and its
// tests: the arena, the attribute-list operations, the string copies and the
// allocation seam.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "xml/xml.h"

// Every request for memory of the library (a record, a string, a buffer,
// from the arena or from the system) asks this gate first when it is set;
// null, the default, lets every request through. Only the test library's
// seam (tests/seams/xml_alloc.h) sets it; the module never does.
using XmlGateFn = bool (*)();
extern XmlGateFn XmlAllocGate;

// Zeroed bytes from the system (released with free), or null.
void *XmlAlloc(size_t size);
// The same without the zeroing.
void *XmlAllocUnzeroed(size_t size);

// A NUL-terminated copy of exactly `len` bytes from the system (released
// with free), or null when `len` is negative or the memory is not there.
char *XmlCopyString(const char *text, int32_t len);

// Bytes from the document's arena, aligned for any record of the library,
// or null; `size` is above 0. They live until the arena is released.
// XmlArenaTake zeroes them, XmlArenaTakeRaw leaves them as they are.
void *XmlArenaTakeSlow(XmlArena *arena, size_t size);
constexpr size_t kXmlArenaAlign = alignof(void *); // records hold pointers and 32-bit numbers only
inline void *XmlArenaTakeRaw(XmlArena *arena, size_t size) {
    size = (size + kXmlArenaAlign - 1) & ~(kXmlArenaAlign - 1);
    if (XmlAllocGate == nullptr && static_cast<size_t>(arena->End - arena->At) >= size) {
        void *taken = arena->At;
        arena->At += size;
        return taken;
    }
    return XmlArenaTakeSlow(arena, size);
}
inline void *XmlArenaTake(XmlArena *arena, size_t size) {
    void *taken = XmlArenaTakeRaw(arena, size);
    if (taken != nullptr)
        memset(taken, 0, size);
    return taken;
}
// A NUL-terminated copy of exactly `len` bytes in the arena, or null when
// `len` is negative or the memory is not there.
char *XmlArenaCopy(XmlArena *arena, const char *text, int32_t len);
// Hands a system buffer (from XmlAlloc) to the arena, which frees it with
// its blocks: false, with the buffer untouched, when there is no memory to
// note it in.
bool XmlArenaAdopt(XmlArena *arena, void *buffer);
// Returns every block to the system; the arena is left empty and usable.
void XmlArenaRelease(XmlArena *arena);

// The record at a 0-based index; null when the index is outside the list.
// A walk by rising index costs one step per call.
XmlAttr *XmlAttrListAt(XmlAttrList *list, int32_t index);
// Links `attr` after the last record; the count goes up by one.
void XmlAttrListAppend(XmlAttrList *list, XmlAttr *attr);

// Links `child` as the last child of `parent`. A tree built by hand may
// leave the last-child link unset; the end of the chain is then found once
// by walking.
inline void XmlLinkLastChild(XmlNode *parent, XmlNode *child) {
    XmlNode *last = parent->LastChild;
    if (last == nullptr && parent->FirstChild != nullptr) {
        last = parent->FirstChild;
        while (last->Next != nullptr)
            last = last->Next;
    }
    if (last == nullptr)
        parent->FirstChild = child;
    else
        last->Next = child;
    child->Prev = last;
    parent->LastChild = child;
}
