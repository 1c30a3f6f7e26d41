// The host's reading of a map file (host/cli/map_file.h) when the file is at
// fault: the same reason and the same place in the file as mbhost check
// gives, not the XML library's code and the parser's own counters.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli/map_file.h"
#include "temp_dir.h"

namespace {

// A header comment of 20 lines, whose line feeds the parser's line counter
// skips; line 28 is "    <Area RelReg="4" Range"0 99"/>", whose missing '='
// leaves the parse at the quote in column 27.
std::string MapWithAMissingEquals() {
    std::string text = "<?xml version=\"1.0\"?>\n<!--\n";
    for (int i = 1; i <= 20; ++i) {
        text += "  header line " + std::to_string(i) + "\n";
    }
    return text +
           "-->\n<map>\n<plc plctype=\"T\">\n<wordaddr ResCount=\"1\">\n<res Reg=\"D\" Jinzhi=\"d\">\n"
           "    <Area RelReg=\"4\" Range\"0 99\"/>\n</res>\n</wordaddr>\n</plc>\n</map>\n";
}

struct FaultCase {
    const char *what;
    std::string path;
    std::vector<std::string> has;
    std::vector<std::string> lacks;
};

TEST(MapFile, SaysWhatIsWrongWithTheFileAndWhere) {
    testfs::TempDir dir;
    const std::string bad = dir.Write("bad.xml", MapWithAMissingEquals());
    const std::string absent = (dir.Path() / "absent.xml").string();
    const std::string folder = dir.Path().string();
    const FaultCase cases[] = {
        {"XML error",
         bad,
         {"map file " + bad + ": XML error 21", "the parse stopped at line 28, column 27",
          "; run mbhost check " + bad + " for the details"},
         {"line 6,", "at line 0"}},
        {"missing file",
         absent,
         {"map file " + absent + ": the file cannot be opened: " + std::strerror(ENOENT)},
         {"XML error", "mbhost check"}},
        {"directory",
         folder,
         {"map file " + folder + ": the file cannot be opened: it is a directory, not a map file"},
         {"XML error", "out of memory"}},
    };
    for (const FaultCase &c : cases) {
        std::string loadError;
        EXPECT_FALSE(host::MapLoad(c.path, "T", &loadError)) << c.what;
        std::vector<host::PlcTypeInfo> types;
        std::string listError;
        EXPECT_FALSE(host::MapListTypes(c.path, &types, &listError)) << c.what;
        EXPECT_EQ(loadError, listError) << c.what;
        for (const std::string &has : c.has) {
            EXPECT_NE(loadError.find(has), std::string::npos) << c.what << ": " << has << "\n" << loadError;
        }
        for (const std::string &lacks : c.lacks) {
            EXPECT_EQ(loadError.find(lacks), std::string::npos) << c.what << ": " << lacks << "\n" << loadError;
        }
    }
}

TEST(MapFile, PointsToTheCheckerForATypeWhoseListsDoNotLoad) {
    testfs::TempDir dir;
    const std::string file = dir.Write("lists.xml", "<map><plc plctype=\"U\"/></map>\n");
    std::string error;
    EXPECT_FALSE(host::MapLoad(file, "U", &error));
    EXPECT_NE(error.find("has PLC type 'U' but its register lists do not load"), std::string::npos) << error;
    EXPECT_NE(error.find("; run mbhost check " + file + " for the details"), std::string::npos) << error;
}

} // namespace
