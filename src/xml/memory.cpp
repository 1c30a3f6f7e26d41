// The allocation gate, the system copies and the document arena.
#include <cstdlib>
#include <cstring>

#include "xml/xml_internal.h"

XmlGateFn XmlAllocGate = nullptr;

struct XmlArenaBlock {
    XmlArenaBlock *Prev;
};

struct XmlArenaNote {
    void *Buffer;
    XmlArenaNote *Next;
};

namespace {

constexpr size_t kAlign = kXmlArenaAlign;
static_assert(alignof(XmlNode) <= kAlign && alignof(XmlAttr) <= kAlign && alignof(XmlAttrList) <= kAlign,
              "arena alignment");
constexpr size_t kHeader = (sizeof(XmlArenaBlock) + kAlign - 1) & ~(kAlign - 1);
constexpr size_t kFirstBlock = size_t{16} * 1024;
constexpr size_t kLargestBlock = size_t{64} * 1024;
// A request above this gets a block of its own, so the current block's
// free space is not thrown away for it.
constexpr size_t kOwnBlockAbove = size_t{16} * 1024;
bool Admitted() { return XmlAllocGate == nullptr || XmlAllocGate(); }

// A new block of at least `room` bytes after its header, linked in:
// as the current one, or, with `aside`, behind it so its free space stays in
// use. The block's start, or null.
char *AddBlock(XmlArena *arena, size_t room, bool aside) {
    auto *block = static_cast<XmlArenaBlock *>(malloc(kHeader + room));
    if (block == nullptr)
        return nullptr;
    char *start = reinterpret_cast<char *>(block) + kHeader;
    if (aside && arena->Blocks != nullptr) {
        block->Prev = arena->Blocks->Prev;
        arena->Blocks->Prev = block;
        return start;
    }
    if (aside) { // the first block: current, but with nothing left over
        arena->Blocks = block;
        arena->At = arena->End = start + room;
        return start;
    }
    block->Prev = arena->Blocks;
    arena->Blocks = block;
    arena->At = start;
    arena->End = start + room;
    return start;
}

// The slow path of a take: the current block is full or the request large.
void *TakeFromNewBlock(XmlArena *arena, size_t size) {
    if (size > kOwnBlockAbove)
        return AddBlock(arena, size, true);
    size_t room = arena->NextSize < kFirstBlock ? kFirstBlock : arena->NextSize;
    arena->NextSize = room < kLargestBlock ? room * 2 : kLargestBlock;
    char *start = AddBlock(arena, room, false);
    if (start == nullptr)
        return nullptr;
    arena->At = start + size;
    return start;
}

} // namespace

void *XmlAlloc(size_t size) { return Admitted() ? calloc(1, size) : nullptr; }

void *XmlAllocUnzeroed(size_t size) { return Admitted() ? malloc(size) : nullptr; }

char *XmlCopyString(const char *text, int32_t len) {
    if (text == nullptr || len < 0)
        return nullptr;
    char *copy = static_cast<char *>(XmlAlloc(static_cast<size_t>(len) + 1));
    if (copy != nullptr)
        memcpy(copy, text, static_cast<size_t>(len)); // the NUL comes zeroed
    return copy;
}

// Takes a size already rounded by the inline part.
void *XmlArenaTakeSlow(XmlArena *arena, size_t size) {
    if (!Admitted())
        return nullptr;
    if (static_cast<size_t>(arena->End - arena->At) >= size) {
        void *taken = arena->At;
        arena->At += size;
        return taken;
    }
    return TakeFromNewBlock(arena, size);
}

char *XmlArenaCopy(XmlArena *arena, const char *text, int32_t len) {
    if (text == nullptr || len < 0)
        return nullptr;
    char *copy = static_cast<char *>(XmlArenaTakeRaw(arena, static_cast<size_t>(len) + 1));
    if (copy != nullptr) {
        memcpy(copy, text, static_cast<size_t>(len));
        copy[len] = '\0';
    }
    return copy;
}

bool XmlArenaAdopt(XmlArena *arena, void *buffer) {
    auto *note = static_cast<XmlArenaNote *>(XmlArenaTake(arena, sizeof(XmlArenaNote)));
    if (note == nullptr)
        return false;
    note->Buffer = buffer;
    note->Next = arena->Adopted;
    arena->Adopted = note;
    return true;
}

void XmlArenaRelease(XmlArena *arena) {
    for (XmlArenaNote *note = arena->Adopted; note != nullptr; note = note->Next)
        free(note->Buffer);
    XmlArenaBlock *block = arena->Blocks;
    while (block != nullptr) {
        XmlArenaBlock *prev = block->Prev;
        free(block);
        block = prev;
    }
    *arena = XmlArena{};
}
