/*
 * Keeps three process-wide tallies, of operator new calls, of malloc-family calls and of blocks
 * given back, and replaces the allocation functions that feed them. Operator new takes its memory
 * from std::malloc, so with the interposition built in, one new passes through both layers and
 * adds 1 to each of two counters. The interposed functions hand the work on to glibc's __libc_
 * functions.
 */
#include "alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

// The sanitizers that own malloc: AddressSanitizer and ThreadSanitizer.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MBRTU_TEST_OWNED_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The test for __has_feature sits in a nested #if because a preprocessor without it could not
// parse the call in the same condition.
#define MBRTU_TEST_OWNED_MALLOC 1
#endif
#endif

#if defined(__GLIBC__) && !defined(MBRTU_TEST_OWNED_MALLOC)
// __GLIBC__ comes from the C library's own headers, so the includes must stay above this test.
#define MBRTU_COUNT_MALLOC 1
#endif

namespace {

// Constant-initialised, so an allocation made by another file's static constructor already finds
// valid counters. Relaxed order is enough: the counts must not lose an increment, but they order
// no other data.
std::atomic<uint64_t> gNews{0};
std::atomic<uint64_t> gMallocs{0};
std::atomic<uint64_t> gFrees{0};

void *AllocateCounted(std::size_t size) {
    gNews.fetch_add(1, std::memory_order_relaxed);
    // A zero-size new must still yield a distinct non-null pointer, which malloc(0) does not
    // promise, so it asks for one byte.
    return std::malloc(size == 0 ? 1 : size);
}

} // namespace

namespace alloc {

uint64_t NewCount() { return gNews.load(std::memory_order_relaxed); }
uint64_t MallocCount() { return gMallocs.load(std::memory_order_relaxed); }
uint64_t FreeCount() { return gFrees.load(std::memory_order_relaxed); }

bool MallocCounted() {
#if defined(MBRTU_COUNT_MALLOC)
    return true;
#else
    return false;
#endif
}

} // namespace alloc

void *operator new(std::size_t size) {
    if (void *p = AllocateCounted(size))
        return p;
    throw std::bad_alloc();
}
// Goes through the plain form, so an array new is counted once and throws on failure in the same
// place.
void *operator new[](std::size_t size) { return ::operator new(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return AllocateCounted(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return AllocateCounted(size); }
// The delete forms keep no tally of their own; a block is counted as returned when std::free
// reaches the interposed free below.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

#if defined(MBRTU_COUNT_MALLOC)
// glibc's own entry points under the interposed names.
extern "C" void *__libc_malloc(std::size_t size) noexcept;
extern "C" void *__libc_calloc(std::size_t count, std::size_t size) noexcept;
extern "C" void *__libc_realloc(void *p, std::size_t size) noexcept;
extern "C" void __libc_free(void *p) noexcept;

extern "C" void *malloc(std::size_t size) noexcept {
    gMallocs.fetch_add(1, std::memory_order_relaxed);
    // Calling malloc by its usual name here would come straight back into this function.
    return __libc_malloc(size);
}
extern "C" void *calloc(std::size_t count, std::size_t size) noexcept {
    gMallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
// A block realloc gives counts as taken, the one it was given (when it
// succeeds) as given back.
extern "C" void *realloc(void *p, std::size_t size) noexcept {
    void *moved = __libc_realloc(p, size);
    // A null result with a non-zero size is a failure that leaves the old block alive, so nothing
    // is counted. realloc(p, 0) returning null has freed p: 0 taken, 1 given back.
    // realloc(nullptr, 8) counts 1 taken, 0 given back.
    if (moved != nullptr || size == 0) {
        gMallocs.fetch_add(moved != nullptr ? 1 : 0, std::memory_order_relaxed);
        gFrees.fetch_add(p != nullptr ? 1 : 0, std::memory_order_relaxed);
    }
    return moved;
}
extern "C" void free(void *p) noexcept {
    // Freeing null returns no block; counting it would make the held balance too low.
    if (p != nullptr)
        gFrees.fetch_add(1, std::memory_order_relaxed);
    __libc_free(p);
}
#endif
