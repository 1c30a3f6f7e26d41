// The words for the library's error codes, as a person reading why a file did
// not load needs them: each code is what a load or a parse leaves in
// XmlDoc::ErrorCode, and the cursor moves' own two codes.
#include "xml/xml.h"

const char *XmlErrorText(int32_t code) {
    switch (code) {
    case kXmlOk:
        return "no failure";
    case kXmlErrArgument:
        return "an element, an attribute or a declaration value could not be stored (out of memory)";
    case kXmlErrNoMemory:
        return "out of memory";
    case kXmlErrOpen:
        return "the file cannot be opened";
    case kXmlErrEmpty:
        return "the file begins with a NUL byte";
    case kXmlErrNoNode:
        return "the node has no first child or no next sibling";
    case kXmlErrNoParent:
        return "the move to the parent left no node";
    case kXmlErrDeclAttr:
        return "a malformed version, encoding or standalone in the XML declaration";
    case kXmlErrStartTag:
        return "a malformed attribute in a start tag (a missing '=' or quote, a comment inside a tag), or text "
               "before the first element";
    case kXmlErrEndAfterName:
        return "the file ends right after an element name";
    case kXmlErrEndInTag:
        return "the file ends inside a start tag";
    case kXmlErrSlash:
        return "a '/' in a start tag is not followed by '>'";
    case kXmlErrEndTag:
        return "an end tag does not match its element (names are case-sensitive)";
    case kXmlErrContent:
        return "something inside an element is malformed, or the file ends before the element's end tag (inside "
               "an element every fault reads as this code; the position is that of the fault itself)";
    case kXmlErrTooDeep:
        return "elements nested deeper than the parser allows";
    default:
        return "an error code the XML library does not give";
    }
}
