// The map path in the system code page, with the real MultiByteToWideChar
// and WideCharToMultiByte: what the Western code page (1252) holds converts to
// its bytes, what it lacks fails, and the locale is left as it was. Through the
// loaded module, PLC_Init then finds a map in a directory whose name needs the
// conversion, and refuses one whose name the code page cannot hold.
#include <windows.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "driver/driver.h"
#include "loaded_module.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// wine-run.sh gives the Wine runs this system code page.
constexpr UINT kWesternCodePage = 1252;
constexpr int32_t kPathSize = 260;
constexpr char kMinimalMap[] =
    "<?xml version=\"1.0\"?>\n<root><plc plctype=\"T\"><wordaddr ResCount=\"1\">"
    "<res Reg=\"D\" Jinzhi=\"d\"><Area RelReg=\"4\" Range=\"0 9999\"/></res>"
    "</wordaddr></plc></root>\n";

std::string CurrentLocale() { return std::setlocale(LC_ALL, nullptr); }

std::string Hex(const char *bytes) {
    std::string out;
    char two[4];
    for (const char *p = bytes; *p != '\0'; ++p) {
        std::snprintf(two, sizeof two, "%s%02X", out.empty() ? "" : " ", static_cast<unsigned char>(*p));
        out += two;
    }
    return out;
}

class CodePage : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(GetACP(), kWesternCodePage) << "wine-run.sh sets LC_ALL=C.UTF-8"; }
};

TEST_F(CodePage, Utf8ToAnsiGivesTheBytesOfTheSystemCodePage) {
    const struct {
        const char *utf8;
        const char *ansiHex;
    } cases[] = {
        {"C:\\maps\\", "43 3A 5C 6D 61 70 73 5C"},
        {"caf\xC3\xA9\\", "63 61 66 E9 5C"}, // U+00E9 is E9 in 1252 and in Latin-1
        {"\xE2\x82\xAC\\", "80 5C"},         // U+20AC is 80 in 1252 only
        {"\xC5\xBD\\", "8E 5C"},             // U+017D
    };
    for (const auto &c : cases) {
        char out[kPathSize];
        std::memset(out, '#', sizeof out);
        std::setlocale(LC_ALL, "German_Germany.1252");
        const std::string before = CurrentLocale();
        ASSERT_EQ(MB_Utf8ToAnsi(c.utf8, out, kPathSize), out) << c.utf8;
        EXPECT_EQ(Hex(out), c.ansiHex) << c.utf8;
        EXPECT_EQ(CurrentLocale(), before) << c.utf8; // the conversion leaves the locale alone
        std::setlocale(LC_ALL, "C");
    }
}

TEST_F(CodePage, Utf8ToAnsiRefusesWhatTheCodePageLacks) {
    const char *cases[] = {
        "\xD0\x96\\",         // U+0416, Cyrillic
        "\xE6\x97\xA5\\",     // U+65E5, CJK
        "\xF0\x9F\x98\x80\\", // U+1F600, a surrogate pair in UTF-16
    };
    for (const char *utf8 : cases) {
        char out[kPathSize];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(MB_Utf8ToAnsi(utf8, out, kPathSize), nullptr) << utf8;
        EXPECT_EQ(out[0], '#') << utf8;
        EXPECT_EQ(CurrentLocale(), "C") << utf8;
    }
}

// A connection record as a runtime fills it before PLC_Init.
struct Connection {
    PlcConn conn{};
    InitInfo info{};
    std::string mapDir;

    explicit Connection(const fs::path &dir) : mapDir(dir.u8string() + "\\") {
        conn.DefaultStation = 1;
        conn.EntryAreaSize = PLC_ENTRY_AREA_FULL;
        std::strcpy(conn.PlcType, "T");
        info.MapDir = mapDir.c_str();
    }
};

// A directory named `name` (UTF-16) inside `base`, holding the minimal map.
fs::path MakeMapDir(const fs::path &base, const wchar_t *name) {
    const fs::path dir = base / name;
    fs::create_directory(dir);
    FILE *file = _wfopen((dir / MBRTU_MAP_FILE_NAME).c_str(), L"wb");
    if (file != nullptr) {
        std::fputs(kMinimalMap, file);
        std::fclose(file);
    }
    return dir;
}

TEST_F(CodePage, PlcInitFindsTheMapOnlyWhereTheCodePageHoldsTheDirectoryName) {
    wintest::LoadedModule module;
    const PlcInitFn init = module.Init();
    ASSERT_NE(init, nullptr) << wintest::kModulePath;
    testfs::TempDir base;
    const struct {
        const wchar_t *dir;
        int32_t result;
    } cases[] = {
        {L"plain", 1},
        {L"caf\u00E9 \u20AC", 1},
        {L"\u0416\u0443\u0440\u043D\u0430\u043B", 0}, // on disk, but no 1252 name reaches it
    };
    for (const auto &c : cases) {
        const fs::path dir = MakeMapDir(base.Path(), c.dir);
        ASSERT_TRUE(fs::exists(dir / MBRTU_MAP_FILE_NAME));
        Connection tc(dir);
        EXPECT_EQ(init(&tc.conn, &tc.info), c.result) << tc.mapDir;
        EXPECT_EQ(tc.conn.Initialised, c.result) << tc.mapDir;
        EXPECT_EQ(CurrentLocale(), "C") << tc.mapDir;
        if (tc.conn.Initialised != 0) {
            auto exitEntry = reinterpret_cast<PlcExitFn>(tc.conn.EntrySlots[PLC_SLOT_EXIT]);
            EXPECT_EQ(exitEntry(&tc.conn, 0), 1);
        }
    }
}

} // namespace
