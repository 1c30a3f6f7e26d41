// The document record, its tree of element nodes and the one cursor.
#include <cstdlib>

#include "xml/xml_internal.h"

namespace {

int32_t Fail(XmlDoc *doc, int32_t code) {
    doc->ErrorCode = code;
    return 1;
}

// Every operation on the cursor node starts here: the code is cleared for
// it, or set to `code` when there is no cursor node.
bool StartOnCursor(XmlDoc *doc, int32_t code) {
    doc->ErrorCode = doc->Cursor != nullptr ? kXmlOk : code;
    return doc->Cursor != nullptr;
}

// The attribute at `index` of the cursor node, for the two readers by index;
// none, with code 1, where there is no such attribute.
const XmlAttr *CursorAttrAt(XmlDoc *doc, int32_t index) {
    if (doc == nullptr || !StartOnCursor(doc, kXmlErrArgument))
        return nullptr;
    const XmlAttr *attr = XmlAttrListAt(doc->Cursor->Attrs, index);
    if (attr == nullptr)
        doc->ErrorCode = kXmlErrArgument;
    return attr;
}

} // namespace

XmlDoc *XmlCreate() {
    XmlDoc *doc = static_cast<XmlDoc *>(XmlAlloc(sizeof(XmlDoc)));
    XmlNode *root = static_cast<XmlNode *>(XmlAlloc(sizeof(XmlNode)));
    if (doc == nullptr || root == nullptr) {
        free(doc);
        free(root);
        return nullptr;
    }
    doc->Root = root;
    doc->Cursor = root;
    doc->StopOffset = -1;
    return doc;
}

int32_t XmlFree(XmlDoc *doc) {
    if (doc == nullptr)
        return 1;
    free(doc->Encoding);
    free(doc->Version);
    free(doc->Standalone);
    free(doc->Text);
    XmlArenaRelease(&doc->Arena);
    free(doc->Root);
    free(doc);
    return 0;
}

int32_t XmlToRoot(XmlDoc *doc) {
    if (doc == nullptr)
        return 1;
    doc->ErrorCode = kXmlOk;
    if (doc->Root == nullptr)
        return Fail(doc, kXmlErrArgument);
    doc->Cursor = doc->Root;
    doc->Depth = 0;
    return 0;
}

const char *XmlName(XmlDoc *doc) {
    if (doc == nullptr || !StartOnCursor(doc, kXmlErrArgument))
        return nullptr;
    return doc->Cursor->Name;
}

int32_t XmlIntoChild(XmlDoc *doc) {
    if (doc == nullptr || !StartOnCursor(doc, kXmlErrArgument))
        return 1;
    if (doc->Cursor->FirstChild == nullptr)
        return Fail(doc, kXmlErrNoNode);
    doc->Cursor = doc->Cursor->FirstChild;
    ++doc->Depth;
    return 0;
}

int32_t XmlNextSibling(XmlDoc *doc) {
    if (doc == nullptr || !StartOnCursor(doc, kXmlErrArgument))
        return 1;
    if (doc->Cursor->Next == nullptr)
        return Fail(doc, kXmlErrNoNode);
    doc->Cursor = doc->Cursor->Next;
    return 0;
}

int32_t XmlToParent(XmlDoc *doc) {
    if (doc == nullptr || !StartOnCursor(doc, kXmlErrNoParent))
        return 1;
    if (doc->Cursor->Parent == nullptr)
        return 0; // on the root: stay
    doc->Cursor = doc->Cursor->Parent;
    --doc->Depth;
    return 0;
}

int32_t XmlAttrCount(XmlDoc *doc) {
    if (doc == nullptr || !StartOnCursor(doc, kXmlErrArgument))
        return -1;
    if (doc->Cursor->Attrs == nullptr)
        return -1;
    return doc->Cursor->Attrs->Count;
}

const char *XmlAttrName(XmlDoc *doc, int32_t index) {
    const XmlAttr *attr = CursorAttrAt(doc, index);
    return attr != nullptr ? attr->Name : nullptr;
}

const char *XmlAttrValue(XmlDoc *doc, int32_t index) {
    const XmlAttr *attr = CursorAttrAt(doc, index);
    return attr != nullptr ? attr->Value : nullptr;
}

int32_t XmlAddChild(XmlDoc *doc, const char *name, int32_t nameLen, const char *text, int32_t textLen) {
    if (doc == nullptr || !StartOnCursor(doc, kXmlErrArgument))
        return 1;
    XmlNode *parent = doc->Cursor;
    if (name == nullptr || nameLen <= 0)
        return Fail(doc, kXmlErrArgument);
    auto *child = static_cast<XmlNode *>(XmlArenaTake(&doc->Arena, sizeof(XmlNode)));
    if (child == nullptr)
        return Fail(doc, kXmlErrNoMemory);
    child->Parent = parent;
    child->Name = XmlArenaCopy(&doc->Arena, name, nameLen);
    const bool withText = text != nullptr && textLen != 0;
    if (withText && child->Name != nullptr)
        child->Text = XmlArenaCopy(&doc->Arena, text, textLen);
    if (child->Name == nullptr || (withText && child->Text == nullptr))
        return Fail(doc, kXmlErrArgument);
    XmlLinkLastChild(parent, child);
    return 0;
}

int32_t XmlSetText(XmlDoc *doc, const char *text, int32_t len) {
    if (doc == nullptr || !StartOnCursor(doc, kXmlErrArgument))
        return 1;
    XmlNode *node = doc->Cursor;
    node->Text = nullptr;
    // A copy that cannot be made leaves the node without text, as documented.
    if (text != nullptr && len != 0)
        node->Text = XmlArenaCopy(&doc->Arena, text, len);
    return 0;
}

int32_t XmlSetName(XmlDoc *doc, const char *name, int32_t len) {
    if (doc == nullptr || !StartOnCursor(doc, kXmlErrArgument))
        return 1;
    XmlNode *node = doc->Cursor;
    if (name == nullptr || len <= 0)
        return Fail(doc, kXmlErrArgument);
    char *copy = XmlArenaCopy(&doc->Arena, name, len);
    if (copy == nullptr)
        return Fail(doc, kXmlErrArgument);
    node->Name = copy;
    return 0;
}
