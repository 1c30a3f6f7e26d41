// The built module driven as a host drives it: loaded from its file, PLC_Init
// found by name, a connection record initialised against map files on disk,
// then only the slots and the merge check that PLC_Init left in the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alloc_counter.h"
#include "fake_port.h"
#include "pattern_slave.h"
#include "mbrtu/host.h"
#include "regmap/regmap.h"
#include "temp_dir.h"

// Loading a module is the one thing here that differs by platform.
#ifdef _WIN32
#include <windows.h>
namespace {
void *OpenModule(const char *path) { return reinterpret_cast<void *>(LoadLibraryA(path)); }
bool IsModuleLoaded(const char *path) { return GetModuleHandleA(path) != nullptr; }
void *FindSymbol(void *module, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}
void CloseModule(void *module) { FreeLibrary(static_cast<HMODULE>(module)); }
constexpr bool kCanListExports = false; // the PE export table has a check of its own
std::set<std::string> ListExports(const char *) { return {}; }
} // namespace
#else
#include <dlfcn.h>
#include <locale.h>
namespace {
void *OpenModule(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
bool IsModuleLoaded(const char *path) {
    void *handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        dlclose(handle);
    }
    return handle != nullptr;
}
void *FindSymbol(void *module, const char *name) { return dlsym(module, name); }
void CloseModule(void *module) { dlclose(module); }
constexpr bool kCanListExports = true;
// Names of the global, non-weak symbols the module defines for the dynamic
// linker ("nm -D" type letter in upper case, other than W and V).
std::set<std::string> ListExports(const char *path) {
    const std::string command = std::string("nm -D --defined-only '") + path + "'";
    std::set<std::string> names;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return names;
    }
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string value, type, name;
        if (fields >> value >> type >> name && type.size() == 1 && std::isupper(static_cast<unsigned char>(type[0])) &&
            type != "W" && type != "V") {
            names.insert(name);
        }
    }
    if (pclose(pipe) != 0) {
        names.insert("(nm failed)");
    }
    return names;
}
} // namespace
#endif

namespace {

namespace fs = std::filesystem;

constexpr char kModulePath[] = MBRTU_MODULE_PATH;
constexpr char kType[] = "T";
constexpr uint32_t kSlotsOffset =
    static_cast<uint32_t>(offsetof(PlcConn, EntrySlots) - offsetof(PlcConn, EntryAreaSize));
constexpr uint32_t kSlotSize = sizeof(PlcEntry);
constexpr size_t kMaxMapDir = 243;

// A plc element of `type` with one word entry D in the Modbus table `table`.
std::string PlcOfType(const std::string &type, char table = '4') {
    return "<plc plctype=\"" + type +
           "\" AddrCalcuMode=\"0\">\n"
           "  <wordaddr ResCount=\"1\"><res Reg=\"D\" Jinzhi=\"d\"><Area RelReg=\"" +
           table + "\" Range=\"0 9999\"/></res></wordaddr>\n</plc>";
}
// A map with one plc element of `type` and one word entry D.
std::string MapOfType(const std::string &type, char table = '4') {
    return "<root>" + PlcOfType(type, table) + "</root>\n";
}
const std::string kSmallMap = MapOfType(kType);
// Two types, T's D in the holding registers and U's in the input registers.
const std::string kTwoTypes = "<root>" + PlcOfType("T") + PlcOfType("U", '3') + "</root>\n";
constexpr char kD100InTable4[] = "01 57 00 FF 34 64 00 00";
constexpr char kD100InTable3[] = "01 57 00 FF 33 64 00 00";

// A slot value the driver never writes, to see which slots it filled.
PlcEntry Untouched() { return reinterpret_cast<PlcEntry>(static_cast<uintptr_t>(0x5A5A)); }

template <typename Fn> Fn Slot(const PlcConn &conn, int slot) { return reinterpret_cast<Fn>(conn.EntrySlots[slot]); }

PlcConn FreshConn(const char *type, uint32_t areaSize = PLC_ENTRY_AREA_FULL) {
    PlcConn conn{};
    conn.DefaultStation = 1;
    conn.EntryAreaSize = areaSize;
    for (PlcEntry &slot : conn.EntrySlots) {
        slot = Untouched();
    }
    std::strncpy(conn.PlcType, type, sizeof conn.PlcType - 1);
    return conn;
}

TagAddr Tag(uint8_t kind, const char *name, uint32_t number, uint8_t bit = 0xFF) {
    TagAddr tag{};
    tag.DataType = kind;
    tag.BitIndex = bit;
    tag.RegNo = number;
    std::memcpy(tag.RegName, name, strnlen(name, sizeof tag.RegName));
    return tag;
}

MbAddr Convert(PlcConn &conn, const TagAddr &tag) { return Slot<PlcConvertFn>(conn, PLC_SLOT_CONVERT)(&conn, &tag); }

std::string Hex(MbAddr addr) {
    std::string out;
    char byte[4];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", MbAddrByte(addr, i));
        out += byte;
    }
    return out;
}

