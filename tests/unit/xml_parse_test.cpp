// The text parser: one table of texts with their result, code and the tree
// they leave, then the cases a table cannot hold (declaration fields, long
// names, the depth bound, memory shortage).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "xml/xml.h"
#include "seams/xml_alloc.h"
#include "xml/xml_internal.h"

namespace {

// A compact print of a subtree: name ("~" for an unnamed root), attributes
// in [name=value,...], children in (...), text in quotes. A link that does
// not point back shows as "!".
std::string Print(const XmlNode *node) {
    std::string out = node->Name ? node->Name : "~";
    if (node->Attrs != nullptr) {
        out += '[';
        for (const XmlAttr *a = node->Attrs->Head; a != nullptr; a = a->Next)
            out += std::string(a->Name) + "=" + a->Value + (a->Next ? "," : "");
        out += ']';
    }
    if (node->FirstChild != nullptr) {
        out += '(';
        const XmlNode *prev = nullptr;
        for (const XmlNode *c = node->FirstChild; c != nullptr; prev = c, c = c->Next) {
            if (c->Parent != node || c->Prev != prev)
                out += '!';
            out += Print(c) + (c->Next ? "," : "");
        }
        out += ')';
    }
    if (node->Text != nullptr)
        out += '"' + std::string(node->Text) + '"';
    return out;
}

// A document holding its own copy of the text, as after a load.
// With `failing` set, that allocation of the parse fails.
struct Parsed {
    XmlDoc *doc = XmlCreate();
    int32_t result = -2;
    bool failurePending = false;

