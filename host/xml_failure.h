// Why the XML library could not load a map file, in the words that the
// checker and the commands reading a map both print: the system's reason for
// a file that does not open, and the place where a parse stopped as an
// editor counts it, not as the parser's own counters run.
#pragma once

#include <cstdint>
#include <string>

#include "xml/xml.h"

namespace host {

struct XmlLoadFailure {
    std::string Code; // "file-open", "file-unreadable", "file-empty" or "xml-error"
    std::string Text;
    // XML errors only: the library's code and the parser's counters as it
    // keeps them (line feeds between markup and characters since the last
    // carriage return, both from 0); -1 otherwise.
    int32_t XmlCode = -1;
    int32_t ParserLine = -1;
    int32_t ParserColumn = -1;
    // XML errors only: where the parse stopped in the file, from 1 (every
    // line feed; the column in bytes); -1 otherwise or when the file could
    // not be read again.
    int32_t Line = -1;
    int32_t Column = -1;
};

// What a failed XmlLoadFile(doc, path) means; `result` is its non-zero
// return value.
XmlLoadFailure DescribeXmlLoadFailure(const std::string &path, const XmlDoc *doc, int32_t result);

} // namespace host
