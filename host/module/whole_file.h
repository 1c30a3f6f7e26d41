// Whole files in and out with stdio: iostreams would bring the C++ runtime's
// locale machinery into mbhost, a third of its code and of its start-up.
#ifndef MBHOST_MODULE_WHOLE_FILE_H
#define MBHOST_MODULE_WHOLE_FILE_H

#include <string>

namespace host {

// The bytes of the file at `path` into *bytes; false, errno set, when it
// cannot be opened or read (a directory too).
bool ReadWholeFile(const std::string &path, std::string *bytes);

// `bytes` as the whole file at `path`, made or emptied; false, errno set,
// when any part of it fails, closing included.
bool WriteWholeFile(const std::string &path, const std::string &bytes);

} // namespace host

#endif