    explicit Parsed(const std::string &text, int32_t failing = -1) {
        doc->Text = static_cast<char *>(malloc(text.size() + 1));
        memcpy(doc->Text, text.c_str(), text.size() + 1);
        XmlFailAllocation(failing);
        result = XmlParseText(doc, doc->Text);
        failurePending = XmlAllocationFailurePending();
        XmlFailAllocation(-1);
    }
    ~Parsed() { XmlFree(doc); }
    std::string Tree() const { return Print(doc->Root); }
};

struct Case {
    const char *text;
    int32_t result;
    int32_t code;
    const char *tree;
};

const Case kCases[] = {
    // Elements, attributes, text runs.
    {"<a/>", 0, kXmlOk, "a"},
    {"<r><x/>hello<y/>world </r>", 0, kXmlOk, "r(x,y)\"world \""},
    {"<r>\n  first\n</r>", 0, kXmlOk, "r\"first\n\""},
    {"<a><b><c/></b></a>", 0, kXmlOk, "a(b(c))"},
    {"<r b='1'/>", 0, kXmlOk, "r[b=1]"},
    {"<r b=\"1\"/>", 0, kXmlOk, "r[b=1]"},
    {"<r b = '1'\n c='x y'></r>", 0, kXmlOk, "r[b=1,c=x y]"},
    {"<r b=1 c='2'/>", 0, kXmlOk, "r[c=2]"},
    {"<r b=''/>", 0, kXmlOk, "r"},
    {"<r b='1' b='2'/>", 0, kXmlOk, "r[b=1,b=2]"},
    {"<r b='a/>\"'/>", 0, kXmlOk, "r[b=a/>\"]"},
    {"<r_1 x.y-z:w='v'/>", 0, kXmlOk, "r_1[x.y-z:w=v]"},
    {"<\xC3\xA9t\xC3\xA9/>", 0, kXmlOk, "\xC3\xA9t\xC3\xA9"},
    // References.
    {"<r v='&lt;&amp;&gt;&quot;&apos;'/>", 0, kXmlOk, "r[v=<&>\"']"},
    {"<r a='&#x41;' t='&#x9;' f='&#x4;' z='&#x0;x'/>", 0, kXmlOk, "r[a=A,t=\t,f=\x04,z=]"},
    {"<r d='&#65;' u='&AMP;' l='&#x414;' p='&' q='&#x4' s='&#x'/>", 0, kXmlOk,
     "r[d=&#65;,u=&AMP;,l=&#x414;,p=&,q=&#x4,s=&#x]"},
    {"<r>a &lt; b</r>", 0, kXmlOk, "r\"a < b\""},
    // Later top-level elements join the root; skipped markup.
    {"<r/><s/>", 0, kXmlOk, "r(s)"},
    {"<r/><!-- c --><s a='1'/>\n<t/>", 0, kXmlOk, "r(s[a=1],t)"},
    {"<!-- c --><!DOCTYPE r [x]><?pi x?><r/>", 0, kXmlOk, "r"},
    {"</stray><r/>", 0, kXmlOk, "r"},
    {"<r><!-- <x/> --><![CDATA[q]]><1/></r>", 0, kXmlOk, "r"},
    {"<r/> <!-- tail -->\n", 0, kXmlOk, "r"},
    {" \r\n\t", 0, kXmlOk, "~"},
    // Stray top-level text: the parse ends there, unless it looks like a name.
    {"1 <r/>", 0, kXmlOk, "~"},
    {"<r/>? <s/>", 0, kXmlOk, "r"},
    {"<r/>tail", 1, kXmlErrStartTag, "r"},
    {"\xEF\xBB\xBF<?xml version='1.0'?><r/>", 1, kXmlErrStartTag, "~"},
    // The text ends inside top-level markup: success with what was built.
    {"<", 0, kXmlOk, "~"},
    {"x", 0, kXmlOk, "~"},
    {"<r/><?xml", 0, kXmlOk, "r"},
    {"<?xml version='1.0'", 0, kXmlOk, "~"},
    {"<!-- open", 0, kXmlOk, "~"},
    {"<!DOCTYPE", 0, kXmlOk, "~"},
    // Start tags.
    {"<r", 1, kXmlErrEndAfterName, "r"},
    {"<r ", 1, kXmlErrEndInTag, "r"},
    {"<r b='1' ", 1, kXmlErrEndInTag, "r[b=1]"},
    {"<r /x>", 1, kXmlErrSlash, "r"},
    {"<r /", 1, kXmlErrSlash, "r"},
    {"<r b='1'", 1, kXmlErrStartTag, "r"},
    {"<r b='1", 1, kXmlErrStartTag, "r"},
    {"<r =1/>", 1, kXmlErrStartTag, "r"},
    {"<r b 1/>", 1, kXmlErrStartTag, "r"},
    {"<r b", 1, kXmlErrStartTag, "r"},
    {"<r b=", 1, kXmlErrStartTag, "r"},
    {"<r b= ", 1, kXmlErrStartTag, "r"},
    {"<r <!-- c -->/>", 1, kXmlErrStartTag, "r"},
    // Declarations.
    {"<?xml version/><r/>", 1, kXmlErrDeclAttr, "~"},
    {"<?xml encoding='x' standalone?><r/>", 1, kXmlErrDeclAttr, "~"},
    {"<?xml version=", 1, kXmlErrDeclAttr, "~"},
    {"<?xml version=1.0?><r/>", 0, kXmlOk, "r"},
    // End tags and content.
    {"<r></R>", 1, kXmlErrEndTag, "r"},
    {"<r></r >", 1, kXmlErrEndTag, "r"},
    {"<r></rr>", 1, kXmlErrEndTag, "r"},
    {"<r><x></X></r>", 1, kXmlErrContent, "r(x)"},
    {"<r><x/>", 1, kXmlErrContent, "r(x)"},
    {"<r><x/>\n", 1, kXmlErrContent, "r(x)"},
    {"<r>", 1, kXmlErrContent, "r"},
    {"<r>text", 1, kXmlErrContent, "r\"text\""},
    {"<r><!-- open", 1, kXmlErrContent, "r"},
    {"<r><?xml version='1'", 1, kXmlErrContent, "r"},
    {"<r><?xml version?></r>", 1, kXmlErrContent, "r"},
    {"<r><x b/></r>", 1, kXmlErrContent, "r(x)"},
    {"<r></", 1, kXmlErrEndTag, "r"},
    // References cut short by the end of the text stay as written.
    {"<r>a&#x", 1, kXmlErrContent, "r\"a&#x\""},
    {"<r>&#x4", 1, kXmlErrContent, "r\"&#x4\""},
    {"<r>&#x41", 1, kXmlErrContent, "r\"&#x41\""},
    {"<r>&am", 1, kXmlErrContent, "r\"&am\""},
    {"<r a='&#x", 1, kXmlErrStartTag, "r"},
};

TEST(XmlParse, TableOfTexts) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.text);
        Parsed p(c.text);
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.doc->ErrorCode, c.code);
        EXPECT_EQ(p.Tree(), c.tree);
        if (c.result == 0) {
            EXPECT_EQ(p.doc->Cursor, p.doc->Root);
        }
    }
}

