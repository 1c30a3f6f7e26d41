// Internal pieces of the XML library shared by its source files and its
// tests: the arena, the attribute-list operations, the string copies and the
// allocation seam.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xml/xml.h"

// Every request for memory of the library (a record, a string, a buffer,
// from the arena or from the system) asks this gate first when it is set;
// null, the default, lets every request through. Tests set it to refuse a
// chosen request; nothing else changes it.
using XmlGateFn = bool (*)();
extern XmlGateFn XmlAllocGate;

// Test seam over the gate: the request `n` calls from now (0: the next)
// fails, once; a negative `n` disarms it. Pending tells whether an armed
// failure has not happened yet, so a test can step `n` until a run finishes
// without meeting it.
void XmlFailAllocation(int32_t n);
bool XmlAllocationFailurePending();

// Zeroed bytes from the system (released with free), or null.
void *XmlAlloc(size_t size);

// A NUL-terminated copy of exactly `len` bytes from the system (released
// with free), or null when `len` is negative or the memory is not there.
char *XmlCopyString(const char *text, int32_t len);

// Zeroed bytes from the document's arena, aligned for any record of the
// library, or null. They live until the arena is released.
void *XmlArenaTake(XmlArena *arena, size_t size);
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
// Unlinks the record at `index` (its memory stays with the arena that gave
// it): 0, or 1 when there is no such record.
int32_t XmlAttrListRemove(XmlAttrList *list, int32_t index);
// Unlinks every record; the list is left empty (not released).
void XmlAttrListClear(XmlAttrList *list);

// Links a record for `name` = `value`, both terminated strings the document
// keeps alive, after the last attribute of the cursor node, creating the
// list when the node has none; no copy is made and no name compared. 0, or
// 1 with code 1 and nothing linked when a record cannot be had.
int32_t XmlAppendAttrKept(XmlDoc *doc, char *name, char *value);
