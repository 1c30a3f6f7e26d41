// A read or write of one tag and its followers through the module, in one
// call, or in pieces of the station's block length when the transfer takes
// long enough on the wire for a progress line on a terminal.
#pragma once

#include <cstdint>
#include <string>

#include "cli/session.h"

namespace host {

// Reads (direction 0) or writes (1) `n` host values of `tag`; 1 or 0 as the
// module's entry returns. `tags` is the count of tags the values hold, for
// the progress line.
int32_t TransferTag(Session *s, const ResolvedTag &tag, int32_t direction, uint16_t *values, int32_t n);

} // namespace host
