// Whole files in and out with stdio.
#include "module/whole_file.h"

#include <cerrno>
#include <cstdio>

namespace host {

bool ReadWholeFile(const std::string &path, std::string *bytes) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    bytes->clear();
    char chunk[8192];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes->append(chunk, got);
    }
    const bool read = std::ferror(file) == 0;
    const int readErrno = errno;
    std::fclose(file);
    errno = readErrno;
    return read;
}

bool WriteWholeFile(const std::string &path, const std::string &bytes) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    // The bytes go in one write: a stdio buffer would only copy them (and
    // cost a short run its heap page).
    std::setvbuf(file, nullptr, _IONBF, 0);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const int writeErrno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written) {
        errno = writeErrno;
    }
    return written && closed;
}

} // namespace host