// A directory created below `base` whose name, with its separator, is
// `length` bytes long.
std::string DirOfLength(const testfs::TempDir &base, size_t length) {
    constexpr size_t kLongestName = 100;
    fs::path dir = base.Path();
    std::string prefix = base.Prefix();
    while (prefix.size() < length) {
        const size_t room = length - prefix.size() - 1; // bytes for the next name
        // A name leaves either nothing or room for one more name and separator.
        const size_t take = room <= kLongestName ? room : (room == kLongestName + 1 ? kLongestName - 1 : kLongestName);
        dir /= std::string(take, 'd');
        prefix = (dir / "").string();
    }
    fs::create_directories(dir);
    return prefix;
}

void WriteFile(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
}

// What the system default locale ("") means on POSIX comes from the
// environment; putenv keeps the strings themselves, hence static storage.
char kDefaultC[] = "LC_ALL=C";
char kDefaultUtf8[] = "LC_ALL=C.UTF-8";

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = OpenModule(kModulePath);
        ASSERT_NE(module_, nullptr) << kModulePath;
        init_ = reinterpret_cast<PlcInitFn>(FindSymbol(module_, "PLC_Init"));
        ASSERT_NE(init_, nullptr);
    }
    void TearDown() override {
        if (module_ != nullptr) {
            CloseModule(module_);
        }
    }

    int32_t Init(PlcConn *conn, const char *dir) {
        InitInfo info{1, 0, 0, dir};
        return init_(conn, &info);
    }
    int32_t Init(PlcConn *conn, const std::string &dir) { return Init(conn, dir.c_str()); }
    static int32_t Exit(PlcConn *conn) { return Slot<PlcExitFn>(*conn, PLC_SLOT_EXIT)(conn, 0); }

    void *module_ = nullptr;
    PlcInitFn init_ = nullptr;
    testfs::TempDir dir_;
};

TEST(ModuleImage, ExportsPlcInitAlone) {
    if (!kCanListExports) {
        GTEST_SKIP() << "the export table is checked by the image check";
    }
    EXPECT_EQ(ListExports(kModulePath), std::set<std::string>{"PLC_Init"});
}

TEST(ModuleImage, LoadingSetsTheProcessLocaleC) {
    if (IsModuleLoaded(kModulePath)) {
        GTEST_SKIP() << "the module is already loaded in this process";
    }
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr && std::setlocale(LC_ALL, "") == nullptr) {
        GTEST_SKIP() << "no other locale to start from";
    }
    if (std::strcmp(std::setlocale(LC_ALL, nullptr), "C") == 0) {
        GTEST_SKIP() << "the only locale here is C";
    }
    void *module = OpenModule(kModulePath);
    ASSERT_NE(module, nullptr);
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    CloseModule(module);
}

TEST_F(ModuleTest, FillsTheSlotsThatTheHostsAreaHolds) {
    const struct {
        uint32_t areaSize;
        uint32_t slots;
    } cases[] = {
        {PLC_ENTRY_AREA_FULL + 64, 9},
        {PLC_ENTRY_AREA_FULL, 9},
        {PLC_ENTRY_AREA_FULL - 1, 8},
        {kSlotsOffset + 5 * kSlotSize, 5}, // 24 bytes with 4-byte slots
        {kSlotsOffset + 6 * kSlotSize - 1, 5},
        {kSlotsOffset + kSlotSize, 1},
        {kSlotsOffset, 0}, // the size word alone: 4 bytes with 4-byte slots
        {kSlotsOffset - 1, 0},
        {3, 0},
        {0, 0},
    };
    dir_.Write(MBRTU_MAP_FILE_NAME, kSmallMap);
    PlcConn full = FreshConn(kType);
    ASSERT_EQ(Init(&full, dir_.Prefix()), 1);
    const auto exit = Slot<PlcExitFn>(full, PLC_SLOT_EXIT); // for areas that hold no slot 0
    for (const auto &c : cases) {
        SCOPED_TRACE("EntryAreaSize " + std::to_string(c.areaSize));
        PlcConn conn = FreshConn(kType, c.areaSize);
        ASSERT_EQ(Init(&conn, dir_.Prefix()), 1);
        EXPECT_EQ(conn.EntryAreaSize, c.areaSize);
        for (uint32_t i = 0; i < PLC_SLOT_COUNT; ++i) {
            if (i >= c.slots) {
                EXPECT_EQ(conn.EntrySlots[i], Untouched()) << "slot " << i;
            } else if (i > PLC_SLOT_CONVERT) {
                EXPECT_EQ(conn.EntrySlots[i], nullptr) << "slot " << i;
            } else {
                EXPECT_EQ(conn.EntrySlots[i], full.EntrySlots[i]) << "slot " << i;
            }
        }
        EXPECT_EQ(exit(&conn, 0), 1);
    }
    EXPECT_NE(full.EntrySlots[PLC_SLOT_READWRITE], nullptr);
    EXPECT_NE(full.EntrySlots[PLC_SLOT_CONVERT], nullptr);
    EXPECT_EQ(exit(&full, 0), 1);
}

