// The driver module loaded by the real Windows loader, as a runtime loads it,
// for the length of a test.
#pragma once

#include <windows.h>

#include "mbrtu/host.h"

namespace wintest {

constexpr char kModulePath[] = MBRTU_MODULE_PATH;

class LoadedModule {
public:
    LoadedModule() : handle_(LoadLibraryA(kModulePath)) {}
    ~LoadedModule() { Unload(); }
    LoadedModule(const LoadedModule &) = delete;
    LoadedModule &operator=(const LoadedModule &) = delete;

    HMODULE Handle() const { return handle_; }
    PlcInitFn Init() const {
        if (handle_ == nullptr) {
            return nullptr;
        }
        // Through the generic function pointer type, as GetProcAddress's
        // result must be cast to the entry's real signature.
        auto *found = reinterpret_cast<void (*)()>(GetProcAddress(handle_, "PLC_Init"));
        return reinterpret_cast<PlcInitFn>(found);
    }
    // FreeLibrary's answer; true when nothing was loaded.
    bool Unload() {
        const bool freed = handle_ == nullptr || FreeLibrary(handle_) != 0;
        handle_ = nullptr;
        return freed;
    }

private:
    HMODULE handle_;
};

} // namespace wintest