TEST(XmlParse, EmptyTextOrNoText) {
    XmlDoc *doc = XmlCreate();
    EXPECT_EQ(doc->StopOffset, -1);
    char empty[] = "";
    EXPECT_EQ(XmlParseText(doc, empty), 1);
    EXPECT_EQ(doc->ErrorCode, kXmlErrEmpty);
    EXPECT_EQ(doc->StopOffset, 0);
    EXPECT_EQ(XmlParseText(doc, nullptr), 1);
    EXPECT_EQ(doc->StopOffset, -1); // no parse ran, so nothing stopped
    XmlFree(doc);
}

TEST(XmlParse, FirstDeclarationFillsTheDocument) {
    Parsed p("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>");
    ASSERT_EQ(p.result, 0);
    EXPECT_STREQ(p.doc->Version, "1.0");
    EXPECT_STREQ(p.doc->Encoding, "UTF-8");
    EXPECT_EQ(p.doc->Standalone, nullptr);
    EXPECT_EQ(p.doc->DeclSeen, 1);
    EXPECT_EQ(p.Tree(), "a");

    Parsed later("<?XML Version='1' STANDALONE='yes'?><r/><?xml version='2' encoding='x'?>");
    ASSERT_EQ(later.result, 0);
    EXPECT_STREQ(later.doc->Version, "1");
    EXPECT_STREQ(later.doc->Standalone, "yes");
    EXPECT_EQ(later.doc->Encoding, nullptr);
}

TEST(XmlParse, CountsLinesBetweenItems) {
    Parsed p("\n<r>\n\t<x/>\n</r>\n");
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.doc->Line, 4);
}

TEST(XmlParse, LongNamesMatchTheirEndTags) {
    for (size_t len : {60u, 61u, 300u}) {
        SCOPED_TRACE(len);
        const std::string name(len, 'n');
        Parsed p("<" + name + " a='1'><" + name + "/></" + name + ">");
        EXPECT_EQ(p.result, 0);
        EXPECT_EQ(p.Tree(), name + "[a=1](" + name + ")");

        Parsed cut("<" + name + "></" + name.substr(1) + ">");
        EXPECT_EQ(cut.doc->ErrorCode, kXmlErrEndTag);
    }
}

std::string Nested(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "<e>";
    for (int i = 0; i < levels; ++i)
        text += "</e>";
    return text;
}

// One call per level: the bound keeps a hostile file from running the stack
// out, and its own code survives the content rule.
TEST(XmlParse, NestingIsBounded) {
    Parsed deepest(Nested(kXmlMaxDepth));
    EXPECT_EQ(deepest.result, 0);
    EXPECT_EQ(deepest.doc->ErrorCode, kXmlOk);

    Parsed tooDeep(Nested(kXmlMaxDepth + 1));
    EXPECT_EQ(tooDeep.result, 1);
    EXPECT_EQ(tooDeep.doc->ErrorCode, kXmlErrTooDeep);
    int depth = 1;
    for (const XmlNode *n = tooDeep.doc->Root; n->FirstChild != nullptr; n = n->FirstChild)
        ++depth;
    EXPECT_EQ(depth, kXmlMaxDepth);

    Parsed far(std::string(100000, '<') + "e>");
    EXPECT_EQ(far.result, 0); // "<<" is skipped markup, not nesting

    Parsed hostile(Nested(100000));
    EXPECT_EQ(hostile.doc->ErrorCode, kXmlErrTooDeep);
}

