// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes. For tests that hand the driver a
// map file on disk:
//
//   testfs::TempDir dir;
//   dir.Write("ModbusRegMap.xml", "<r><plc plctype=\"T\"/></r>");
//   std::string prefix = dir.Prefix(); // the directory with its separator
#pragma once

#include <filesystem>
#include <string>

namespace testfs {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &Path() const { return path_; }
    // The directory as a string ending in the platform's separator.
    std::string Prefix() const;
    // Writes `bytes` as the file `name` inside the directory (replacing it);
    // returns its full path.
    std::string Write(const std::string &name, const std::string &bytes) const;

private:
    std::filesystem::path path_;
};

} // namespace testfs
