// A UTF-8 decoder standing in for MultiByteToWideChar(CP_UTF8, 0, ...), and
// the conversion into the system code page under a locale of the calling
// thread's own.
#ifndef _WIN32

#include <atomic>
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

namespace {

// The environment variables newlocale(LC_ALL_MASK, "") reads, in one key.
constexpr const char *kLocaleVariables[] = {
    "LC_ALL",       "LC_CTYPE",       "LC_NUMERIC",        "LC_TIME", "LC_COLLATE",
    "LC_MONETARY",  "LC_MESSAGES",    "LC_PAPER",          "LC_NAME", "LC_ADDRESS",
    "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION", "LANG",    "LOCPATH"};
constexpr size_t kKeySize = 512;
constexpr int kCachedLocales = 8;

// What the environment says about the locale, as one string; false when it
// does not fit.
bool EnvironmentKey(char *key) {
    size_t used = 0;
    for (const char *name : kLocaleVariables) {
        const char *value = std::getenv(name);
        const size_t len = value != nullptr ? std::strlen(value) : 0;
        if (used + len + 2 > kKeySize) {
            return false;
        }
        std::memcpy(key + used, value != nullptr ? value : "", len);
        used += len;
        key[used++] = value != nullptr ? '\x1F' : '\x1E'; // set, or not set
    }
    key[used] = '\0';
    return true;
}

// The system default locale as setlocale(LC_ALL, "") would find it in the
// environment; where that names no locale, setlocale would fail and leave
// the driver's "C" in force, hence "C".
locale_t MakeSystemLocale() {
    locale_t made = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
    if (made == static_cast<locale_t>(nullptr)) {
        made = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    }
    return made;
}

// Building a locale reads the locale files, a quarter of a millisecond that
// every PLC_Init would pay; so the locales made are kept, one per
// environment seen (a few slots, filled once and emptied only when the
// module goes, so that threads may use them at once without a lock), and
// found again by the environment's key.
struct KeptLocale {
    char Key[kKeySize];
    locale_t Locale;
};

// Released when the module is unloaded (or the program ends).
struct KeptLocales {
    std::atomic<KeptLocale *> Slots[kCachedLocales];
    ~KeptLocales() {
        for (std::atomic<KeptLocale *> &slot : Slots) {
            KeptLocale *kept = slot.exchange(nullptr);
            if (kept != nullptr) {
                freelocale(kept->Locale);
                std::free(kept);
            }
        }
    }
};

KeptLocales gKept;

// The kept locale of this environment, kept now if there is room; null
// when it cannot be kept (the caller makes one of its own).
locale_t KeptSystemLocale() {
    KeptLocale fresh{};
    if (!EnvironmentKey(fresh.Key)) {
        return static_cast<locale_t>(nullptr);
    }
    for (std::atomic<KeptLocale *> &slot : gKept.Slots) {
        KeptLocale *kept = slot.load(std::memory_order_acquire);
        if (kept == nullptr) {
            auto *made = static_cast<KeptLocale *>(std::malloc(sizeof(KeptLocale)));
            if (made == nullptr) {
                return static_cast<locale_t>(nullptr);
            }
            std::memcpy(made->Key, fresh.Key, kKeySize);
            made->Locale = MakeSystemLocale();
            if (made->Locale != static_cast<locale_t>(nullptr) &&
                slot.compare_exchange_strong(kept, made, std::memory_order_acq_rel)) {
                return made->Locale;
            }
            if (made->Locale != static_cast<locale_t>(nullptr)) {
                freelocale(made->Locale);
            }
            std::free(made);
            if (kept == nullptr) {
                return static_cast<locale_t>(nullptr);
            }
        }
        if (std::strcmp(kept->Key, fresh.Key) == 0) {
            return kept->Locale;
        }
    }
    return static_cast<locale_t>(nullptr);
}

constexpr uint32_t kAsciiEnd = 0x80;

// ASCII text has the same bytes in every code set a POSIX system builds its
// locales on (the portable character set), so it converts without a locale:
// no locale files read, which a short run of a host would otherwise pay in
// every PLC_Init (a map path is almost always ASCII). False when a character
// lies beyond ASCII; otherwise as wcstombs: *written is the length without the
// NUL, at most n bytes go to dst (none when it is null).
bool AsciiToBytes(char *dst, const wchar_t *src, size_t n, size_t *written) {
    size_t length = 0;
    while (src[length] != L'\0') {
        if (static_cast<uint32_t>(src[length]) >= kAsciiEnd) { // a negative one too
            return false;
        }
        ++length;
    }
    if (dst == nullptr) {
        *written = length;
        return true;
    }
    const size_t copied = length < n ? length + 1 : n; // the NUL when it fits
    for (size_t i = 0; i < copied; ++i) {
        dst[i] = static_cast<char>(src[i]);
    }
    *written = copied > length ? length : copied;
    return true;
}

} // namespace

size_t MB_WideToSystemCodePage(char *dst, const wchar_t *src, size_t n) {
    size_t ascii = 0;
    if (AsciiToBytes(dst, src, n, &ascii)) {
        return ascii;
    }
    const locale_t kept = KeptSystemLocale();
    const locale_t system = kept != static_cast<locale_t>(nullptr) ? kept : MakeSystemLocale();
    if (system == static_cast<locale_t>(nullptr)) {
        return static_cast<size_t>(-1);
    }
    const locale_t before = uselocale(system);
    const size_t result = std::wcstombs(dst, src, n);
    uselocale(before);
    if (system != kept) {
        freelocale(system);
    }
    return result;
}

#endif
