// Parse speed of a generated register map: plc elements, each with the four
// lists of 60 res elements, each res with 5 Area elements of 7 attributes.
// One iteration copies the text into a fresh buffer, parses it and releases
// the document, as one map load does after reading the file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xml/xml.h"

namespace {

constexpr int kResPerList = 60;
constexpr int kAreasPerRes = 5;
constexpr const char *kLists[] = {"wordaddr", "bitaddr", "dwordaddr", "byteaddr"};

void AppendArea(std::string &out, int res, int area) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "        <Area AreaType=\"%d\" RelReg=\"4\" dword=\"0\" BInW=\"0\" AddrIsMultipleOf8=\"0\" "
                  "BaseAddr=\"%d\" Range=\"%d-%d\"/>\n",
                  area, res * 1000 + area * 100, area * 100, area * 100 + 99);
    out += line;
}

void AppendList(std::string &out, const char *list) {
    out += std::string("    <") + list + " ResCount=\"" + std::to_string(kResPerList) + "\">\n";
    for (int r = 0; r < kResPerList; ++r) {
        out += "      <res Reg=\"R" + std::to_string(r) + "\" Jinzhi=\"10\">\n";
        for (int a = 0; a < kAreasPerRes; ++a)
            AppendArea(out, r, a);
        out += "      </res>\n";
    }
    out += std::string("    </") + list + ">\n";
}

std::string MakeMap(int plcCount) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- generated register map -->\n<PLC>\n";
    for (int p = 0; p < plcCount; ++p) {
        out += "  <plc plctype=\"Type" + std::to_string(p) + "\" AddrCalcuMode=\"0\" MaxReadLen=\"120\">\n";
        for (const char *list : kLists)
            AppendList(out, list);
        out += "  </plc>\n";
    }
    return out + "</PLC>\n";
}

void BM_XmlParseMap(benchmark::State &state) {
    const std::string text = MakeMap(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        XmlDoc *doc = XmlCreate();
        doc->Text = static_cast<char *>(malloc(text.size() + 1));
        memcpy(doc->Text, text.c_str(), text.size() + 1);
        if (XmlParseText(doc, doc->Text) != 0)
            state.SkipWithError("the generated map does not parse");
        XmlFree(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["file_bytes"] = static_cast<double>(text.size());
}

// 8 plc elements make a file of about 1 MB; 50 give the same shape at scale.
BENCHMARK(BM_XmlParseMap)->Arg(8)->Arg(50)->Unit(benchmark::kMillisecond);

} // namespace
