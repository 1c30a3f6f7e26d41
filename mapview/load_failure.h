// The view's words for a failed XmlLoadFile (load_failure.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "mapview/map_view.h"
#include "xml/xml.h"

namespace mapview {

// What a failed XmlLoadFile(doc, path) means; `result` is its non-zero
// return value.
LoadFailure DescribeLoadFailure(const std::string &path, const XmlDoc *doc, int32_t result);

} // namespace mapview
