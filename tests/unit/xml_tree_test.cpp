// The document tree and its cursor: navigation, attributes, building,
// release and memory shortage. Leaks show under the ASan build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "xml/xml.h"
#include "seams/xml_alloc.h"
#include "xml/xml_internal.h"

namespace {

// A document released at the end of the test, whatever happened in it.
struct Doc {
    XmlDoc *d;
    explicit Doc(XmlDoc *doc = XmlCreate()) : d(doc) {}
    ~Doc() { XmlFree(d); }
};

int32_t Add(XmlDoc *doc, const char *name, const char *text = nullptr) {
    return XmlAddChild(doc, name, static_cast<int32_t>(strlen(name)), text,
                       text ? static_cast<int32_t>(strlen(text)) : 0);
}

// A document parsed from its own copy of `text`, as after a load: the
// parser is what gives elements their attributes.
XmlDoc *Parse(const std::string &text) {
    XmlDoc *doc = XmlCreate();
    doc->Text = static_cast<char *>(malloc(text.size() + 1));
    memcpy(doc->Text, text.c_str(), text.size() + 1);
    EXPECT_EQ(XmlParseText(doc, doc->Text), 0) << text;
    return doc;
}

// Root with children a, b, c; the cursor on the root.
void AddThree(XmlDoc *doc) {
    ASSERT_EQ(Add(doc, "a"), 0);
    ASSERT_EQ(Add(doc, "b"), 0);
    ASSERT_EQ(Add(doc, "c"), 0);
}

// Disarms the allocation seam however the test ends.
struct AllocFailure {
    explicit AllocFailure(int32_t n) { XmlFailAllocation(n); }
    ~AllocFailure() { XmlFailAllocation(-1); }
};

TEST(XmlTree, NewDocumentStartsEmptyOnItsRoot) {
    Doc doc;
    ASSERT_NE(doc.d, nullptr);
    XmlDoc &d = *doc.d;
    EXPECT_EQ(d.ErrorCode, 0);
    EXPECT_EQ(d.Line, 0);
    EXPECT_EQ(d.Column, 0);
    EXPECT_EQ(d.Version, nullptr);
    EXPECT_EQ(d.Encoding, nullptr);
    EXPECT_EQ(d.Standalone, nullptr);
    EXPECT_EQ(d.Text, nullptr);
    EXPECT_EQ(d.DeclSeen, 0);
    EXPECT_EQ(d.RootNamed, 0);
    EXPECT_EQ(d.Depth, 0);
    ASSERT_NE(d.Root, nullptr);
    EXPECT_EQ(d.Cursor, d.Root);
    const XmlNode &root = *d.Root;
    EXPECT_TRUE(root.Name == nullptr && root.Text == nullptr && root.Attrs == nullptr && root.Parent == nullptr &&
                root.Prev == nullptr && root.Next == nullptr && root.FirstChild == nullptr);

    EXPECT_EQ(XmlName(doc.d), nullptr);
    EXPECT_EQ(d.ErrorCode, 0);
    EXPECT_EQ(XmlIntoChild(doc.d), 1);
    EXPECT_EQ(d.ErrorCode, kXmlErrNoNode);
    EXPECT_EQ(XmlAttrCount(doc.d), -1);
    EXPECT_EQ(d.ErrorCode, 0);
    EXPECT_EQ(XmlToParent(doc.d), 0);
    EXPECT_EQ(d.Cursor, d.Root);
}

TEST(XmlTree, WithoutDocumentEveryOperationFails) {
    const char s[] = "x";
    EXPECT_EQ(XmlFree(nullptr), 1);
    EXPECT_EQ(XmlToRoot(nullptr), 1);
    EXPECT_EQ(XmlName(nullptr), nullptr);
    EXPECT_EQ(XmlIntoChild(nullptr), 1);
    EXPECT_EQ(XmlNextSibling(nullptr), 1);
    EXPECT_EQ(XmlToParent(nullptr), 1);
    EXPECT_EQ(XmlAttrCount(nullptr), -1);
    EXPECT_EQ(XmlAttrName(nullptr, 0), nullptr);
    EXPECT_EQ(XmlAttrValue(nullptr, 0), nullptr);
    EXPECT_EQ(XmlAddChild(nullptr, s, 1, s, 1), 1);
    EXPECT_EQ(XmlSetText(nullptr, s, 1), 1);
    EXPECT_EQ(XmlSetName(nullptr, s, 1), 1);
    EXPECT_EQ(XmlParseText(nullptr, nullptr), 1);
    EXPECT_EQ(XmlLoadFile(nullptr, "x"), 1);
}

TEST(XmlTree, ChildrenKeepCallOrderAndTheCursorWalksThem) {
    Doc doc;
    AddThree(doc.d);
    EXPECT_EQ(doc.d->Cursor, doc.d->Root);

    ASSERT_EQ(XmlIntoChild(doc.d), 0);
    EXPECT_STREQ(XmlName(doc.d), "a");
    EXPECT_EQ(doc.d->Depth, 1);
    ASSERT_EQ(XmlNextSibling(doc.d), 0);
    EXPECT_STREQ(XmlName(doc.d), "b");
    ASSERT_EQ(XmlNextSibling(doc.d), 0);
    EXPECT_STREQ(XmlName(doc.d), "c");
    XmlNode *third = doc.d->Cursor;
    EXPECT_EQ(XmlNextSibling(doc.d), 1);
    EXPECT_EQ(doc.d->ErrorCode, kXmlErrNoNode);
    EXPECT_EQ(doc.d->Cursor, third);

    // The chain links back and up.
    EXPECT_STREQ(third->Prev->Name, "b");
    EXPECT_STREQ(third->Prev->Prev->Name, "a");
    EXPECT_EQ(third->Prev->Prev->Prev, nullptr);
    EXPECT_EQ(third->Parent, doc.d->Root);
}

TEST(XmlTree, ToParentReturnsToTheRootAndStaysThere) {
    Doc doc;
    AddThree(doc.d);
    ASSERT_EQ(XmlIntoChild(doc.d), 0);
    ASSERT_EQ(Add(doc.d, "deep"), 0);
    ASSERT_EQ(XmlIntoChild(doc.d), 0);
    EXPECT_EQ(doc.d->Depth, 2);
    EXPECT_EQ(XmlToParent(doc.d), 0);
    EXPECT_EQ(XmlToParent(doc.d), 0);
    EXPECT_EQ(doc.d->Cursor, doc.d->Root);
    EXPECT_EQ(doc.d->Depth, 0);
    EXPECT_EQ(XmlToParent(doc.d), 0);
    EXPECT_EQ(doc.d->Cursor, doc.d->Root);
    EXPECT_EQ(doc.d->Depth, 0);

    ASSERT_EQ(XmlIntoChild(doc.d), 0);
    ASSERT_EQ(XmlIntoChild(doc.d), 0);
    EXPECT_EQ(XmlToRoot(doc.d), 0);
    EXPECT_EQ(doc.d->Cursor, doc.d->Root);
    EXPECT_EQ(doc.d->Depth, 0);
}

TEST(XmlTree, AttributesByIndexInTheOrderAdded) {
    Doc doc(Parse("<r one='1' two=\"2\" three='3'><bare/></r>"));
    ASSERT_EQ(XmlToRoot(doc.d), 0);
    ASSERT_EQ(XmlAttrCount(doc.d), 3);
    EXPECT_STREQ(XmlAttrName(doc.d, 0), "one");
    EXPECT_STREQ(XmlAttrValue(doc.d, 1), "2");
    EXPECT_STREQ(XmlAttrName(doc.d, 2), "three");
    EXPECT_STREQ(XmlAttrValue(doc.d, 2), "3");
    EXPECT_EQ(doc.d->ErrorCode, 0);

    for (int32_t index : {3, -1}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(XmlAttrName(doc.d, index), nullptr);
        EXPECT_EQ(doc.d->ErrorCode, kXmlErrArgument);
        EXPECT_EQ(XmlAttrValue(doc.d, index), nullptr);
        EXPECT_EQ(doc.d->ErrorCode, kXmlErrArgument);
    }
    ASSERT_EQ(XmlIntoChild(doc.d), 0);
    EXPECT_EQ(XmlAttrCount(doc.d), -1);
    EXPECT_EQ(XmlAttrName(doc.d, 0), nullptr);
    EXPECT_EQ(doc.d->ErrorCode, kXmlErrArgument);
}

TEST(XmlTree, AddChildCopiesNameAndTextAndRefusesAMissingName) {
    Doc doc;
    char name[] = "plcXYZ";
    ASSERT_EQ(XmlAddChild(doc.d, name, 3, "hello world", 5), 0);
    ASSERT_EQ(XmlAddChild(doc.d, "bare", 4, "ignored", 0), 0);
    name[0] = 'P'; // the tree holds its own copy
    ASSERT_EQ(XmlIntoChild(doc.d), 0);
    EXPECT_STREQ(XmlName(doc.d), "plc");
    EXPECT_STREQ(doc.d->Cursor->Text, "hello");
    ASSERT_EQ(XmlNextSibling(doc.d), 0);
    EXPECT_EQ(doc.d->Cursor->Text, nullptr);

    EXPECT_EQ(XmlAddChild(doc.d, nullptr, 3, nullptr, 0), 1);
    EXPECT_EQ(doc.d->ErrorCode, kXmlErrArgument);
    EXPECT_EQ(XmlAddChild(doc.d, "x", 0, nullptr, 0), 1);
    EXPECT_EQ(doc.d->ErrorCode, kXmlErrArgument);
    EXPECT_EQ(doc.d->Cursor->FirstChild, nullptr);
}

TEST(XmlTree, SetNameAndSetText) {
    Doc doc;
    ASSERT_EQ(XmlSetName(doc.d, "rootx", 4), 0);
    EXPECT_STREQ(XmlName(doc.d), "root");
    EXPECT_EQ(XmlSetName(doc.d, "other", 0), 1);
    EXPECT_EQ(doc.d->ErrorCode, kXmlErrArgument);
    EXPECT_STREQ(XmlName(doc.d), "root");

    ASSERT_EQ(XmlSetText(doc.d, "some text", 4), 0);
    EXPECT_STREQ(doc.d->Root->Text, "some");
    ASSERT_EQ(XmlSetText(doc.d, "more", 0), 0);
    EXPECT_EQ(doc.d->Root->Text, nullptr);
}

TEST(XmlTree, FreeReleasesADeepTreeWithAttributesAndText) {
    std::string text = "<?xml version='1.0' encoding='UTF-8' standalone='yes'?><root>";
    for (int level = 0; level < 4; ++level)
        text += "<a k='v' k2='v2'>t<b/><c/>";
    for (int level = 0; level < 4; ++level)
        text += "</a>";
    XmlDoc *doc = Parse(text + "</root>");
    ASSERT_NE(doc->Version, nullptr);
    ASSERT_NE(doc->Standalone, nullptr);
    AddThree(doc);
    ASSERT_EQ(XmlSetText(doc, "t", 1), 0);
    EXPECT_EQ(XmlFree(doc), 0); // the leak check of the ASan build sees the rest
}

// One parent with very many children: appending goes by the last-child
// link, so building and releasing the chain stays linear.
TEST(XmlTree, AVeryLongChildChainIsBuiltAndReleased) {
    XmlDoc *doc = XmlCreate();
    constexpr int kChildren = 500000;
    for (int i = 0; i < kChildren; ++i)
        ASSERT_EQ(Add(doc, i + 1 == kChildren ? "last" : "c"), 0);
    const XmlNode *last = doc->Root->LastChild;
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(last->Name, "last");
    EXPECT_EQ(last->Next, nullptr);
    EXPECT_STREQ(last->Prev->Name, "c");
    EXPECT_EQ(XmlFree(doc), 0);
}

// A tree linked by hand without the last-child link still gets its next
// child appended at the end.
TEST(XmlTree, AppendFindsTheEndOfAChainLinkedWithoutTheLastChildLink) {
    Doc doc;
    XmlNode a{}, b{};
    char nameA[] = "a", nameB[] = "b";
    a.Name = nameA;
    b.Name = nameB;
    a.Parent = b.Parent = doc.d->Root;
    a.Next = &b;
    b.Prev = &a;
    doc.d->Root->FirstChild = &a;
    ASSERT_EQ(Add(doc.d, "c"), 0);
    ASSERT_NE(b.Next, nullptr);
    EXPECT_STREQ(b.Next->Name, "c");
    EXPECT_EQ(b.Next->Prev, &b);
    doc.d->Root->FirstChild = nullptr; // the records on the stack are not the tree's
}

// Fetching by index: any order, and a walk by rising index.
TEST(XmlAttrList, AppendAndFetchByIndex) {
    XmlAttrList list{};
    char names[][2] = {"a", "b", "c", "d"};
    char value[] = "v";
    XmlAttr records[4]{};
    for (int i = 0; i < 4; ++i) {
        records[i].Name = names[i];
        records[i].Value = value;
        XmlAttrListAppend(&list, &records[i]);
    }
    for (int i : {2, 0, 3, 1, 1, 3, 0}) {
        ASSERT_NE(XmlAttrListAt(&list, i), nullptr) << i;
        EXPECT_STREQ(XmlAttrListAt(&list, i)->Name, names[i]) << i;
    }
    ASSERT_EQ(list.Count, 4);
    EXPECT_STREQ(XmlAttrListAt(&list, 3)->Name, "d");
    EXPECT_EQ(XmlAttrListAt(&list, 4), nullptr);
    EXPECT_EQ(XmlAttrListAt(&list, -1), nullptr);
    EXPECT_EQ(list.Tail, &records[3]);
    EXPECT_EQ(records[3].Next, nullptr);
}

TEST(XmlTreeMemory, CreateGivesNoneWhenEitherRecordIsMissing) {
    for (int32_t n : {0, 1}) {
        AllocFailure fail(n);
        EXPECT_EQ(XmlCreate(), nullptr) << n;
    }
}

TEST(XmlTreeMemory, AddChildLinksNothingWhenAnAllocationFails) {
    struct Case {
        int32_t failing;
        int32_t code;
    };
    const Case cases[] = {{0, kXmlErrNoMemory}, {1, kXmlErrArgument}, {2, kXmlErrArgument}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failing);
        Doc doc;
        AllocFailure fail(c.failing); // record, name, text
        EXPECT_EQ(Add(doc.d, "child", "text"), 1);
        EXPECT_EQ(doc.d->ErrorCode, c.code);
        EXPECT_EQ(doc.d->Root->FirstChild, nullptr);
    }
}

TEST(XmlTreeMemory, SetNameKeepsTheOldName) {
    Doc doc;
    ASSERT_EQ(XmlSetName(doc.d, "old", 3), 0);
    AllocFailure fail(0);
    EXPECT_EQ(XmlSetName(doc.d, "new", 3), 1);
    EXPECT_EQ(doc.d->ErrorCode, kXmlErrArgument);
    EXPECT_STREQ(XmlName(doc.d), "old");
}

TEST(XmlTreeMemory, SetTextLeavesTheNodeWithoutTextAndSucceeds) {
    Doc doc;
    ASSERT_EQ(XmlSetText(doc.d, "old", 3), 0);
    AllocFailure fail(0);
    EXPECT_EQ(XmlSetText(doc.d, "new", 3), 0);
    EXPECT_EQ(doc.d->ErrorCode, 0);
    EXPECT_EQ(doc.d->Root->Text, nullptr);
}

} // namespace
