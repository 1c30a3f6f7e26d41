// A file's identity from stat.
#ifndef _WIN32

#include <sys/stat.h>

#include "platform/platform.h"

// Fills the identity from stat, which follows a symbolic link to its target; a null path or failed
// stat returns before the first store to `id`.
bool MB_FileIdentity(const char *path, MbFileIdentity *id) {
    struct stat st {};
    if (path == nullptr || stat(path, &st) != 0) {
        return false;
    }
    id->Device = static_cast<uint64_t>(st.st_dev);
    id->File = static_cast<uint64_t>(st.st_ino);
    id->Size = static_cast<uint64_t>(st.st_size);
    id->ModifiedSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    id->ModifiedNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
    return true;
}

#endif
