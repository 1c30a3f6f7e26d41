/*
 * Indexes and extends a singly linked attribute list, remembering the last lookup so that reads in
 * ascending order take one step each.
 */
#include "xml/xml_internal.h"

XmlAttr *XmlAttrListAt(XmlAttrList *list, int32_t index) {
    if (list == nullptr || index < 0 || index >= list->Count)
        return nullptr;
    XmlAttr *attr = list->Head;
    int32_t at = 0;
    if (index == list->Count - 1 && list->Tail != nullptr) {
        attr = list->Tail;
        at = index;
    } else if (list->Seen != nullptr && list->SeenIndex <= index) {
        attr = list->Seen;
        at = list->SeenIndex;
    }
    // Links run forward only: after index 5, index 7 takes two steps, but index 3 starts again at
    // Head.
    for (; at < index && attr != nullptr; ++at)
        attr = attr->Next;
    list->Seen = attr;
    list->SeenIndex = index;
    return attr;
}

void XmlAttrListAppend(XmlAttrList *list, XmlAttr *attr) {
    attr->Next = nullptr;
    if (list->Count == 0 || list->Head == nullptr) {
        list->Head = attr;
    } else {
        // Without a Tail the last node is found by walking, before Count grows.
        XmlAttr *last = list->Tail != nullptr ? list->Tail : XmlAttrListAt(list, list->Count - 1);
        last->Next = attr;
    }
    list->Tail = attr;
    ++list->Count;
}
