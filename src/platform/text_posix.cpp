// A UTF-8 decoder standing in for MultiByteToWideChar(CP_UTF8, 0, ...), and
// the conversion into the system code page under a locale of the calling
// thread's own.
#ifndef _WIN32

#include <clocale>
#include <cstdlib>
#include <cstring>

#include <locale.h>

#include "platform/platform.h"

static_assert(sizeof(wchar_t) == 4, "one wide character per code point");

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// Well-formed UTF-8 by lead byte (Unicode, table 3-7): the sequence length,
// the payload bits of the lead, and the range of the second byte, which rules
// out overlong forms, surrogates and code points above U+10FFFF.
struct LeadRule {
    uint8_t first;
    uint8_t last;
    int32_t length;
    uint8_t payloadMask;
    uint8_t secondLow;
    uint8_t secondHigh;
};

constexpr LeadRule kLeadRules[] = {
    {0xC2, 0xDF, 2, 0x1F, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0x0F, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x0F, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x0F, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x0F, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x07, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x07, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x07, 0x80, 0x8F},
};

struct Decoded {
    wchar_t character;
    int32_t used; // bytes consumed, at least 1
};

const LeadRule *FindLeadRule(uint8_t lead) {
    for (const LeadRule &rule : kLeadRules) {
        if (lead >= rule.first && lead <= rule.last) {
            return &rule;
        }
    }
    return nullptr;
}

// One character from text[0 .. left). A malformed sequence gives U+FFFD for
// its longest well-formed beginning, so decoding resumes at the offending byte.
Decoded DecodeCharacter(const uint8_t *text, int32_t left) {
    if (text[0] < 0x80) {
        return {static_cast<wchar_t>(text[0]), 1};
    }
    const LeadRule *rule = FindLeadRule(text[0]);
    if (rule == nullptr) {
        return {kReplacement, 1};
    }
    uint32_t value = text[0] & rule->payloadMask;
    uint8_t low = rule->secondLow;
    uint8_t high = rule->secondHigh;
    for (int32_t i = 1; i < rule->length; ++i) {
        if (i >= left || text[i] < low || text[i] > high) {
            return {kReplacement, i};
        }
        value = (value << 6) | (text[i] & 0x3Fu);
        low = 0x80;
        high = 0xBF;
    }
    return {static_cast<wchar_t>(value), rule->length};
}

int32_t MeasureSource(const char *src, int32_t srcLen) {
    if (srcLen != -1) {
        return srcLen;
    }
    const size_t length = std::strlen(src);
    return length < static_cast<size_t>(INT32_MAX) ? static_cast<int32_t>(length) + 1 : -1;
}

} // namespace

int32_t MB_MultiByteToWideChar(const char *src, int32_t srcLen, wchar_t *dst, int32_t dstChars) {
    if (src == nullptr || srcLen == 0 || srcLen < -1 || dstChars < 0 || (dstChars > 0 && dst == nullptr)) {
        return 0;
    }
    const int32_t total = MeasureSource(src, srcLen);
    if (total < 0) {
        return 0;
    }
    const auto *text = reinterpret_cast<const uint8_t *>(src);
    int32_t written = 0;
    for (int32_t pos = 0; pos < total;) {
        const Decoded d = DecodeCharacter(text + pos, total - pos);
        if (dstChars != 0) {
            if (written >= dstChars) {
                return 0;
            }
            dst[written] = d.character;
        }
        ++written;
        pos += d.used;
    }
    return written;
}

size_t MB_WideToSystemCodePage(char *dst, const wchar_t *src, size_t n) {
    // The system default locale as setlocale(LC_ALL, "") would find it in the
    // environment; where that names no locale, setlocale would fail and leave
    // the driver's "C" in force, hence "C".
    locale_t system = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
    if (system == static_cast<locale_t>(nullptr)) {
        system = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    }
    if (system == static_cast<locale_t>(nullptr)) {
        return static_cast<size_t>(-1);
    }
    const locale_t before = uselocale(system);
    const size_t result = std::wcstombs(dst, src, n);
    uselocale(before);
    freelocale(system);
    return result;
}

#endif