TEST_F(ModuleTest, InitialisesOnceUntilReleased) {
    dir_.Write(MBRTU_MAP_FILE_NAME, kSmallMap);
    PlcConn conn = FreshConn(kType);
    ASSERT_EQ(Init(&conn, dir_.Prefix()), 1);
    EXPECT_EQ(conn.Initialised, 1);
    EXPECT_EQ(conn.Active, 1);
    ASSERT_NE(conn.Map, nullptr);
    ASSERT_NE(conn.MergeCheck, nullptr);

    RegMap *map = conn.Map;
    const PlcConn before = conn;
    conn.MergeCheck = nullptr; // a refused call writes nothing, not even this
    conn.EntrySlots[PLC_SLOT_HOOK1] = Untouched();
    EXPECT_EQ(Init(&conn, dir_.Prefix()), 0);
    EXPECT_EQ(conn.Map, map);
    EXPECT_EQ(conn.MergeCheck, nullptr);
    EXPECT_EQ(conn.EntrySlots[PLC_SLOT_HOOK1], Untouched());
    conn.MergeCheck = before.MergeCheck;
    conn.EntrySlots[PLC_SLOT_HOOK1] = before.EntrySlots[PLC_SLOT_HOOK1];

    EXPECT_EQ(Exit(&conn), 1);
    EXPECT_EQ(conn.Initialised, 0);
    EXPECT_EQ(conn.Map, nullptr);
    EXPECT_EQ(conn.Active, 1);
    EXPECT_EQ(conn.MergeCheck, before.MergeCheck);
    EXPECT_EQ(Exit(&conn), 1); // nothing left to release
    EXPECT_EQ(Slot<PlcExitFn>(before, PLC_SLOT_EXIT)(nullptr, 0), 0);

    ASSERT_EQ(Init(&conn, dir_.Prefix()), 1);
    EXPECT_EQ(Exit(&conn), 1);
}

TEST_F(ModuleTest, HooksOnlyAskForAConnection) {
    dir_.Write(MBRTU_MAP_FILE_NAME, kSmallMap);
    PlcConn conn = FreshConn(kType);
    PlcConn idle = FreshConn("absent"); // a failed PLC_Init still fills the slots
    ASSERT_EQ(Init(&conn, dir_.Prefix()), 1);
    ASSERT_EQ(Init(&idle, dir_.Prefix()), 0);
    for (int slot : {PLC_SLOT_HOOK1, PLC_SLOT_HOOK2}) {
        SCOPED_TRACE(slot);
        const auto hook = Slot<PlcHookFn>(conn, slot);
        EXPECT_EQ(hook(&conn, 0, 0), 1);
        EXPECT_EQ(hook(&idle, 7, 9), 1);
        EXPECT_EQ(hook(nullptr, 0, 0), 0);
        EXPECT_EQ(Slot<PlcHookFn>(idle, slot)(&conn, 0, 0), 1);
    }
    EXPECT_EQ(conn.Initialised, 1);
    EXPECT_EQ(Exit(&conn), 1);
}

TEST_F(ModuleTest, AMapWithoutThePlcTypeFailsButLeavesTheSlotsAndMergeCheck) {
    dir_.Write(MBRTU_MAP_FILE_NAME, kSmallMap);
    PlcConn conn = FreshConn("Other");
    EXPECT_EQ(Init(&conn, dir_.Prefix()), 0);
    EXPECT_EQ(conn.Initialised, 0);
    EXPECT_EQ(conn.Active, 0);
    EXPECT_EQ(conn.Map, nullptr);
    EXPECT_NE(conn.EntrySlots[PLC_SLOT_READWRITE], Untouched());
    ASSERT_NE(conn.MergeCheck, nullptr);
    const TagAddr first = Tag('W', "D", 100);
    const TagAddr next = Tag('W', "D", 105);
    int32_t gap = 0;
    EXPECT_EQ(conn.MergeCheck(&first, 10, &next, 5, &gap), 1);
    EXPECT_EQ(gap, -5);
    EXPECT_EQ(Exit(&conn), 1);
}

TEST_F(ModuleTest, WithoutMaxReadLenEveryStationReads127) {
    dir_.Write(MBRTU_MAP_FILE_NAME, kSmallMap);
    PlcConn conn = FreshConn(kType);
    ASSERT_EQ(Init(&conn, dir_.Prefix()), 1);
    for (uint8_t len : conn.Map->MaxReadLen) {
        ASSERT_EQ(len, 127);
    }
    EXPECT_EQ(conn.Map->MaxSpacing, 5);
    EXPECT_EQ(Exit(&conn), 1);
}

