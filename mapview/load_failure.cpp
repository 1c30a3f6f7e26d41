// Why the XML library could not load a map file, in the words that the
// checker and the commands reading a map both print: the system's reason for
// a file that does not open, and the place where a parse stopped as an
// editor counts it, not as the parser's own counters run.
#include "mapview/load_failure.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace mapview {
namespace {

constexpr unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

bool StartsWithByteOrderMark(const XmlDoc *doc) {
    return doc->Text != nullptr && std::memcmp(doc->Text, kByteOrderMark, sizeof kByteOrderMark) == 0;
}

struct FilePosition {
    int32_t Line = -1;
    int32_t Column = -1;
};

// Up to `limit` bytes of the file from its start (stdio: iostreams would
// bring the C++ locale machinery into every program that links the view);
// false when it does not open or a read fails.
bool ReadHead(const std::string &path, size_t limit, std::string *bytes) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    bytes->clear();
    char chunk[8192];
    size_t got = 0;
    while (bytes->size() < limit &&
           (got = std::fread(chunk, 1, std::min(sizeof chunk, limit - bytes->size()), file)) > 0) {
        bytes->append(chunk, got);
    }
    const bool read = std::ferror(file) == 0;
    std::fclose(file);
    return read;
}

// The line and column of a byte offset, from the file itself: the parser's
// counters skip the line feeds inside comments, text and quoted values, and
// its buffer has been decoded in place, so neither can be counted over.
FilePosition LocateInFile(const std::string &path, int32_t offset) {
    FilePosition pos;
    std::string head;
    if (offset < 0 || !ReadHead(path, static_cast<size_t>(offset), &head)) {
        return pos;
    }
    if (head.size() < static_cast<size_t>(offset)) {
        return pos; // the file changed since the load
    }
    const size_t lastFeed = head.rfind('\n');
    const size_t lineStart = lastFeed == std::string::npos ? 0 : lastFeed + 1;
    pos.Line = static_cast<int32_t>(std::count(head.begin(), head.end(), '\n')) + 1;
    pos.Column = static_cast<int32_t>(head.size() - lineStart) + 1;
    return pos;
}

std::string DescribePosition(const XmlDoc *doc, const FilePosition &pos) {
    if (pos.Line > 0) {
        return "line " + std::to_string(pos.Line) + ", column " + std::to_string(pos.Column);
    }
    // The file could not be read again: the parser's counters are all there is.
    return "line " + std::to_string(doc->Line + 1) + ", column " + std::to_string(doc->Column + 1) +
           " (the parser's own counters, shown from 1: only line feeds between tags and attributes count, and "
           "the column runs on until a carriage return)";
}

// What a path names when that is no regular file, in words; empty for a
// regular file or a path that names nothing. The loader reads regular files
// only (a FIFO would block it).
std::string NotAFile(const std::string &path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    switch (fs::status(path, ec).type()) {
    case fs::file_type::directory:
        return "it is a directory, not a map file";
    case fs::file_type::fifo:
        return "it is a FIFO (a named pipe), not a map file; the driver reads a regular file only";
    case fs::file_type::character:
    case fs::file_type::block:
        return "it is a device, not a map file; the driver reads a regular file only";
    case fs::file_type::socket:
        return "it is a socket, not a map file; the driver reads a regular file only";
    default:
        return "";
    }
}

// The system's word for why the file does not open; the XML library keeps
// only its own code, and "cannot be opened" leaves a user to guess between a
// typo in the path and a permission. Asked of regular files only, which
// open without blocking.
std::string OpenFailureReason(const std::string &path) {
    errno = 0;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file != nullptr) {
        std::fclose(file);
        return "";
    }
    return errno != 0 ? std::strerror(errno) : "";
}

bool LooksUtf16(const std::string &bytes) {
    if (bytes.size() < 2) {
        return false;
    }
    const unsigned char a = static_cast<unsigned char>(bytes[0]);
    const unsigned char b = static_cast<unsigned char>(bytes[1]);
    const bool byteOrderMark = (a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF);
    return byteOrderMark || (a == '<' && b == 0) || (a == 0 && b == '<');
}

// A '[' between "<!DOCTYPE" and the '>' that ends it.
bool HasDoctypeSubset(const std::string &bytes) {
    const size_t doctype = bytes.find("<!DOCTYPE");
    if (doctype == std::string::npos) {
        return false;
    }
    const size_t end = bytes.find('>', doctype);
    const size_t open = bytes.find('[', doctype);
    return open != std::string::npos && open < end;
}

std::string ReadAll(const std::string &path) {
    std::string bytes;
    if (!ReadHead(path, std::string().max_size(), &bytes)) {
        bytes.clear();
    }
    return bytes;
}

} // namespace

ByteFault FindByteFault(const std::string &path) {
    const std::string bytes = ReadAll(path);
    ByteFault f;
    if (LooksUtf16(bytes)) {
        f.Code = "utf-16";
        f.Text =
            "the file is UTF-16 text (what Notepad saves as \"Unicode\"), and the driver reads 8-bit text: "
            "save it as UTF-8 without a byte-order mark, or as ANSI";
        return f;
    }
    if (HasDoctypeSubset(bytes)) {
        f.Code = "doctype-subset";
        f.Text =
            "the file has a DOCTYPE with an internal subset ('[' ... ']'), which the driver's parser does not "
            "read: remove the DOCTYPE, a map needs none";
        return f;
    }
    const size_t nul = bytes.find('\0');
    if (nul != std::string::npos) {
        const FilePosition pos = LocateInFile(path, static_cast<int32_t>(nul));
        f.Code = "nul-byte";
        f.Text = "the file holds a NUL byte at line " + std::to_string(pos.Line) + ", column " +
                 std::to_string(pos.Column) + ", where the driver's parser takes the text to end";
        f.BytesAfter = static_cast<int64_t>(bytes.size() - nul - 1);
    }
    return f;
}

LoadFailure DescribeLoadFailure(const std::string &path, const XmlDoc *doc, int32_t result) {
    LoadFailure f;
    const std::string notAFile = NotAFile(path);
    if (!notAFile.empty()) {
        f.Code = "file-open";
        f.Text = "the file cannot be opened: " + notAFile;
    } else if (result < 0) {
        f.Code = "file-unreadable";
        f.Text = "the file could not be read";
    } else if (doc->ErrorCode == kXmlOk) {
        f.Code = "file-empty";
        f.Text = "the file is empty";
    } else if (doc->ErrorCode == kXmlErrOpen) {
        f.Code = "file-open";
        const std::string reason = OpenFailureReason(path);
        f.Text = "the file cannot be opened" + (reason.empty() ? std::string() : ": " + reason);
    } else {
        f.Code = "xml-error";
        f.Stop.XmlCode = doc->ErrorCode;
        f.Stop.ParserLine = doc->Line;
        f.Stop.ParserColumn = doc->Column;
        const FilePosition pos = LocateInFile(path, doc->StopOffset);
        f.Stop.Line = pos.Line;
        f.Stop.Column = pos.Column;
        f.Text = "XML error " + std::to_string(doc->ErrorCode) + ", " + XmlErrorText(doc->ErrorCode) +
                 "; the parse stopped at " + DescribePosition(doc, pos);
        const ByteFault bytes = FindByteFault(path);
        if (bytes.Code[0] != '\0') {
            f.Text += "; " + bytes.Text;
        } else if (doc->ErrorCode == kXmlErrStartTag && StartsWithByteOrderMark(doc)) {
            f.Text +=
                "; the file begins with a UTF-8 byte-order mark, which the driver does not accept: save it "
                "without one";
        }
    }
    return f;
}

} // namespace mapview
