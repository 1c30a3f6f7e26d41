// The module under the real Windows loader: loading it and every thread start
// set the process locale to "C"; the detach notifications leave it alone; the
// entry point answers TRUE to the four loader notifications and FALSE to any
// other code.
#include <windows.h>

#include <clocale>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "loaded_module.h"

namespace {

// A locale msvcrt knows on every Windows and that is not "C".
constexpr char kOtherLocale[] = "German_Germany.1252";

std::string CurrentLocale() {
    const char *name = std::setlocale(LC_ALL, nullptr);
    return name != nullptr ? name : "";
}

void SwitchToOtherLocale() {
    ASSERT_NE(std::setlocale(LC_ALL, kOtherLocale), nullptr);
    ASSERT_NE(CurrentLocale(), "C");
}

DWORD WINAPI DoNothing(LPVOID) { return 0; }

DWORD WINAPI SwitchLocaleInThread(LPVOID) {
    std::setlocale(LC_ALL, kOtherLocale);
    return 0;
}

void RunThread(LPTHREAD_START_ROUTINE body) {
    HANDLE thread = CreateThread(nullptr, 0, body, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
}

// The image's entry point: the C runtime's start-up routine, which hands
// every notification on to the module's DllMain.
using EntryPoint = BOOL(WINAPI *)(HINSTANCE, DWORD, LPVOID);

EntryPoint FindEntryPoint(HMODULE module) {
    auto *base = reinterpret_cast<const BYTE *>(module);
    auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    return reinterpret_cast<EntryPoint>(const_cast<BYTE *>(base) + nt->OptionalHeader.AddressOfEntryPoint);
}

class ModuleAttach : public ::testing::Test {
protected:
    void SetUp() override { saved_ = CurrentLocale(); }
    void TearDown() override {
        module_.reset();
        std::setlocale(LC_ALL, saved_.c_str());
    }
    void Load() {
        module_ = std::make_unique<wintest::LoadedModule>();
        ASSERT_NE(module_->Handle(), nullptr) << wintest::kModulePath << ": error " << GetLastError();
    }

    std::unique_ptr<wintest::LoadedModule> module_;
    std::string saved_;
};

TEST_F(ModuleAttach, ProcessAttachSetsTheLocaleToC) {
    SwitchToOtherLocale();
    Load();
    EXPECT_EQ(CurrentLocale(), "C");
}

TEST_F(ModuleAttach, ThreadAttachResetsTheProcessLocaleToC) {
    Load();
    SwitchToOtherLocale();
    RunThread(DoNothing);
    EXPECT_EQ(CurrentLocale(), "C");
}

// Without the module a new thread changes nothing: the reset above is the
// module's doing, not the runtime's.
TEST_F(ModuleAttach, WithoutTheModuleAThreadLeavesTheLocaleAlone) {
    SwitchToOtherLocale();
    RunThread(DoNothing);
    EXPECT_EQ(CurrentLocale(), kOtherLocale);
}

// The thread switches the locale after its attach; its detach, and then the
// module's process detach, keep that setting.
TEST_F(ModuleAttach, DetachNotificationsLeaveTheLocaleAlone) {
    Load();
    RunThread(SwitchLocaleInThread);
    EXPECT_EQ(CurrentLocale(), kOtherLocale);
    ASSERT_TRUE(module_->Unload());
    EXPECT_EQ(CurrentLocale(), kOtherLocale);
}

// Thread notifications sent straight to the entry point; the process ones are
// left to the loader (a second process attach would start the C runtime of the
// module anew).
TEST_F(ModuleAttach, EntryPointAnswersTrueOnlyForLoaderNotifications) {
    Load();
    HMODULE module = module_->Handle();
    const EntryPoint entry = FindEntryPoint(module);
    const struct {
        DWORD Reason;
        BOOL Expected;
    } cases[] = {
        {DLL_THREAD_ATTACH, TRUE}, {DLL_THREAD_DETACH, TRUE}, {4, FALSE}, {5, FALSE}, {0x100, FALSE},
        {0xFFFFFFFF, FALSE},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(entry(module, c.Reason, nullptr), c.Expected) << "reason " << c.Reason;
    }
    SwitchToOtherLocale();
    EXPECT_EQ(entry(module, DLL_THREAD_ATTACH, nullptr), TRUE);
    EXPECT_EQ(CurrentLocale(), "C");
}

} // namespace
