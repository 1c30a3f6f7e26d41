// Counts heap allocations in a test binary, so a test can state that a call
// allocates nothing:
//
//   alloc::Snapshot before;
//   DoTheCall();
//   EXPECT_EQ(alloc::Snapshot().Since(before), 0u);
//
// Linking this file replaces the global operator new and delete (all plain
// and nothrow forms) with counting ones over malloc/free, and interposes
// malloc, calloc and realloc as well, so C-style allocations count too. The
// interposition (free's too) is left out under AddressSanitizer and ThreadSanitizer, which own malloc
// there;
// MallocCounted() tells. A binary must not define its own operator new next
// to this file. Counts are process-wide and thread-safe.
#pragma once

#include <cstdint>

namespace alloc {

uint64_t NewCount();
uint64_t MallocCount(); // stays 0 when MallocCounted() is false
// Blocks given back through free (operator delete among them), and those
// realloc moved; stays 0 when MallocCounted() is false.
uint64_t FreeCount();
bool MallocCounted();

struct Snapshot {
    uint64_t news = NewCount();
    uint64_t mallocs = MallocCount();
    uint64_t frees = FreeCount();
    // Allocations of either sort between `earlier` and this snapshot.
    uint64_t Since(const Snapshot &earlier) const { return news - earlier.news + mallocs - earlier.mallocs; }
    // Blocks taken from malloc, calloc or realloc between `earlier` and this
    // snapshot and not given back (operator new takes its blocks from
    // malloc); meaningful only when MallocCounted().
    int64_t HeldSince(const Snapshot &earlier) const {
        return static_cast<int64_t>(mallocs - earlier.mallocs) - static_cast<int64_t>(frees - earlier.frees);
    }
};

} // namespace alloc
