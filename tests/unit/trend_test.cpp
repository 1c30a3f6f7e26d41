// Trends of polled values: the live table's sparkline, and the SVG chart of
// poll --plot read back with the XML library of the tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/trend.h"
#include "xml/xml.h"

namespace {

host::TrendSeries Series(const std::string &label, const std::vector<double> &values, size_t failedAt = 99) {
    host::TrendSeries s;
    s.Label = label;
    for (size_t i = 0; i < values.size(); ++i) {
        host::TrendAdd(&s, host::TrendPoint{static_cast<double>(i), values[i], i != failedAt});
    }
    return s;
}

TEST(Trend, SparklineSpansTheRangeOfTheLastValues) {
    EXPECT_EQ(host::Sparkline(Series("a", {0, 1, 2, 3, 4, 5, 6, 7}), 20),
              "\u2581\u2582\u2583\u2584\u2585\u2586\u2587\u2588");
    EXPECT_EQ(host::Sparkline(Series("a", {100, 0, 100}), 2), "\u2581\u2588"); // the last two only
    EXPECT_EQ(host::Sparkline(Series("a", {5, 5, 5}), 20), "\u2584\u2584\u2584");
    EXPECT_EQ(host::Sparkline(Series("a", {1, 9, 2}, 1), 20), "\u2581 \u2588"); // a failed read: a blank
    EXPECT_EQ(host::Sparkline(Series("a", {}), 20), "");
}

// The points of each polyline as "x,y" pairs, and the root's name.
struct Chart {
    std::string Root;
    std::vector<std::vector<std::pair<double, double>>> Lines;
};

std::vector<std::pair<double, double>> Points(const std::string &text) {
    std::vector<std::pair<double, double>> points;
    std::istringstream in(text);
    for (std::string pair; in >> pair;) {
        const size_t comma = pair.find(',');
        points.emplace_back(std::stod(pair.substr(0, comma)), std::stod(pair.substr(comma + 1)));
    }
    return points;
}

void Walk(XmlDoc *doc, Chart *chart) {
    do {
        if (std::string(XmlName(doc)) == "polyline") {
            for (int32_t i = 0; i < XmlAttrCount(doc); ++i) {
                if (std::string(XmlAttrName(doc, i)) == "points") {
                    chart->Lines.push_back(Points(XmlAttrValue(doc, i)));
                }
            }
        }
        if (XmlIntoChild(doc) == 0) {
            Walk(doc, chart);
            XmlToParent(doc);
        }
    } while (XmlNextSibling(doc) == 0);
}

Chart ReadChart(const std::string &svg) {
    const std::string path = ::testing::TempDir() + "trend_test.svg";
    std::ofstream(path, std::ios::binary) << svg;
    Chart chart;
    XmlDoc *doc = XmlCreate();
    EXPECT_EQ(XmlLoadFile(doc, path.c_str()), 0) << svg;
    if (XmlToRoot(doc) == 0) {
        chart.Root = XmlName(doc);
        if (XmlIntoChild(doc) == 0) {
            Walk(doc, &chart);
        }
    }
    XmlFree(doc);
    std::remove(path.c_str());
    return chart;
}

TEST(Trend, SvgDrawsEachSeriesBrokenWhereReadsFailed) {
    const std::vector<host::TrendSeries> series = {Series("hr:100", {0, 10, 20}), Series("<a&b>", {5, 6, 7, 8}, 1)};
    const std::string svg = host::TrendSvg(series, "mbhost poll tags.txt");
    const Chart chart = ReadChart(svg);
    EXPECT_EQ(chart.Root, "svg");
    ASSERT_EQ(chart.Lines.size(), 3u); // the second series in two pieces
    EXPECT_EQ(chart.Lines[0].size(), 3u);
    EXPECT_EQ(chart.Lines[1].size(), 1u);
    EXPECT_EQ(chart.Lines[2].size(), 2u);
    // Time runs left to right, values bottom to top over one range for all.
    EXPECT_LT(chart.Lines[0][0].first, chart.Lines[0][2].first);
    EXPECT_GT(chart.Lines[0][0].second, chart.Lines[0][2].second);
    EXPECT_DOUBLE_EQ(chart.Lines[0][0].first, chart.Lines[1][0].first); // both at second 0
    EXPECT_DOUBLE_EQ(chart.Lines[0][2].first, chart.Lines[2][0].first); // both at second 2
    EXPECT_LT(chart.Lines[0][2].second, chart.Lines[2][1].second);      // 20 above 8
    EXPECT_GT(chart.Lines[0][0].second, chart.Lines[1][0].second);      // 0 below 5
    EXPECT_NE(svg.find(">&lt;a&amp;b&gt;</text>"), std::string::npos);  // labels escaped
    EXPECT_NE(svg.find(">20</text>"), std::string::npos);               // the top of the range
}

} // namespace