// Start-up input beyond the limits fails cleanly: 0, nothing published. Like
// any other failure after the first check, the slots and MergeCheck are set.
TEST_F(ModuleTest, RefusesStartupInputBeyondItsLimits) {
    const std::string dir244 = DirOfLength(dir_, kMaxMapDir + 1);
    ASSERT_EQ(dir244.size(), kMaxMapDir + 1);
    WriteFile(dir244 + MBRTU_MAP_FILE_NAME, kSmallMap);
    const std::string prefix = dir_.Prefix();
    const std::string dir300 = prefix + std::string(300 - prefix.size() - 1, 'd') + "/";
    dir_.Write(MBRTU_MAP_FILE_NAME, MapOfType(std::string(sizeof(PlcConn{}.PlcType), 't')));

    const struct {
        const char *what;
        bool withInfo;
        const char *dir;
        bool fullType; // 128 characters and no NUL in the record's PlcType
    } cases[] = {
        {"no InitInfo", false, prefix.c_str(), false},
        {"no directory", true, nullptr, false},
        {"a directory of 244 bytes", true, dir244.c_str(), false},
        {"a directory of 300 bytes", true, dir300.c_str(), false},
        {"a PlcType without its NUL", true, prefix.c_str(), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PlcConn conn = FreshConn(kType);
        if (c.fullType) {
            std::memset(conn.PlcType, 't', sizeof conn.PlcType);
        }
        InitInfo info{1, 0, 0, c.dir};
        EXPECT_EQ(init_(&conn, c.withInfo ? &info : nullptr), 0);
        EXPECT_EQ(conn.Initialised, 0);
        EXPECT_EQ(conn.Map, nullptr);
        EXPECT_NE(conn.EntrySlots[PLC_SLOT_EXIT], Untouched());
        EXPECT_NE(conn.MergeCheck, nullptr);
    }
    EXPECT_EQ(init_(nullptr, nullptr), 0);
}

TEST_F(ModuleTest, JoinsTheFileNameToTheDirectoryAsGiven) {
    // 243 bytes still fit: the joined path is 259 bytes and its NUL.
    const std::string dir243 = DirOfLength(dir_, kMaxMapDir);
    ASSERT_EQ(dir243.size(), kMaxMapDir);
    WriteFile(dir243 + MBRTU_MAP_FILE_NAME, kSmallMap);
    PlcConn conn = FreshConn(kType);
    ASSERT_EQ(Init(&conn, dir243), 1);
    EXPECT_EQ(std::strlen(conn.Map->MapPath), 259u);
    EXPECT_EQ(Exit(&conn), 1);

    // Without a separator the file name is glued to the last directory name.
    const fs::path sub = dir_.Path() / "sub";
    fs::create_directory(sub);
    WriteFile(sub / MBRTU_MAP_FILE_NAME, kSmallMap);
    conn = FreshConn(kType);
    EXPECT_EQ(Init(&conn, sub.string()), 0);
    WriteFile(sub.string() + MBRTU_MAP_FILE_NAME, kSmallMap);
    ASSERT_EQ(Init(&conn, sub.string()), 1);
    EXPECT_EQ(std::string(conn.Map->MapPath), sub.string() + MBRTU_MAP_FILE_NAME);
    EXPECT_EQ(Exit(&conn), 1);
}

TEST_F(ModuleTest, APathTheSystemCodePageCannotHoldFails) {
    putenv(kDefaultC);
    const std::string utf8Dir = dir_.Prefix() + "map\xF0\x9F\x98\x80";
    const fs::path dir = fs::u8path(utf8Dir);
    fs::create_directory(dir);
    WriteFile(dir / MBRTU_MAP_FILE_NAME, kSmallMap);

    PlcConn conn = FreshConn(kType);
    EXPECT_EQ(Init(&conn, utf8Dir + "/"), 0);
    EXPECT_EQ(conn.Initialised, 0);
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");

    putenv(kDefaultUtf8); // a code page that holds it finds the file
    std::setlocale(LC_ALL, "");
    const std::string name = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    if (name.find("UTF-8") != std::string::npos) {
        ASSERT_EQ(Init(&conn, utf8Dir + "/"), 1);
        EXPECT_EQ(Exit(&conn), 1);
    }
    putenv(kDefaultC);
}

// A runtime may open its connections on many threads at once. The map path's
// conversion must not fail on one thread because of another, nor change the
// locale the host's other threads see; the map they share is freed when the
// last of them lets it go, however their starts and exits interleave. The directory name, "caf\u00e9 \u20ac",
// needs the conversion and is held by the system code page of the test runs
// (UTF-8 here, 1252 under Wine).
TEST_F(ModuleTest, ConnectionsInitialiseOnManyThreadsWithoutTouchingTheLocale) {
    putenv(kDefaultUtf8);
#ifdef _WIN32
    constexpr char kSeparator[] = "\\";
#else
    constexpr char kSeparator[] = "/";
    const locale_t probe = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (probe == static_cast<locale_t>(nullptr)) {
        putenv(kDefaultC);
        GTEST_SKIP() << "no UTF-8 locale here";
    }
    freelocale(probe);
#endif
    const std::string utf8Dir = dir_.Prefix() + "caf\xC3\xA9 \xE2\x82\xAC";
    fs::create_directory(fs::u8path(utf8Dir));
    WriteFile(fs::u8path(utf8Dir) / MBRTU_MAP_FILE_NAME, kSmallMap);
    const std::string mapDir = utf8Dir + kSeparator;
    const TagAddr tag = Tag('W', "D", 100);

    constexpr int kThreads = 16;
    constexpr int kRoundsEach = 625; // 10,000 initialisations in all
    std::atomic<int> calls{0};
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    std::atomic<long> samples{0};
    std::atomic<long> otherLocale{0};
    PlcConn warmUp = FreshConn(kType); // what the first conversion in this environment keeps for good
    ASSERT_EQ(Init(&warmUp, mapDir), 1);
    ASSERT_EQ(Exit(&warmUp), 1);
    // The blocks are counted while every thread runs, so that what starting
    // and ending a thread takes and keeps stays out of the count.
    std::atomic<int> waiting{0};
    std::atomic<bool> go{false};
    std::atomic<bool> release{false};
    auto waitFor = [&waiting](const std::atomic<bool> &flag) {
        ++waiting;
        while (!flag.load()) {
            std::this_thread::yield();
        }
    };
    auto allWaiting = [&waiting] {
        while (waiting.load() < kThreads) {
            std::this_thread::yield();
        }
        waiting = 0;
    };
    std::thread watcher([&] {
        while (!done.load()) {
            if (std::strcmp(std::setlocale(LC_ALL, nullptr), "C") != 0) {
                ++otherLocale;
            }
            ++samples;
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&] {
            waitFor(go);
            for (int round = 0; round < kRoundsEach; ++round) {
                ++calls;
                PlcConn conn = FreshConn(kType);
                if (Init(&conn, mapDir) != 1) {
                    ++failures;
                    continue;
                }
                const MbAddr addr = Slot<PlcConvertFn>(conn, PLC_SLOT_CONVERT)(&conn, &tag);
                failures += Hex(addr) == "01 57 00 FF 34 64 00 00" ? 0 : 1;
                failures += Exit(&conn) == 1 ? 0 : 1;
            }
            waitFor(release);
        });
    }
    allWaiting();
    const alloc::Snapshot before;
    go = true;
    allWaiting();
    const alloc::Snapshot after;
    release = true;
    for (std::thread &worker : workers) {
        worker.join();
    }
    done = true;
    watcher.join();
    putenv(kDefaultC);
    if (alloc::MallocCounted()) {
        EXPECT_EQ(after.HeldSince(before), 0) << "blocks not given back";
    }
    EXPECT_EQ(calls.load(), kThreads * kRoundsEach);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(samples.load(), 0);
    EXPECT_EQ(otherLocale.load(), 0) << "of " << samples.load() << " samples";
}

// The sample map: each type converts the tags its comments name.
TEST_F(ModuleTest, TheSampleMapConvertsTheTagsItDescribes) {
    const std::string maps = std::string(MBRTU_SOURCE_DIR) + "/maps/";
    const struct {
        const char *type;
        uint32_t mode;
        uint8_t readLen;
        TagAddr tag;
        const char *addr;
    } cases[] = {
        {"GenericModbus", 0, 120, Tag('W', "D", 100), "01 57 00 FF 34 64 00 00"},
        {"GenericModbus", 0, 120, Tag('W', "IR", 3), "01 57 00 FF 33 03 00 00"},
        {"GenericModbus", 0, 120, Tag('X', "M", 5), "01 58 00 FF 30 05 00 00"},
        {"GenericModbus", 0, 120, Tag('X', "X", 7), "01 58 00 FF 31 07 00 00"},
        {"GenericModbus", 0, 120, Tag('D', "DL", 10), "01 44 00 FF 34 14 00 00"},
        {"GenericModbus", 0, 120, Tag('D', "F", 3), "01 02 00 FF 34 03 28 00"},
        {"GenericModbus", 0, 120, Tag('B', "D", 7), "01 42 00 FF 34 07 00 00"},
        {"FX-style", 2, 64, Tag('X', "X", 017), "01 58 00 FF 31 0F 00 00"},
        {"FX-style", 2, 64, Tag('X', "Y", 010), "01 58 00 FF 30 08 00 00"},
        {"FX-style", 2, 64, Tag('X', "M", 0), "01 58 00 FF 30 00 20 00"},
        {"FX-style", 2, 64, Tag('X', "D", 100, 3), "01 57 00 03 34 64 00 00"},
        {"FX-style", 2, 64, Tag('X', "W", 2, 7), "01 58 00 00 30 17 40 00"},
        {"FX-style", 2, 64, Tag('D', "D", 10), "01 44 00 FF 34 14 00 00"},
        {"Octal-IO", 1, 32, Tag('W', "MW", 10), "01 57 00 FF 34 05 01 00"},
        {"Octal-IO", 1, 32, Tag('X', "I", 1, 7), "01 58 00 07 31 0F 00 00"},
        {"Octal-IO", 1, 32, Tag('X', "Q", 2, 0), "01 01 00 00 30 10 00 00"},
        {"HexWord", 3, 125, Tag('W', "R", 0x1A), "01 57 00 FF 34 1A 00 00"},
        {"HexWord", 3, 125, Tag('X', "R", 0x1A, 0xF), "01 58 00 0F 30 AF 01 00"},
        {"HexWord", 3, 125, Tag('D', "RL", 4), "01 44 00 FF 34 08 10 00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::string(c.tag.RegName, strnlen(c.tag.RegName, 8)));
        PlcConn conn = FreshConn(c.type);
        ASSERT_EQ(Init(&conn, maps), 1);
        EXPECT_EQ(conn.Map->AddrCalcuMode, c.mode);
        EXPECT_EQ(conn.Map->MaxReadLen[254], c.readLen);
        EXPECT_EQ(Hex(Slot<PlcConvertFn>(conn, PLC_SLOT_CONVERT)(&conn, &c.tag)), c.addr);
        EXPECT_EQ(Exit(&conn), 1);
    }
}

TEST_F(ModuleTest, ReadsD100ThroughTheSlotsEndToEnd) {
    fake::FakePort port;
    PlcConn conn = FreshConn("GenericModbus");
    conn.Port = port.port();
    conn.LinkSettings.BaudRate = 9600;
    conn.RetryLimit = 3;
    ASSERT_EQ(Init(&conn, std::string(MBRTU_SOURCE_DIR) + "/maps/"), 1);

    const TagAddr d100 = Tag('W', "D", 100);
    const MbAddr addr = Slot<PlcConvertFn>(conn, PLC_SLOT_CONVERT)(&conn, &d100);
    ASSERT_EQ(Hex(addr), "01 57 00 FF 34 64 00 00");

    port.Reply(fake::Hex("01 03 14 10 00 11 01 12 02 13 03 14 04 15 05 16 06 17 07 18 08 19 09 6A 01"));
    std::array<uint16_t, 10> values{};
    const auto readWrite = Slot<PlcReadWriteFn>(conn, PLC_SLOT_READWRITE);
    ASSERT_EQ(readWrite(&conn, static_cast<uint32_t>(addr), static_cast<uint32_t>(addr >> 32), 0, values.data(), 10, 0),
              1);
    ASSERT_EQ(port.Writes().size(), 1u);
    EXPECT_EQ(fake::ToHex(port.Writes()[0]), "01 03 00 64 00 0A 84 12");
    for (uint16_t i = 0; i < 10; ++i) {
        EXPECT_EQ(values[i], 0x1000 + 0x101 * i) << i;
    }
    EXPECT_EQ(Exit(&conn), 1);
    EXPECT_EQ(readWrite(&conn, static_cast<uint32_t>(addr), static_cast<uint32_t>(addr >> 32), 0, values.data(), 10, 0),
              0);
}

// A line of its own per connection, with a slave whose registers hold their
// address (readtest::RegisterAt): function code 3 answered from the request.
// Unlike fake::FakePort, any number of them may work at once.
struct PatternLine {
    CommPort Port{}; // first: the driver calls back with &Port
    std::vector<uint8_t> Answer;
    size_t Taken = 0;

    PatternLine() {
        Port.Handle = -1;
        Port.Prepare = [](CommPort *, int32_t) -> int32_t { return 1; };
        Port.SetBusy = [](CommPort *, int32_t) -> int32_t { return 1; };
        Port.ReadBytes = [](CommPort *port, const LinkSettings *, uint8_t *buffer, int32_t n) -> int32_t {
            auto *line = reinterpret_cast<PatternLine *>(port);
            const size_t count = std::min(static_cast<size_t>(n), line->Answer.size() - line->Taken);
            std::memcpy(buffer, line->Answer.data() + line->Taken, count);
            line->Taken += count;
            return static_cast<int32_t>(count);
        };
        Port.WriteBytes = [](CommPort *port, const LinkSettings *, const uint8_t *request, int32_t n) -> int32_t {
            auto *line = reinterpret_cast<PatternLine *>(port);
            const uint32_t start = static_cast<uint32_t>(request[2] << 8 | request[3]);
            const uint32_t quantity = static_cast<uint32_t>(request[4] << 8 | request[5]);
            std::vector<uint8_t> answer{request[0], request[1], static_cast<uint8_t>(2 * quantity)};
            for (uint32_t i = 0; i < quantity; ++i) {
                const uint16_t value = readtest::RegisterAt(start + i);
                answer.push_back(static_cast<uint8_t>(value >> 8));
                answer.push_back(static_cast<uint8_t>(value));
            }
            line->Answer = fake::Frame(answer);
            line->Taken = 0;
            return n;
        };
    }
};

// A runtime drives its connections from threads of their own. The driver
// keeps nothing of a transfer outside the connection and the call's stack,
// so transfers on different connections at the same moment each get the
// values of their own line: every thread reads a range no other thread
// reads, and a value that came off another connection's frame would name
// the wrong address.
TEST_F(ModuleTest, ConnectionsTransferOnManyThreadsAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kRoundsEach = 300;
    constexpr int32_t kCount = 200; // two requests per read
    dir_.Write(MBRTU_MAP_FILE_NAME, kSmallMap);
    std::vector<std::unique_ptr<PatternLine>> lines;
    std::vector<PlcConn> conns;
    for (int t = 0; t < kThreads; ++t) {
        lines.push_back(std::make_unique<PatternLine>());
        PlcConn conn = FreshConn(kType);
        conn.Port = &lines.back()->Port;
        conn.LinkSettings.BaudRate = 9600;
        conn.RetryLimit = 3;
        ASSERT_EQ(Init(&conn, dir_.Prefix()), 1);
        conns.push_back(conn);
    }
    std::atomic<int> failedCalls{0};
    std::atomic<int> wrongValues{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            PlcConn *conn = &conns[static_cast<size_t>(t)];
            const auto convert = Slot<PlcConvertFn>(*conn, PLC_SLOT_CONVERT);
            const auto readWrite = Slot<PlcReadWriteFn>(*conn, PLC_SLOT_READWRITE);
            std::array<uint16_t, kCount> values{};
            for (int round = 0; round < kRoundsEach; ++round) {
                const uint32_t first = static_cast<uint32_t>(t * 1000 + round);
                const TagAddr tag = Tag('W', "D", first);
                const MbAddr addr = convert(conn, &tag);
                values.fill(0);
                if (readWrite(conn, static_cast<uint32_t>(addr), static_cast<uint32_t>(addr >> 32), 0, values.data(),
                              kCount, 0) != 1) {
                    ++failedCalls;
                    continue;
                }
                for (int32_t i = 0; i < kCount; ++i) {
                    wrongValues += values[static_cast<size_t>(i)] == readtest::RegisterAt(first + i) ? 0 : 1;
                }
            }
        });
    }
    for (std::thread &worker : workers) {
        worker.join();
    }
    EXPECT_EQ(failedCalls.load(), 0);
    EXPECT_EQ(wrongValues.load(), 0);
    for (PlcConn &conn : conns) {
        EXPECT_EQ(Exit(&conn), 1);
    }
}

