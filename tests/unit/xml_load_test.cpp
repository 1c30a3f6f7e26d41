// Loading a file: what happens for missing, empty, odd and over-long paths,
// and a small map-like file read through the calls the map loader makes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "xml/xml.h"
#include "seams/xml_alloc.h"
#include "xml/xml_internal.h"

namespace {

namespace fs = std::filesystem;

class XmlLoad : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "xml_load.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        doc_ = XmlCreate();
        ASSERT_NE(doc_, nullptr);
    }
    void TearDown() override {
        XmlFree(doc_);
        fs::remove_all(dir_);
    }

    // Writes the bytes to a file in the test's directory; the name may be a
    // bare name or a length the whole path must come to.
    std::string Write(const std::string &name, const std::string &bytes) {
        const std::string path = dir_ + "/" + name;
        FILE *f = fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
        }
        return path;
    }
    std::string WritePathOfLength(size_t total, const std::string &bytes) {
        return Write(std::string(total - dir_.size() - 1, 'p'), bytes);
    }

    std::string dir_;
    XmlDoc *doc_ = nullptr;
};

TEST_F(XmlLoad, ReadsAMapLikeFileThroughTheLoadersCalls) {
    const std::string path = Write("ModbusRegMap.xml",
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                   "<!-- register map -->\r\n"
                                   "<PLC>\r\n"
                                   "  <plc plctype=\"Generic\" AddrCalcuMode=\"0\">\r\n"
                                   "    <wordaddr ResCount=\"1\">\r\n"
                                   "      <res Reg=\"D\" Jinzhi=\"10\">\r\n"
                                   "        <Area AreaType=\"0\" RelReg=\"4\" Range=\"0-9999\" BaseAddr=\"0\"/>\r\n"
                                   "      </res>\r\n"
                                   "    </wordaddr>\r\n"
                                   "  </plc>\r\n"
                                   "</PLC>\r\n");
    ASSERT_EQ(XmlLoadFile(doc_, path.c_str()), 0);
    EXPECT_EQ(doc_->ErrorCode, kXmlOk);
    ASSERT_EQ(XmlToRoot(doc_), 0);
    EXPECT_STREQ(XmlName(doc_), "PLC");
    ASSERT_EQ(XmlIntoChild(doc_), 0);
    EXPECT_STREQ(XmlName(doc_), "plc");
    ASSERT_EQ(XmlAttrCount(doc_), 2);
    EXPECT_STREQ(XmlAttrName(doc_, 0), "plctype");
    EXPECT_STREQ(XmlAttrValue(doc_, 0), "Generic");
    for (const char *name : {"wordaddr", "res", "Area"}) {
        ASSERT_EQ(XmlIntoChild(doc_), 0);
        EXPECT_STREQ(XmlName(doc_), name);
    }
    ASSERT_EQ(XmlAttrCount(doc_), 4);
    EXPECT_STREQ(XmlAttrName(doc_, 2), "Range");
    EXPECT_STREQ(XmlAttrValue(doc_, 2), "0-9999");
    EXPECT_EQ(XmlNextSibling(doc_), 1);
    for (int up = 0; up < 4; ++up)
        ASSERT_EQ(XmlToParent(doc_), 0);
    EXPECT_EQ(doc_->Cursor, doc_->Root);
    EXPECT_STREQ(doc_->Encoding, "UTF-8");
}

TEST_F(XmlLoad, OutcomesByFile) {
    struct Case {
        const char *name;
        std::string bytes;
        int32_t result;
        int32_t code;
    };
    const Case cases[] = {
        {"empty.xml", "", 1, kXmlOk},
        {"nul-first.xml", std::string("\0<r/>", 5), 1, kXmlErrEmpty},
        {"blank.xml", " \n", 0, kXmlOk},
        {"bom.xml", "\xEF\xBB\xBF<r/>", 1, kXmlErrStartTag},
        {"cut.xml", "<r><x/>", 1, kXmlErrContent},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XmlDoc *doc = XmlCreate();
        EXPECT_EQ(XmlLoadFile(doc, Write(c.name, c.bytes).c_str()), c.result);
        EXPECT_EQ(doc->ErrorCode, c.code);
        XmlFree(doc);
    }
}

TEST_F(XmlLoad, ANulByteEndsTheText) {
    const std::string path = Write("nul.xml", std::string("<r/>\0<s/>", 9));
    ASSERT_EQ(XmlLoadFile(doc_, path.c_str()), 0);
    EXPECT_EQ(doc_->Root->FirstChild, nullptr);
}

