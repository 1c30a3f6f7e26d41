// The map path conversion (UTF-8 to wide characters to the system code
// page), the UTF-8 decoder beneath it, and the locale the driver keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/platform.h"

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// Code points as the platform's wide characters: UTF-16 where wchar_t has
// 16 bits, one character per code point otherwise.
std::wstring WideOf(const std::u32string &points) {
    std::wstring out;
    for (char32_t p : points) {
        if (sizeof(wchar_t) == 2 && p > 0xFFFF) {
            out += static_cast<wchar_t>(0xD800 + ((p - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((p - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(p);
        }
    }
    return out;
}

// Decodes `utf8` with its NUL; the characters before the NUL.
std::wstring Decode(const std::string &utf8) {
    const int32_t needed = MB_MultiByteToWideChar(utf8.c_str(), -1, nullptr, 0);
    std::vector<wchar_t> out(static_cast<size_t>(needed > 0 ? needed : 1), L'#');
    const int32_t got = MB_MultiByteToWideChar(utf8.c_str(), -1, out.data(), needed);
    EXPECT_EQ(got, needed);
    EXPECT_EQ(out.back(), L'\0');
    return std::wstring(out.data(), needed > 0 ? static_cast<size_t>(needed) - 1 : 0);
}

std::string LocaleName() { return std::setlocale(LC_ALL, nullptr); }

// What the system default locale ("") means on POSIX comes from the
// environment; putenv keeps the strings themselves, hence static storage.
char kDefaultC[] = "LC_ALL=C";
char kDefaultUtf8[] = "LC_ALL=C.UTF-8";

void SetDefaultLocale(char *assignment) { putenv(assignment); }

TEST(Utf8Decode, DecodesEveryLengthOfSequence) {
    const struct {
        const char *utf8;
        std::u32string points;
    } cases[] = {
        {"A/b", U"A/b"},
        {"\xC3\xA9", U"\u00E9"},
        {"\xDF\xBF", U"\u07FF"},
        {"\xE2\x82\xAC", U"\u20AC"},
        {"\xEF\xBF\xBF", U"\uFFFF"},
        {"\xF0\x9F\x98\x80", U"\U0001F600"},
        {"\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
        {"", U""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Decode(c.utf8), WideOf(c.points)) << c.utf8;
    }
}

TEST(Utf8Decode, ReplacesMalformedSequences) {
    const struct {
        const char *utf8;
        std::wstring wide;
    } cases[] = {
        {"a\x80z", {L'a', kReplacement, L'z'}},                                         // lone continuation byte
        {"\xFF", {kReplacement}},                                                       // never a lead byte
        {"\xC0\xAF", {kReplacement, kReplacement}},                                     // overlong '/'
        {"\xE2\x82z", {kReplacement, L'z'}},                                            // cut short
        {"\xED\xA0\x80", {kReplacement, kReplacement, kReplacement}},                   // a surrogate
        {"\xF4\x90\x80\x80", {kReplacement, kReplacement, kReplacement, kReplacement}}, // above U+10FFFF
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Decode(c.utf8), c.wide) << c.utf8;
    }
}

TEST(Utf8Decode, KeepsTheWin32Contract) {
    wchar_t out[4] = {L'#', L'#', L'#', L'#'};
    EXPECT_EQ(MB_MultiByteToWideChar("abc", 3, nullptr, 0), 3); // an explicit length has no NUL
    EXPECT_EQ(MB_MultiByteToWideChar("abc", 3, out, 3), 3);
    EXPECT_EQ(out[3], L'#');
    EXPECT_EQ(MB_MultiByteToWideChar("abc", -1, out, 3), 0); // no room for the NUL
    EXPECT_EQ(MB_MultiByteToWideChar(nullptr, -1, out, 4), 0);
    EXPECT_EQ(MB_MultiByteToWideChar("abc", 0, out, 4), 0);
}

TEST(Utf8ToWide, ConvertsWhenTheTextAndItsNulFit) {
    wchar_t out[4];
    const int32_t exact = static_cast<int32_t>(4 * sizeof(wchar_t));
    ASSERT_EQ(MB_Utf8ToWide("ab\xC3\xA9", out, exact), out); // three characters and the NUL
    EXPECT_EQ(std::wstring(out), WideOf(U"ab\u00E9"));

    std::fill(std::begin(out), std::end(out), L'#');
    EXPECT_EQ(MB_Utf8ToWide("abc", out, exact - 1), nullptr);
    EXPECT_EQ(out[0], L'#');
    EXPECT_EQ(MB_Utf8ToWide(nullptr, out, exact), nullptr);
    EXPECT_EQ(MB_Utf8ToWide("abc", nullptr, exact), nullptr);
    EXPECT_EQ(MB_Utf8ToWide("abc", out, 0), nullptr);
    EXPECT_EQ(MB_Utf8ToWide("abc", out, -1), nullptr);
}

TEST(Utf8ToAnsi, ConvertsWhatTheCodePageHoldsAndLeavesTheLocaleC) {
    SetDefaultLocale(kDefaultC);
    char out[8];
    std::memset(out, '#', sizeof out);
    ASSERT_EQ(MB_Utf8ToAnsi("a/b.xml", out, 8), out);
    EXPECT_STREQ(out, "a/b.xml");
    EXPECT_EQ(LocaleName(), "C");

    std::memset(out, '#', sizeof out);
    EXPECT_EQ(MB_Utf8ToAnsi("a/b.xmlx", out, 8), nullptr); // eight characters leave no room for the NUL
    EXPECT_EQ(out[0], '#');
    EXPECT_EQ(MB_Utf8ToAnsi(nullptr, out, 8), nullptr);
    EXPECT_EQ(MB_Utf8ToAnsi("a", nullptr, 8), nullptr);
    EXPECT_EQ(MB_Utf8ToAnsi("a", out, 0), nullptr);
}

#ifndef _WIN32
// ASCII converts without a locale; what comes out must still be what
// wcstombs gives, at every room left for it.
TEST(WideToSystemCodePage, WritesAsciiAsWcstombsDoesAtEveryRoom) {
    SetDefaultLocale(kDefaultC);
    const wchar_t *text = L"a/b.xml";
    EXPECT_EQ(MB_WideToSystemCodePage(nullptr, text, 0), std::wcstombs(nullptr, text, 0));
    for (size_t room : {0, 1, 6, 7, 8, 12}) {
        char ours[16];
        char theirs[16];
        std::memset(ours, '#', sizeof ours);
        std::memset(theirs, '#', sizeof theirs);
        EXPECT_EQ(MB_WideToSystemCodePage(ours, text, room), std::wcstombs(theirs, text, room)) << room;
        EXPECT_EQ(std::string(ours, sizeof ours), std::string(theirs, sizeof theirs)) << room;
    }
}
#endif

TEST(Utf8ToAnsi, FailsOnACharacterTheCodePageCannotHold) {
    SetDefaultLocale(kDefaultC);
    std::setlocale(LC_ALL, "");
    if (LocaleName() != "C") {
        GTEST_SKIP() << "the default locale here does not follow LC_ALL";
    }
    // The system default decides, not the caller's locale, which the
    // conversion leaves as it found it.
    const std::string before = std::setlocale(LC_ALL, "C.UTF-8") != nullptr ? "C.UTF-8" : "C";
    char out[16];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(MB_Utf8ToAnsi("dir\xF0\x9F\x98\x80/", out, 16), nullptr);
    EXPECT_EQ(out[0], '#');
    EXPECT_EQ(LocaleName(), before);
    std::setlocale(LC_ALL, "C");
}

TEST(Utf8ToAnsi, WritesUtf8UnderAUtf8Locale) {
    SetDefaultLocale(kDefaultUtf8);
    std::setlocale(LC_ALL, "");
    const std::string name = LocaleName();
    std::setlocale(LC_ALL, "C");
    if (name.find("UTF-8") == std::string::npos) {
        GTEST_SKIP() << "no UTF-8 locale here";
    }
    char out[8];
    ASSERT_EQ(MB_Utf8ToAnsi("\xC3\xA9/", out, 8), out);
    EXPECT_STREQ(out, "\xC3\xA9/");
    EXPECT_EQ(LocaleName(), "C");
    SetDefaultLocale(kDefaultC);
}

TEST(LoaderNotices, AttachSetsTheLocaleCAndOnlyTheFourCodesSucceed) {
    const struct {
        uint32_t reason;
        int32_t answer;
        bool setsC;
    } cases[] = {
        {kNoticeProcessAttach, 1, true},
        {kNoticeThreadAttach, 1, true},
        {kNoticeThreadDetach, 1, false},
        {kNoticeProcessDetach, 1, false},
        {4, 0, false},
        {0xFFFFFFFFu, 0, false},
    };
    SetDefaultLocale(kDefaultUtf8);
    for (const auto &c : cases) {
        std::setlocale(LC_ALL, "");
        const std::string before = LocaleName();
        EXPECT_EQ(MB_OnLoaderNotice(c.reason), c.answer) << c.reason;
        EXPECT_EQ(LocaleName(), c.setsC ? std::string("C") : before) << c.reason;
    }
    std::setlocale(LC_ALL, "C");
    SetDefaultLocale(kDefaultC);
}

} // namespace
