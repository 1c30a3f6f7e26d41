// Registers as the wire carries them, high byte first, and the host's 16-bit
// values: one at a time, and whole runs eight a turn for the readers and
// writers of register blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The 16-bit value at `word`.
inline uint16_t WireWord(const uint8_t *word) { return static_cast<uint16_t>((word[0] << 8) | word[1]); }

// Stores `value` at `at` as 16 bits.
inline void PutWireWord(uint8_t *at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

// The value whose bytes in memory are a register as the wire carries it: on
// a little-endian host (every platform the module is built for) the value
// with its bytes swapped.
inline uint16_t InWireOrder(uint16_t value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return value;
#else
    return static_cast<uint16_t>((value >> 8) | (value << 8));
#endif
}

constexpr int32_t kWordsPerTurn = 8;

// Runs `eight(i)` for the runs of eight values from i = 0 on, and a count
// that is not a multiple of eight ends with the last eight once more,
// overlapping the turn before: whatever they share comes out the same. Fewer
// than eight values go one by one, `one(i)`.
template <typename Eight, typename One> inline void InTurnsOfEight(int32_t n, Eight eight, One one) {
    if (n < kWordsPerTurn) {
        for (int32_t i = 0; i < n; ++i)
            one(i);
        return;
    }
    int32_t i = 0;
    for (; i + kWordsPerTurn <= n; i += kWordsPerTurn)
        eight(i);
    if (i < n) {
        eight(n - kWordsPerTurn);
    }
}

// Eight values from the wire; written as one loop of a fixed count, which
// the compiler turns into one swap of the bytes of all eight in a vector
// register.
inline void UnpackEight(uint16_t *values, const uint8_t *data) {
    for (int32_t k = 0; k < kWordsPerTurn; ++k)
        values[k] = WireWord(data + 2 * static_cast<ptrdiff_t>(k));
}

// Eight values onto the wire: the same swap, and one unaligned store.
inline void PutEightWireWords(uint8_t *dest, const uint16_t *values) {
    uint16_t words[kWordsPerTurn];
    for (int32_t k = 0; k < kWordsPerTurn; ++k)
        words[k] = InWireOrder(values[k]);
    std::memcpy(dest, words, sizeof words);
}

// n values from the wire at `data`. Inline into the register read, whose
// answer it unpacks.
inline void UnpackWords(uint16_t *values, const uint8_t *data, int32_t n) {
    InTurnsOfEight(
        n, [&](int32_t i) { UnpackEight(values + i, data + 2 * static_cast<ptrdiff_t>(i)); },
        [&](int32_t i) { values[i] = WireWord(data + 2 * static_cast<ptrdiff_t>(i)); });
}

// n values onto the wire at `dest`. Inline into the writer, whose own frame
// `dest` lies in.
inline void PutWireWords(uint8_t *dest, const uint16_t *values, int32_t n) {
    InTurnsOfEight(
        n, [&](int32_t i) { PutEightWireWords(dest + 2 * static_cast<ptrdiff_t>(i), values + i); },
        [&](int32_t i) { PutWireWord(dest + 2 * static_cast<ptrdiff_t>(i), values[i]); });
}