// The counters skip line feeds inside comments, text and values; the stop
// offset is where the innermost failing step gave up, in the text as it was
// before values were decoded in place, and the enclosing elements' code 21
// keeps it.
TEST(XmlParse, StopOffsetIsWhereTheInnermostStepGaveUp) {
    struct StopCase {
        std::string text;
        int32_t code;
        int32_t offset;
    };
    const StopCase cases[] = {
        {"<r a='1\n2'><!-- c\n--></r>", kXmlOk, -1},
        {"<r/>tail", kXmlErrStartTag, 4},
        // The end tag of s, "</S>", begins at byte 41.
        {"<!-- a\nb -->\n<r>\n<!-- c\n&lt; -->\n<s>\n<t/></S>\n</r>\n", kXmlErrContent, 41},
        {"<r></R>", kXmlErrEndTag, 3},
        {"<r a='1' b c='2'/>", kXmlErrStartTag, 11},
        // c has no '=': the '/' at 25, behind a value decoded in place.
        {"<r>\n<x a='1\n2' b='&lt;' c/>", kXmlErrContent, 25},
        {"<r /x>", kXmlErrSlash, 4},
        {"<r a='1' ", kXmlErrEndInTag, 9},
        {"<r><x ", kXmlErrContent, 6},
        {"<r>\n<x/>", kXmlErrContent, 8},
        {"<?xml version/><r/>", kXmlErrDeclAttr, 13},
        // The 257th "<e" is read up to its name before the bound refuses it.
        {Nested(kXmlMaxDepth + 1), kXmlErrTooDeep, 3 * kXmlMaxDepth + 2},
    };
    for (const StopCase &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        Parsed p(c.text);
        EXPECT_EQ(p.doc->ErrorCode, c.code);
        EXPECT_EQ(p.doc->StopOffset, c.offset);
    }
}

// Every allocation of a small but complete document fails in turn; each
// ends the parse with the code of what could not be had, and the ASan build
// checks that nothing leaks.
TEST(XmlParseMemory, EachFailedAllocationEndsTheParseWithItsCode) {
    const std::string longName(61, 'L');
    const std::string text = "<?xml version='1.0'?><r k='v'>text<" + longName + "/></r><s/>";
    struct Step {
        int32_t failing;
        int32_t code;
    };
    const Step steps[] = {
        {0, kXmlErrArgument}, // version copy
        {1, kXmlErrArgument}, // root name
        {2, kXmlErrArgument}, // attribute list
        {3, kXmlErrArgument}, // attribute record (name and value stay in the text)
        {4, kXmlOk},          // text copy: dropped, as the tree documents
        {5, kXmlErrContent},  // child record
        {6, kXmlErrContent},  // child name
        {7, kXmlErrContent},  // end tag of the long name
        {8, kXmlErrNoMemory}, // record of the later top-level element
        {9, kXmlErrArgument}, // its name
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.failing);
        Parsed p(text, s.failing);
        EXPECT_FALSE(p.failurePending);
        EXPECT_EQ(p.doc->ErrorCode, s.code);
        EXPECT_EQ(p.result, s.code == kXmlOk ? 0 : 1);
        EXPECT_EQ(p.doc->StopOffset >= 0, s.code != kXmlOk) << p.doc->StopOffset;
    }
    Parsed whole(text, 10);
    EXPECT_TRUE(whole.failurePending);
    EXPECT_EQ(whole.result, 0);
    EXPECT_EQ(whole.Tree(), "r[k=v](" + longName + ",s)\"text\"");
}

TEST(XmlParseMemory, EndTagOfALongRootNameAtTheTopLevel) {
    Parsed p("<" + std::string(61, 'L') + "/>", 1); // after the root's name
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.doc->ErrorCode, kXmlErrNoMemory);
}

// Every code the library gives has words of its own; any other code gets the
// words for one it does not give.
TEST(XmlErrorText, EveryCodeHasItsOwnWords) {
    const int32_t codes[] = {kXmlOk,          kXmlErrArgument, kXmlErrNoMemory, kXmlErrOpen,     kXmlErrEmpty,
                             kXmlErrNoNode,   kXmlErrNoParent, kXmlErrDeclAttr, kXmlErrStartTag, kXmlErrEndAfterName,
                             kXmlErrEndInTag, kXmlErrSlash,    kXmlErrEndTag,   kXmlErrContent,  kXmlErrTooDeep};
    const std::string unknown = XmlErrorText(4);
    EXPECT_EQ(XmlErrorText(-1), unknown);
    EXPECT_EQ(XmlErrorText(kXmlErrTooDeep + 1), unknown);
    std::set<std::string> seen;
    for (int32_t code : codes) {
        ASSERT_NE(XmlErrorText(code), nullptr) << code;
        EXPECT_NE(XmlErrorText(code), unknown) << code;
        EXPECT_TRUE(seen.insert(XmlErrorText(code)).second) << code << ": " << XmlErrorText(code);
    }
}

} // namespace
