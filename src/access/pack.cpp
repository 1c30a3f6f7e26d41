// The data fields of the multiple-write requests.
#include <cstddef>

#include "access/access.h"

int32_t MB_PackBits(const uint16_t *values, uint8_t *dest, int32_t n, int32_t firstBit) {
    for (int32_t k = 0; k < n; ++k) {
        const int32_t pos = firstBit + k;
        const uint8_t mask = static_cast<uint8_t>(1u << (pos % 8));
        if (values[k] != 0) {
            dest[pos / 8] = static_cast<uint8_t>(dest[pos / 8] | mask);
        } else {
            dest[pos / 8] = static_cast<uint8_t>(dest[pos / 8] & ~mask);
        }
    }
    return 1;
}

// The high-order word (the second host value) goes first. An odd n leaves
// the last pair without its high-order word, which then packs as 0 rather
// than reading past the caller's values.
int32_t MB_PackDwords(const uint16_t *values, uint8_t *dest, int32_t n) {
    for (int32_t i = 0; i < n; i += 2) {
        const uint16_t high = i + 1 < n ? values[i + 1] : 0;
        uint8_t *at = dest + 2 * static_cast<ptrdiff_t>(i);
        at[0] = static_cast<uint8_t>(high >> 8);
        at[1] = static_cast<uint8_t>(high);
        at[2] = static_cast<uint8_t>(values[i] >> 8);
        at[3] = static_cast<uint8_t>(values[i]);
    }
    return 1;
}
