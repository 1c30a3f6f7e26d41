/*
 * Creates a uniquely named directory, writes test files into it and removes the whole tree on
 * destruction.
 */
#include "temp_dir.h"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace testfs {

namespace {

namespace fs = std::filesystem;

// Unique within the process by the counter, across processes by the clock.
fs::path MakeUniqueDir() {
    static unsigned counter = 0;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate =
            fs::temp_directory_path() / ("mbrtu-" + std::to_string(stamp) + "-" + std::to_string(++counter));
        // An existing path gives false, not an exception, so the loop tries the next counter
        // value; other errors throw at once.
        if (fs::create_directory(candidate)) {
            return candidate;
        }
    }
    throw std::runtime_error("no fresh temporary directory");
}

} // namespace

TempDir::TempDir() : path_(MakeUniqueDir()) {}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, which would end the
    // program from a destructor.
    fs::remove_all(path_, ignored);
}

std::string TempDir::Prefix() const { return (path_ / "").string(); }

std::string TempDir::Write(const std::string &name, const std::string &bytes) const {
    const fs::path file = path_ / name;
    // Binary mode keeps the bytes exact; text mode on Windows would turn \n into \r\n.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
    return file.string();
}

} // namespace testfs