// Connections on one map file and type share one parsed copy of it, however
// the directory is spelled; another type of the file is a copy of its own.
// A copy lives as long as any connection holds it.
TEST_F(ModuleTest, ConnectionsOnOneMapFileShareOneCopyOfEachType) {
    dir_.Write(MBRTU_MAP_FILE_NAME, kTwoTypes);
    const std::string prefix = dir_.Prefix();
    const std::string spelledOtherwise = prefix + "." + prefix.back();
    PlcConn first = FreshConn("T");
    PlcConn second = FreshConn("T");
    PlcConn dotted = FreshConn("T");
    PlcConn other = FreshConn("U");
    ASSERT_EQ(Init(&first, prefix), 1);
    ASSERT_EQ(Init(&second, prefix), 1);
    ASSERT_EQ(Init(&dotted, spelledOtherwise), 1);
    ASSERT_EQ(Init(&other, prefix), 1);
    EXPECT_EQ(second.Map, first.Map);
    EXPECT_EQ(dotted.Map, first.Map);
    EXPECT_NE(other.Map, first.Map);

    const TagAddr d100 = Tag('W', "D", 100);
    EXPECT_EQ(Exit(&first), 1);
    EXPECT_EQ(Hex(Convert(second, d100)), kD100InTable4);
    EXPECT_EQ(Hex(Convert(other, d100)), kD100InTable3);
    EXPECT_EQ(Exit(&second), 1);
    EXPECT_EQ(Hex(Convert(dotted, d100)), kD100InTable4);
    EXPECT_EQ(Exit(&dotted), 1);
    EXPECT_EQ(Exit(&other), 1);
}

