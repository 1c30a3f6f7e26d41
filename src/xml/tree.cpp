// The document record, its tree of element nodes and the one cursor.
#include <cstdlib>
#include <cstring>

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

// Releases what the node owns below it and leaves its fields empty; the
// sibling links and the record stay.
void ReleaseContents(XmlNode *node) {
    free(node->Name);
    free(node->Text);
    node->Name = nullptr;
    node->Text = nullptr;
    if (node->Attrs != nullptr) {
        XmlAttrListClear(node->Attrs);
        free(node->Attrs);
        node->Attrs = nullptr;
    }
    if (node->FirstChild != nullptr) {
        XmlFreeSubtree(node->FirstChild);
        free(node->FirstChild);
        node->FirstChild = nullptr;
    }
}

XmlAttr *FindAttr(XmlAttrList *list, const char *name) {
    for (XmlAttr *attr = list->Head; attr != nullptr; attr = attr->Next) {
        if (strcmp(name, attr->Name) == 0)
            return attr;
    }
    return nullptr;
}

// A record with copies of both strings, or null with nothing left allocated.
XmlAttr *MakeAttr(const char *name, int32_t nameLen, const char *value, int32_t valueLen) {
    XmlAttr *attr = static_cast<XmlAttr *>(XmlAlloc(sizeof(XmlAttr)));
    if (attr == nullptr)
        return nullptr;
    attr->Name = XmlCopyString(name, nameLen);
    attr->Value = XmlCopyString(value, valueLen);
    if (attr->Name == nullptr || attr->Value == nullptr) {
        free(attr->Name);
        free(attr->Value);
        free(attr);
        return nullptr;
    }
    return attr;
}

void LinkLastChild(XmlNode *parent, XmlNode *child) {
    XmlNode *last = parent->FirstChild;
    if (last == nullptr) {
        parent->FirstChild = child;
        return;
    }
    while (last->Next != nullptr)
        last = last->Next;
    last->Next = child;
    child->Prev = last;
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
    if (doc->Root != nullptr) {
        XmlToRoot(doc);
        XmlUnlink(doc);
        free(doc->Root);
    }
    free(doc);
    return 0;
}

void XmlFreeSubtree(XmlNode *node) {
    if (node == nullptr)
        return;
    // Siblings are released in a loop and only children recurse, so a long
    // sibling chain costs no stack.
    XmlNode *sibling = node->Next;
    node->Next = nullptr;
    ReleaseContents(node);
    while (sibling != nullptr) {
        XmlNode *after = sibling->Next;
        ReleaseContents(sibling);
        free(sibling);
        sibling = after;
    }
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

int32_t XmlLastSibling(XmlDoc *doc) {
    if (doc == nullptr || !StartOnCursor(doc, kXmlErrArgument))
        return 1;
    while (doc->Cursor->Next != nullptr)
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
    XmlNode *child = static_cast<XmlNode *>(XmlAlloc(sizeof(XmlNode)));
    if (child == nullptr)
        return Fail(doc, kXmlErrNoMemory);
    child->Parent = parent;
    child->Name = XmlCopyString(name, nameLen);
    const bool withText = text != nullptr && textLen != 0;
    if (withText && child->Name != nullptr)
        child->Text = XmlCopyString(text, textLen);
    if (child->Name == nullptr || (withText && child->Text == nullptr)) {
        free(child->Name);
        free(child);
        return Fail(doc, kXmlErrArgument);
    }
    LinkLastChild(parent, child);
    return 0;
}

int32_t XmlSetText(XmlDoc *doc, const char *text, int32_t len) {
    if (doc == nullptr || !StartOnCursor(doc, kXmlErrArgument))
        return 1;
    XmlNode *node = doc->Cursor;
    free(node->Text);
    node->Text = nullptr;
    // A copy that cannot be made leaves the node without text, as documented.
    if (text != nullptr && len != 0)
        node->Text = XmlCopyString(text, len);
    return 0;
}

int32_t XmlSetName(XmlDoc *doc, const char *name, int32_t len) {
    if (doc == nullptr || !StartOnCursor(doc, kXmlErrArgument))
        return 1;
    XmlNode *node = doc->Cursor;
    if (name == nullptr || len <= 0)
        return Fail(doc, kXmlErrArgument);
    char *copy = XmlCopyString(name, len);
    if (copy == nullptr)
        return Fail(doc, kXmlErrArgument);
    free(node->Name);
    node->Name = copy;
    return 0;
}

int32_t XmlSetAttr(XmlDoc *doc, const char *name, int32_t nameLen, const char *value, int32_t valueLen) {
    if (doc == nullptr || !StartOnCursor(doc, kXmlErrArgument))
        return 1;
    XmlNode *node = doc->Cursor;
    if (name == nullptr || value == nullptr || nameLen <= 0 || valueLen <= 0)
        return Fail(doc, kXmlErrArgument);
    const bool listIsNew = node->Attrs == nullptr;
    if (listIsNew) {
        node->Attrs = static_cast<XmlAttrList *>(XmlAlloc(sizeof(XmlAttrList)));
        if (node->Attrs == nullptr)
            return Fail(doc, kXmlErrArgument);
    }
    if (XmlAttr *same = FindAttr(node->Attrs, name)) {
        char *copy = XmlCopyString(value, valueLen);
        if (copy == nullptr)
            return Fail(doc, kXmlErrArgument);
        free(same->Value);
        same->Value = copy;
        return 0;
    }
    XmlAttr *attr = MakeAttr(name, nameLen, value, valueLen);
    if (attr == nullptr) {
        // An element without attributes keeps having no list at all.
        if (listIsNew) {
            free(node->Attrs);
            node->Attrs = nullptr;
        }
        return Fail(doc, kXmlErrArgument);
    }
    XmlAttrListAppend(node->Attrs, attr);
    return 0;
}

int32_t XmlUnlink(XmlDoc *doc) {
    if (doc == nullptr || !StartOnCursor(doc, kXmlErrArgument))
        return 1;
    XmlNode *node = doc->Cursor;
    if (node->Prev != nullptr) {
        node->Prev->Next = node->Next;
        if (node->Next != nullptr)
            node->Next->Prev = node->Prev;
    } else if (node->Parent != nullptr) {
        node->Parent->FirstChild = node->Next;
        if (node->Next != nullptr)
            node->Next->Prev = nullptr;
    }
    doc->Cursor = node->Parent;
    if (node->Parent != nullptr)
        --doc->Depth;
    node->Next = nullptr;
    node->Prev = nullptr;
    XmlFreeSubtree(node);
    return 0;
}
