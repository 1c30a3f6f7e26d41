// Why the XML library could not load a map file, in the words that the
// checker and the commands reading a map both print: the system's reason for
// a file that does not open, and the place where a parse stopped as an
// editor counts it, not as the parser's own counters run.
#pragma once

#include <cstdint>
#include <string>

#include "xml/xml.h"

namespace host {

// Where an XML parse stopped; every field is -1 for a failure that is no
// XML error.
struct XmlStop {
    // The library's code and the parser's counters as it keeps them (line
    // feeds between markup and characters since the last carriage return,
    // both from 0).
    int32_t XmlCode = -1;
    int32_t ParserLine = -1;
    int32_t ParserColumn = -1;
    // The place in the file as an editor counts it, from 1 (every line feed;
    // the column in bytes); also -1 when the file could not be read again.
    int32_t Line = -1;
    int32_t Column = -1;
};

struct XmlLoadFailure {
    std::string Code; // "file-open", "file-unreadable", "file-empty" or "xml-error"
    std::string Text;
    XmlStop Stop;
};

// What a failed XmlLoadFile(doc, path) means; `result` is its non-zero
// return value.
XmlLoadFailure DescribeXmlLoadFailure(const std::string &path, const XmlDoc *doc, int32_t result);

} // namespace host