// A map file changed since a connection loaded it is loaded anew for the
// next connection, also at the same size; the earlier one keeps its copy.
// The file is either written over in place or replaced by another file, with
// its modification time moved past any file system's granularity or kept.
TEST_F(ModuleTest, AMapFileChangedSinceALoadIsLoadedAnew) {
    const struct {
        const char *what;
        bool replaced;
    } cases[] = {{"written over in place, a later time", false}, {"replaced by another file, the same time", true}};
    const TagAddr d100 = Tag('W', "D", 100);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = dir_.Write(MBRTU_MAP_FILE_NAME, MapOfType(kType, '4'));
        PlcConn before = FreshConn(kType);
        ASSERT_EQ(Init(&before, dir_.Prefix()), 1);
        const fs::file_time_type loadedTime = fs::last_write_time(path);
        const fs::path written = c.replaced ? dir_.Path() / "next.xml" : path;
        WriteFile(written, MapOfType(kType, '3'));
        fs::last_write_time(written, c.replaced ? loadedTime : loadedTime + std::chrono::seconds(2));
        if (c.replaced) {
            fs::rename(written, path);
        }

        PlcConn after = FreshConn(kType);
        PlcConn later = FreshConn(kType);
        ASSERT_EQ(Init(&after, dir_.Prefix()), 1);
        ASSERT_EQ(Init(&later, dir_.Prefix()), 1);
        EXPECT_NE(after.Map, before.Map);
        EXPECT_EQ(later.Map, after.Map);
        EXPECT_EQ(Hex(Convert(before, d100)), kD100InTable4);
        EXPECT_EQ(Hex(Convert(after, d100)), kD100InTable3);
        EXPECT_EQ(Exit(&before), 1);
        EXPECT_EQ(Exit(&after), 1);
        EXPECT_EQ(Exit(&later), 1);
    }
}

