// The version a runtime reads from the module's file: the DLL's VERSIONINFO
// resource through the real GetFileVersionInfo and VerQueryValue, which must
// hold the version of this build in the fixed part and in the strings.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mbrtu/version.h>

namespace {

struct VersionInfo {
    bool Found = false;
    uint32_t FileMs = 0, FileLs = 0, ProductMs = 0, ProductLs = 0;
    std::string FileVersion, ProductName, OriginalFilename;
};

std::string StringValue(std::vector<char> &data, const char *name) {
    const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
    char *value = nullptr;
    UINT size = 0;
    if (!VerQueryValueA(data.data(), key.c_str(), reinterpret_cast<void **>(&value), &size) || size == 0)
        return "";
    return std::string(value);
}

VersionInfo ReadVersionInfo(const char *path) {
    VersionInfo info;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    if (size == 0)
        return info;
    std::vector<char> data(size);
    if (!GetFileVersionInfoA(path, 0, size, data.data()))
        return info;
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT fixedSize = 0;
    if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void **>(&fixed), &fixedSize) || fixedSize < sizeof *fixed)
        return info;
    info.Found = fixed->dwSignature == 0xFEEF04BD;
    info.FileMs = fixed->dwFileVersionMS;
    info.FileLs = fixed->dwFileVersionLS;
    info.ProductMs = fixed->dwProductVersionMS;
    info.ProductLs = fixed->dwProductVersionLS;
    info.FileVersion = StringValue(data, "FileVersion");
    info.ProductName = StringValue(data, "ProductName");
    info.OriginalFilename = StringValue(data, "OriginalFilename");
    return info;
}

TEST(VersionInfo, ModuleFileCarriesTheBuildsVersion) {
    const VersionInfo info = ReadVersionInfo(MBRTU_MODULE_PATH);
    ASSERT_TRUE(info.Found) << "no VERSIONINFO in " << MBRTU_MODULE_PATH;
    const uint32_t ms = (uint32_t{MBRTU_VERSION_MAJOR} << 16) | MBRTU_VERSION_MINOR;
    const uint32_t ls = uint32_t{MBRTU_VERSION_PATCH} << 16;
    EXPECT_EQ(info.FileMs, ms);
    EXPECT_EQ(info.FileLs, ls);
    EXPECT_EQ(info.ProductMs, ms);
    EXPECT_EQ(info.ProductLs, ls);
    EXPECT_EQ(info.FileVersion, MBRTU_VERSION_STRING);
    EXPECT_EQ(info.ProductName, "ModbusRTU_All");
    EXPECT_EQ(info.OriginalFilename, "ModbusRTU_All.dll");
}

} // namespace
