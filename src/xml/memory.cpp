#include <cstdlib>
#include <cstring>

#include "xml/xml_internal.h"

XmlAllocFn XmlAllocHook = calloc;

namespace {

int32_t gAllocsBeforeFailure = -1;

void *CallocUntilArmed(size_t count, size_t size) {
    if (gAllocsBeforeFailure-- == 0) {
        XmlAllocHook = calloc;
        return nullptr;
    }
    return calloc(count, size);
}

} // namespace

void XmlFailAllocation(int32_t n) {
    gAllocsBeforeFailure = n;
    XmlAllocHook = n < 0 ? calloc : CallocUntilArmed;
}

bool XmlAllocationFailurePending() { return XmlAllocHook == CallocUntilArmed; }

void *XmlAlloc(size_t size) { return XmlAllocHook(1, size); }

char *XmlCopyString(const char *text, int32_t len) {
    if (text == nullptr || len < 0)
        return nullptr;
    char *copy = static_cast<char *>(XmlAlloc(static_cast<size_t>(len) + 1));
    if (copy != nullptr)
        memcpy(copy, text, static_cast<size_t>(len)); // the NUL comes zeroed
    return copy;
}
