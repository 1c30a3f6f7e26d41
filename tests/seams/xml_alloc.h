// Test seam of the XML library: one chosen request for memory fails. Only
// the test library has it; the module's allocation gate stays unset.
#pragma once

#include <cstdint>

// The request `n` calls from now (0: the next) fails, once; a negative `n`
// disarms it. Pending tells whether an armed failure has not happened yet,
// so a test can step `n` until a run finishes without meeting it.
void XmlFailAllocation(int32_t n);
bool XmlAllocationFailurePending();
