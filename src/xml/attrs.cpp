#include <cstdlib>

#include "xml/xml_internal.h"

namespace {

void FreeAttr(XmlAttr *attr) {
    free(attr->Name);
    free(attr->Value);
    free(attr);
}

} // namespace

XmlAttr *XmlAttrListAt(XmlAttrList *list, int32_t index) {
    if (list == nullptr || index < 0 || index >= list->Count)
        return nullptr;
    XmlAttr *attr = list->Head;
    for (int32_t i = 0; i < index && attr != nullptr; ++i)
        attr = attr->Next;
    return attr;
}

void XmlAttrListAppend(XmlAttrList *list, XmlAttr *attr) {
    const int32_t before = list->Count;
    ++list->Count;
    attr->Next = nullptr;
    if (before == 0 || list->Head == nullptr) {
        list->Head = attr;
        return;
    }
    XmlAttrListAt(list, before - 1)->Next = attr;
}

int32_t XmlAttrListRemove(XmlAttrList *list, int32_t index) {
    XmlAttr *attr = XmlAttrListAt(list, index);
    if (attr == nullptr)
        return 1;
    if (index == 0)
        list->Head = attr->Next;
    else
        XmlAttrListAt(list, index - 1)->Next = attr->Next;
    FreeAttr(attr);
    --list->Count;
    return 0;
}

void XmlAttrListClear(XmlAttrList *list) {
    for (int32_t n = list->Count; n > 0; --n)
        XmlAttrListRemove(list, 0);
    list->Head = nullptr;
    list->Count = 0;
}