TEST_F(XmlLoad, MissingFileOrNoArguments) {
    EXPECT_EQ(XmlLoadFile(doc_, (dir_ + "/absent.xml").c_str()), 1);
    EXPECT_EQ(doc_->ErrorCode, kXmlErrOpen);

    doc_->ErrorCode = 77;
    EXPECT_EQ(XmlLoadFile(doc_, nullptr), 1);
    EXPECT_EQ(doc_->ErrorCode, 77);
}

// A directory opens for reading on POSIX; depending on what size the file
// system reports it either reads nothing or is too large for a buffer. The
// document is left without text either way.
TEST_F(XmlLoad, DirectoryIsNotRead) {
    const int32_t result = XmlLoadFile(doc_, dir_.c_str());
    EXPECT_EQ(doc_->Text, nullptr);
    if (result == -1) {
        EXPECT_EQ(doc_->ErrorCode, kXmlOk);
    } else {
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(doc_->ErrorCode == kXmlErrNoMemory || doc_->ErrorCode == kXmlErrOpen) << doc_->ErrorCode;
    }
}

// Only a regular file is read, and the refusal comes at once: a FIFO opened
// for reading would block until a writer came (a runtime's start-up hung
// on it). A writer is let in after the time-out so that a hang ends.
TEST_F(XmlLoad, WhatIsNoRegularFileIsRefusedWithoutBlocking) {
    const std::string fifo = dir_ + "/ModbusRegMap.xml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &path : {fifo, std::string("/dev/null"), dir_}) {
        XmlDoc *doc = XmlCreate();
        auto load = std::async(std::launch::async, [&] { return XmlLoadFile(doc, path.c_str()); });
        const bool quick = load.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!quick) {
            close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        }
        EXPECT_TRUE(quick) << path << " blocked the load";
        EXPECT_EQ(load.get(), 1) << path;
        EXPECT_EQ(doc->ErrorCode, kXmlErrOpen) << path;
        EXPECT_EQ(doc->Text, nullptr) << path;
        XmlFree(doc);
    }
}

// The 260-byte path names a real, well-formed file: it is refused all the
// same, before the file system is asked.
TEST_F(XmlLoad, PathLongerThanTheLimitIsRefused) {
    const std::string atLimit = WritePathOfLength(kXmlMaxPath, "<r/>");
    const std::string beyond = WritePathOfLength(kXmlMaxPath + 1, "<r/>");
    ASSERT_EQ(atLimit.size(), static_cast<size_t>(kXmlMaxPath));
    EXPECT_EQ(XmlLoadFile(doc_, atLimit.c_str()), 0);

    XmlDoc *doc = XmlCreate();
    EXPECT_EQ(XmlLoadFile(doc, beyond.c_str()), 1);
    EXPECT_EQ(doc->ErrorCode, kXmlErrOpen);
    EXPECT_EQ(doc->Text, nullptr);
    XmlFree(doc);
}

// Attribute values stay in the text they were parsed from, so a second file
// loaded into the same document must not take the first one's text away.
TEST_F(XmlLoad, ASecondFileLeavesTheFirstTreeReadable) {
    ASSERT_EQ(XmlLoadFile(doc_, Write("a.xml", "<r k='first'/>").c_str()), 0);
    ASSERT_EQ(XmlLoadFile(doc_, Write("b.xml", "<s k='second'/>").c_str()), 0);
    ASSERT_EQ(XmlToRoot(doc_), 0);
    EXPECT_STREQ(XmlName(doc_), "r");
    EXPECT_STREQ(XmlAttrValue(doc_, 0), "first");
    ASSERT_EQ(XmlIntoChild(doc_), 0);
    EXPECT_STREQ(XmlName(doc_), "s");
    EXPECT_STREQ(XmlAttrValue(doc_, 0), "second");
}

TEST_F(XmlLoad, NoMemoryForTheTextBuffer) {
    const std::string path = Write("map.xml", "<r/>");
    XmlFailAllocation(0);
    EXPECT_EQ(XmlLoadFile(doc_, path.c_str()), 1);
    XmlFailAllocation(-1);
    EXPECT_EQ(doc_->ErrorCode, kXmlErrNoMemory);
    EXPECT_EQ(doc_->Text, nullptr);
}

} // namespace
