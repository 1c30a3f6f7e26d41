// Reads a file whole into the document's text buffer and parses it there.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "xml/xml_internal.h"

namespace {

int32_t Fail(XmlDoc *doc, int32_t code) {
    doc->ErrorCode = code;
    return 1;
}

// Size in bytes from a seek to the end and back; -1 for a stream that cannot
// be measured (a pipe, or a directory where the system lets one be opened).
long MeasureFile(FILE *file) {
    if (fseek(file, 0, SEEK_END) != 0)
        return -1;
    const long size = ftell(file);
    if (fseek(file, 0, SEEK_SET) != 0)
        return -1;
    return size;
}

// Only a regular file is read: opening a FIFO blocks until a writer comes,
// which would hang the runtime's start-up, and a device or directory has no
// text to give. Asked of the path before it is opened.
bool IsRegularFile(const char *path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

int32_t XmlLoadFile(XmlDoc *doc, const char *path) {
    if (doc == nullptr || path == nullptr)
        return 1;
    doc->ErrorCode = kXmlOk;
    doc->StopOffset = -1;
    if (strnlen(path, kXmlMaxPath + 1) > static_cast<size_t>(kXmlMaxPath))
        return Fail(doc, kXmlErrOpen);
    if (!IsRegularFile(path))
        return Fail(doc, kXmlErrOpen);
    FILE *file = fopen(path, "rb");
    if (file == nullptr)
        return Fail(doc, kXmlErrOpen);
    const long size = MeasureFile(file);
    if (size <= 0) {
        fclose(file);
        // Deliberate, though it reads like a forgotten error code: an empty
        // file fails (1) with ErrorCode still kXmlOk, the one failure without
        // a code, and callers tell it apart by exactly that. A file of
        // blanks only, on the other hand, parses: 0 and an unnamed root.
        return size == 0 ? 1 : Fail(doc, kXmlErrOpen);
    }
    // Lengths inside the parse are 32-bit; a larger file is out of reach.
    // The buffer is zeroed only past what the read delivers.
    char *text = size < INT32_MAX ? static_cast<char *>(XmlAllocUnzeroed(static_cast<size_t>(size) + 1)) : nullptr;
    if (text == nullptr) {
        fclose(file);
        return Fail(doc, kXmlErrNoMemory);
    }
    // A tree parsed from an earlier text keeps its attributes there, so that
    // buffer lives on with the arena.
    if (doc->Text != nullptr && !XmlArenaAdopt(&doc->Arena, doc->Text)) {
        free(text);
        fclose(file);
        return Fail(doc, kXmlErrNoMemory);
    }
    doc->Text = text;
    const size_t got = fread(text, 1, static_cast<size_t>(size), file);
    fclose(file);
    memset(text + got, 0, static_cast<size_t>(size) + 1 - got);
    if (got == 0) {
        free(doc->Text);
        doc->Text = nullptr;
        return -1;
    }
    return XmlParseText(doc, doc->Text);
}
