// Parses arbitrary bytes as a loaded file would be parsed (one NUL-terminated
// buffer owned by the document), then walks the whole tree through the cursor,
// touching every name, attribute and text, and releases the document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "xml/xml.h"

namespace {

volatile size_t gSink; // keeps the reads from being optimised away

void TouchString(const char *s) {
    if (s != nullptr)
        gSink = gSink + strlen(s);
}

void VisitCursorNode(XmlDoc *doc) {
    TouchString(XmlName(doc));
    const int32_t count = XmlAttrCount(doc);
    for (int32_t i = 0; i < count; ++i) {
        TouchString(XmlAttrName(doc, i));
        TouchString(XmlAttrValue(doc, i));
    }
    TouchString(doc->Cursor->Text);
}

// Depth first: down when there is a child, else to the next sibling, else up
// until a sibling turns up or the root is reached again.
void WalkTree(XmlDoc *doc) {
    XmlToRoot(doc);
    VisitCursorNode(doc);
    for (;;) {
        if (XmlIntoChild(doc) == 0) {
            VisitCursorNode(doc);
            continue;
        }
        while (XmlNextSibling(doc) != 0) {
            if (doc->Cursor == doc->Root)
                return;
            XmlToParent(doc);
        }
        VisitCursorNode(doc);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    XmlDoc *doc = XmlCreate();
    if (doc == nullptr)
        return 0;
    doc->Text = static_cast<char *>(malloc(size + 1));
    if (doc->Text == nullptr) {
        XmlFree(doc);
        return 0;
    }
    memcpy(doc->Text, data, size);
    doc->Text[size] = '\0';
    XmlParseText(doc, doc->Text);
    WalkTree(doc);
    XmlFree(doc);
    return 0;
}