// A runtime may start all its connections at once. 64 threads on one map
// file, half of them for each of its two types, get one copy of each type
// between them and working connections; a type the file lacks fails on every
// thread as it fails on one; all release at once. (scripts/tsan-module.sh
// runs this under ThreadSanitizer.)
TEST_F(ModuleTest, SixtyFourConnectionsStartingAtOnceShareOneCopy) {
    dir_.Write(MBRTU_MAP_FILE_NAME, kTwoTypes);
    const std::string prefix = dir_.Prefix();
    constexpr int kThreads = 64;
    const TagAddr d100 = Tag('W', "D", 100);
    std::vector<PlcConn> conns;
    std::vector<PlcConn> absent(kThreads, FreshConn("V"));
    for (int t = 0; t < kThreads; ++t) {
        conns.push_back(FreshConn(t % 2 == 0 ? "T" : "U"));
    }
    std::vector<int32_t> inits(kThreads), absentInits(kThreads), exits(kThreads);
    std::vector<std::string> addrs(kThreads);
    std::vector<const RegMap *> maps(kThreads);
    std::atomic<int> starting{kThreads};
    std::atomic<int> releasing{kThreads};
    auto meet = [](std::atomic<int> &count) {
        --count;
        while (count.load() > 0) {
            std::this_thread::yield();
        }
    };
    std::vector<std::thread> workers;
    for (size_t t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            meet(starting);
            inits[t] = Init(&conns[t], prefix);
            absentInits[t] = Init(&absent[t], prefix);
            maps[t] = conns[t].Map;
            if (inits[t] == 1) {
                addrs[t] = Hex(Convert(conns[t], d100));
            }
            meet(releasing);
            exits[t] = Exit(&conns[t]);
        });
    }
    for (std::thread &worker : workers) {
        worker.join();
    }
    for (size_t t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_EQ(inits[t], 1);
        EXPECT_EQ(absentInits[t], 0);
        EXPECT_EQ(absent[t].Map, nullptr);
        EXPECT_EQ(addrs[t], t % 2 == 0 ? kD100InTable4 : kD100InTable3);
        EXPECT_EQ(maps[t], maps[t % 2]);
        EXPECT_EQ(exits[t], 1);
    }
    EXPECT_NE(maps[0], maps[1]);
}

// The last connection to release a copy frees it: every block taken since
// the first of them started is given back.
TEST_F(ModuleTest, TheLastReleaseOfACopyLeavesNothingBehind) {
    if (!alloc::MallocCounted()) {
        GTEST_SKIP() << "the C library's allocations are not counted here";
    }
    dir_.Write(MBRTU_MAP_FILE_NAME, kTwoTypes);
    const std::string prefix = dir_.Prefix();
    PlcConn warmUp = FreshConn("T"); // what the first conversion of a path keeps for good
    ASSERT_EQ(Init(&warmUp, prefix), 1);
    ASSERT_EQ(Exit(&warmUp), 1);
    std::array<PlcConn, 3> conns = {FreshConn("T"), FreshConn("U"), FreshConn("T")};
    const alloc::Snapshot before;
    for (PlcConn &conn : conns) {
        ASSERT_EQ(Init(&conn, prefix), 1);
    }
    const alloc::Snapshot held;
    for (PlcConn &conn : conns) {
        ASSERT_EQ(Exit(&conn), 1);
    }
    EXPECT_GT(held.HeldSince(before), 0);
    EXPECT_EQ(alloc::Snapshot().HeldSince(before), 0);
}

} // namespace
