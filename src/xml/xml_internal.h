// Internal pieces of the XML library shared by its source files and its
// tests: the attribute-list operations, the subtree release, the string copy
// and the allocation seam.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xml/xml.h"

// Every allocation of the library goes through this hook (calloc's contract:
// zeroed memory or null). Tests swap it to make a chosen allocation fail;
// nothing else changes it.
using XmlAllocFn = void *(*)(size_t count, size_t size);
extern XmlAllocFn XmlAllocHook;

// Test seam over the hook: the allocation `n` calls from now (0: the next)
// fails, once; a negative `n` disarms it. Pending tells whether an armed
// failure has not happened yet, so a test can step `n` until a run finishes
// without meeting it.
void XmlFailAllocation(int32_t n);
bool XmlAllocationFailurePending();

// Zeroed bytes from the hook, or null.
void *XmlAlloc(size_t size);

// A NUL-terminated private copy of exactly `len` bytes, or null when `len`
// is negative or the memory is not there.
char *XmlCopyString(const char *text, int32_t len);

// The record at a 0-based index; null when the index is outside the list.
XmlAttr *XmlAttrListAt(XmlAttrList *list, int32_t index);
// Links `attr` after the last record; the count goes up by one.
void XmlAttrListAppend(XmlAttrList *list, XmlAttr *attr);
// Unlinks the record at `index` and releases it with its strings: 0, or 1
// when there is no such record.
int32_t XmlAttrListRemove(XmlAttrList *list, int32_t index);
// Releases every record; the list is left empty (not released).
void XmlAttrListClear(XmlAttrList *list);

// Releases what `node` owns (name, text, attributes, children) and every
// sibling after it with theirs; the record of `node` itself stays.
void XmlFreeSubtree(XmlNode *node);
