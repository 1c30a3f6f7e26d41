// The failing allocator over the XML library's allocation gate.
#include "seams/xml_alloc.h"

#include "xml/xml_internal.h"

namespace {

int32_t gRequestsBeforeFailure = -1;

bool RefuseWhenArmed() {
    if (gRequestsBeforeFailure-- == 0) {
        XmlAllocGate = nullptr;
        return false;
    }
    return true;
}

} // namespace

void XmlFailAllocation(int32_t n) {
    gRequestsBeforeFailure = n;
    XmlAllocGate = n < 0 ? nullptr : RefuseWhenArmed;
}

bool XmlAllocationFailurePending() { return XmlAllocGate == RefuseWhenArmed; }
